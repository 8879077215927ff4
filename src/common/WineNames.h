#pragma once
// Installed files as Wine finds them. TaRoN is a Windows program: under Wine
// "grafika.dll" opens "Grafika.DLL", letters compared without regard to case,
// the Polish ones included.

#include <string>
#include <string_view>
#include <unordered_map>

namespace morvane {

// True when the file system name `onDisk` (UTF-8) and the Windows-1250 name
// `cp1250Name` are one name for Wine: equal once the letters of both are
// folded to one case. A name on disk with a character that Windows-1250
// lacks matches no entry.
bool IsSameWineName(std::string_view onDisk, std::string_view cp1250Name);

// The spelling (UTF-8) under which `dir` holds the file that Wine opens for
// `cp1250Name`. One match gives its spelling; several that differ only in
// case give the exact spelling when it is among them, else the first in byte
// order; none gives the name's own spelling. An empty `dir` is the current
// folder; one that cannot be read matches nothing.
std::string ResolveWineName(const std::string& dir, std::string_view cp1250Name);
// The same in an open folder.
std::string ResolveWineNameAt(int dirFd, std::string_view cp1250Name);

// The names of one open folder for many look-ups in a row, by the rule of
// ResolveWineNameAt: the folder is read at the first name missing in its
// exact spelling and then told by Added of the files the caller puts there,
// so that installing many files reads it once, not once a file. A name
// listed that has gone since makes it read the folder again; other changes
// made meanwhile by someone else go unseen. The folder stays the caller's.
class TWineFolderNames {
 public:
  explicit TWineFolderNames(int dirFd) : dirFd_(dirFd) {}
  std::string Resolve(std::string_view cp1250Name);
  // The folder now holds a file named `onDisk` (UTF-8).
  void Added(const std::string& onDisk);

 private:
  int dirFd_;
  bool read_ = false;
  // Names by their folded spelling, the first in byte order of each.
  std::unordered_map<std::string, std::string> names_;
};

}  // namespace morvane
