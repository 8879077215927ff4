#include "WineNames.h"

#include <unistd.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "Cp1250.h"
#include "SystemCalls.h"

namespace morvane {
namespace {

std::string Folded(std::string_view cp1250) {
  std::string out(cp1250);
  for (char& c : out) c = static_cast<char>(FoldCp1250(static_cast<unsigned char>(c)));
  return out;
}

// The Windows-1250 spelling of a name on disk; none when it has characters
// that Windows-1250 lacks (the round trip tells, malformed UTF-8 included).
std::optional<std::string> Cp1250Spelling(std::string_view onDisk) {
  std::string spelled = Utf8ToCp1250(onDisk);
  if (Cp1250ToUtf8(spelled) != onDisk) return std::nullopt;
  return spelled;
}

// The names of a folder by their folded spelling, the first in byte order
// of each.
using FoldedNames = std::unordered_map<std::string, std::string>;

void Insert(FoldedNames& names, const std::string& name) {
  const auto spelled = Cp1250Spelling(name);
  if (!spelled) return;
  auto [it, fresh] = names.try_emplace(Folded(*spelled), name);
  if (!fresh && name < it->second) it->second = name;
}

// True when the folder holds `name` in this spelling, whatever it is.
bool Holds(int dirFd, const std::string& name) {
  return sys::HoldsName(dirFd, name.c_str());
}

FoldedNames ReadFolder(int dirFd) {
  FoldedNames names;
  // A descriptor of its own: reading a folder moves the one it reads.
  const int fd = sys::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  sys::Dir* dir = sys::fdopendir(fd);
  if (dir == nullptr) {
    sys::close(fd);
    return names;
  }
  while (const sys::DirEntry* e = sys::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") Insert(names, e->d_name);
  }
  sys::closedir(dir);
  return names;
}

// The folder read last, kept while it stays unchanged: the list resolves
// every entry against the same folder.
struct FolderSnapshot {
  bool valid = false;
  decltype(sys::FileStat::st_dev) dev = 0;
  decltype(sys::FileStat::st_ino) ino = 0;
  timespec mtime{}, ctime{};
  FoldedNames names;
};

bool operator==(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Describes(const FolderSnapshot& s, const sys::FileStat& st) {
  return s.valid && s.dev == st.st_dev && s.ino == st.st_ino && s.mtime == st.st_mtim &&
         s.ctime == st.st_ctim;
}

// A change within one tick of the file system's clock leaves the folder's
// times as they were; only a folder left alone for longer than that is
// trusted to be the same while its times are.
bool SettledBefore(const sys::FileStat& st, const timespec& now) {
  constexpr time_t kSettle = 2;
  return st.st_mtim.tv_sec + kSettle < now.tv_sec && st.st_ctim.tv_sec + kSettle < now.tv_sec;
}

std::mutex gSnapshotMutex;
FolderSnapshot gSnapshot;

}  // namespace

bool IsSameWineName(std::string_view onDisk, std::string_view cp1250Name) {
  const auto spelled = Cp1250Spelling(onDisk);
  return spelled && Folded(*spelled) == Folded(cp1250Name);
}

std::string ResolveWineNameAt(int dirFd, std::string_view cp1250Name) {
  std::string exact = Cp1250ToUtf8(cp1250Name);
  // The exact spelling wins whatever else is there.
  sys::FileStat st{};
  if (exact.empty() || Holds(dirFd, exact)) return exact;
  if (sys::fstat(dirFd, &st) != 0) return exact;

  const std::string key = Folded(cp1250Name);
  std::lock_guard lock(gSnapshotMutex);
  if (!Describes(gSnapshot, st)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    FoldedNames names = ReadFolder(dirFd);
    if (!SettledBefore(st, now)) {
      gSnapshot.valid = false;
      const auto it = names.find(key);
      return it == names.end() ? exact : it->second;
    }
    gSnapshot = {true, st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, std::move(names)};
  }
  const auto it = gSnapshot.names.find(key);
  return it == gSnapshot.names.end() ? exact : it->second;
}

std::string TWineFolderNames::Resolve(std::string_view cp1250Name) {
  std::string exact = Cp1250ToUtf8(cp1250Name);
  if (exact.empty() || Holds(dirFd_, exact)) return exact;
  const std::string key = Folded(cp1250Name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!read_) {
      names_ = ReadFolder(dirFd_);
      read_ = true;
    }
    const auto it = names_.find(key);
    if (it == names_.end()) return exact;
    if (Holds(dirFd_, it->second)) return it->second;
    read_ = false;  // changed behind our back
  }
  return exact;
}

void TWineFolderNames::Added(const std::string& onDisk) {
  // Unread, the folder is read whole at the next name.
  if (read_) Insert(names_, onDisk);
}

std::string ResolveWineName(const std::string& dir, std::string_view cp1250Name) {
  const int fd = sys::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Cp1250ToUtf8(cp1250Name);
  std::string name = ResolveWineNameAt(fd, cp1250Name);
  sys::close(fd);
  return name;
}

}  // namespace morvane
