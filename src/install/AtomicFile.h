#pragma once
// Replacing files so that a crash at any moment leaves each of them either
// old or new: the content goes to a temporary file in the same folder, is
// flushed to the disk, and the temporary file is renamed over the target.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "FileImprint.h"
#include "WineNames.h"

namespace morvane {

// A file of the installation that cannot be written. The text names the
// file and the system's reason.
class EInstallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TTargetFolder;

// Creates a file of a fresh temporary name (InstallNames.h) in the folder
// `dirFd`, never over one that exists, with `mode` as permission bits: its
// descriptor, open for writing, and its name in `name`; -1 with errno set
// when none can be made.
int CreateTempFile(int dirFd, unsigned mode, std::string& name);

// The new content of a file, written to a temporary file beside it and put in
// its place by Commit. Destroyed uncommitted, the temporary file goes.
class TStagedFile {
 public:
  TStagedFile(TStagedFile&& other) noexcept;
  TStagedFile& operator=(TStagedFile&&) = delete;
  TStagedFile(const TStagedFile&) = delete;
  ~TStagedFile();

  // Appends to the content. Failures are EInstallError naming the target.
  void Write(const std::uint8_t* data, std::size_t size);
  // Gives the content the modification time `seconds`; before Close, so
  // that its flush covers the time as well.
  void SetTime(std::int64_t seconds);
  // Ends the content; with `durable` it is on the disk when this returns.
  void Close(bool durable = true);
  // Ends the content and starts writing it to the disk without waiting:
  // many files closed so and flushed together later cost far less than a
  // flush each as they come. Commit flushes it if Flush has not.
  void CloseUnflushed();
  // Waits until the content closed by CloseUnflushed is on the disk.
  void Flush();
  // What the file will be once committed (a rename keeps length, time and
  // bytes). After Close.
  TFileImprint Imprint() const;
  // Replaces (or creates) the file `name` of the folder with the content, as
  // TTargetFolder::WriteFile tells.
  void Commit(const std::string& name, bool durable = true);

 private:
  friend class TTargetFolder;
  TStagedFile(TTargetFolder& folder, std::string temp, int fd, std::string shownName);
  [[noreturn]] void Fail(int error);

  TTargetFolder* folder_;
  std::string temp_;
  int fd_;
  bool unflushed_ = false;
  std::string shownName_;  // in error texts until the target is known
  TSha256Stream hash_;     // of the bytes written so far
};

// An open folder; files are addressed by bare names relative to it, so
// nothing written through it can land anywhere else.
class TTargetFolder {
 public:
  // Raises EInstallError when `path` is not an open-able folder.
  explicit TTargetFolder(const std::string& path);
  ~TTargetFolder();
  TTargetFolder(const TTargetFolder&) = delete;
  TTargetFolder& operator=(const TTargetFolder&) = delete;

  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }

  // Replaces (or creates) the file `name` with `size` bytes of `data`.
  // A target that is a folder, or that the user may not write, fails with
  // EInstallError and stays as it was; so does every failure of the write.
  // A replaced file keeps its permission bits. A link at the name is
  // replaced by the file, never followed. With `durable`, the data and the
  // rename are on the disk before the call returns.
  void WriteFile(const std::string& name, const std::uint8_t* data, std::size_t size, bool durable = true);

  // A temporary file for `size` bytes of new content for `name`. Fails with
  // EInstallError, creating nothing, when the folder's file system has less
  // room than `size` left.
  TStagedFile Stage(const std::string& name, std::int64_t size);

  // Deletes the temporary files that a writer killed mid-file left behind.
  void RemoveLeftovers();

  // The spelling (UTF-8) under which the folder holds the file Wine opens
  // for `cp1250Name` (ResolveWineNameAt), the folder read once for every
  // name asked for through it and the files committed through it.
  std::string WineName(std::string_view cp1250Name) { return names_.Resolve(cp1250Name); }

 private:
  friend class TStagedFile;
  std::string path_;
  int fd_ = -1;
  TWineFolderNames names_{-1};
};

}  // namespace morvane
