#include "AtomicFile.h"

#include "FileDescriptor.h"
#include "InstallNames.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "SystemCalls.h"

namespace morvane {

namespace {

std::string Reason(int error) {
  return std::strerror(error);
}

[[noreturn]] void RaiseCreateError(const std::string& path, int error) {
  throw EInstallError("Cannot create file \"" + path + "\". " + Reason(error));
}

// Write permission as the user has it. Root may write anything, so a file
// without any write bit counts as read-only as well, as it does elsewhere.
bool IsWritable(int dirFd, const std::string& name, const sys::FileStat& st) {
  if ((st.st_mode & 0222) == 0) return false;
  return sys::faccessat(dirFd, name.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

int CreateTempFile(int dirFd, unsigned mode, std::string& name) {
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    name = InstallerTempName();
    fd = sys::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

TTargetFolder::TTargetFolder(const std::string& path) : path_(path) {
  if (!path_.empty() && path_.back() != '/') path_ += '/';
  // An empty path is no folder at all, not the current one.
  fd_ = path.empty() ? -1 : sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0)
    throw EInstallError("Cannot open folder \"" + path + "\". " + Reason(path.empty() ? ENOENT : errno));
  names_ = TWineFolderNames(fd_);
}

TTargetFolder::~TTargetFolder() {
  if (fd_ >= 0) sys::close(fd_);
}

TStagedFile TTargetFolder::Stage(const std::string& name, std::int64_t size) {
  // Checked before anything is written: a full disk must not cost the
  // installation's other files their room.
  sys::FsStat fs{};
  if (size > 0 && sys::fstatvfs(fd_, &fs) == 0 &&
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < static_cast<unsigned long long>(size))
    RaiseCreateError(path_ + name, ENOSPC);

  std::string temp;
  const int fd = CreateTempFile(fd_, 0666, temp);
  if (fd < 0) RaiseCreateError(path_ + name, errno);
  return TStagedFile(*this, std::move(temp), fd, name);
}

void TTargetFolder::WriteFile(const std::string& name, const std::uint8_t* data, std::size_t size,
                              bool durable) {
  TStagedFile file = Stage(name, static_cast<std::int64_t>(size));
  file.Write(data, size);
  file.Commit(name, durable);
}

TStagedFile::TStagedFile(TTargetFolder& folder, std::string temp, int fd, std::string shownName)
    : folder_(&folder), temp_(std::move(temp)), fd_(fd), shownName_(std::move(shownName)) {}

TStagedFile::TStagedFile(TStagedFile&& other) noexcept
    : folder_(other.folder_),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      unflushed_(other.unflushed_),
      shownName_(std::move(other.shownName_)),
      hash_(other.hash_) {
  other.temp_.clear();
}

TStagedFile::~TStagedFile() {
  if (fd_ >= 0) sys::close(fd_);
  if (!temp_.empty()) sys::unlinkat(folder_->Fd(), temp_.c_str(), 0);
}

void TStagedFile::Fail(int error) {
  if (fd_ >= 0) sys::close(std::exchange(fd_, -1));
  if (!temp_.empty()) sys::unlinkat(folder_->Fd(), temp_.c_str(), 0);
  temp_.clear();
  RaiseCreateError(folder_->Path() + shownName_, error);
}

void TStagedFile::Write(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0) Fail(EBADF);
  if (const int error = WriteAll(fd_, data, size)) Fail(error);
  hash_.Update(data, size);
}

void TStagedFile::SetTime(std::int64_t seconds) {
  if (fd_ < 0) Fail(EBADF);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  if (sys::futimens(fd_, times) != 0) Fail(errno);
}

void TStagedFile::Close(bool durable) {
  if (fd_ < 0) return;
  if (durable && sys::fsync(fd_) != 0) Fail(errno);
  if (sys::close(std::exchange(fd_, -1)) != 0) Fail(errno);
}

void TStagedFile::CloseUnflushed() {
  if (fd_ < 0) return;
  // Only a hint: Flush waits for the disk whatever came of it.
  (void)sys::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (sys::close(std::exchange(fd_, -1)) != 0) Fail(errno);
  unflushed_ = true;
}

void TStagedFile::Flush() {
  if (!unflushed_) return;
  if (temp_.empty()) Fail(EBADF);
  const int fd = sys::openat(folder_->Fd(), temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) Fail(errno);
  const int error = sys::fsync(fd) == 0 ? 0 : errno;
  sys::close(fd);
  if (error != 0) Fail(error);
  unflushed_ = false;
}

TFileImprint TStagedFile::Imprint() const {
  sys::FileStat st{};
  if (temp_.empty() || sys::fstatat(folder_->Fd(), temp_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    RaiseCreateError(folder_->Path() + shownName_, temp_.empty() ? EBADF : errno);
  TFileImprint imprint;
  imprint.size = static_cast<std::uint64_t>(st.st_size);
  imprint.seconds = st.st_mtim.tv_sec;
  imprint.nanoseconds = st.st_mtim.tv_nsec;
  TSha256Stream hash = hash_;
  imprint.sha256 = hash.Final();
  return imprint;
}

void TStagedFile::Commit(const std::string& name, bool durable) {
  if (temp_.empty()) Fail(EBADF);
  shownName_ = name;
  Close(durable);
  if (durable) Flush();
  const int dirFd = folder_->Fd();
  sys::FileStat st{};
  const bool exists = sys::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) Fail(errno);
  if (exists && S_ISDIR(st.st_mode)) Fail(EISDIR);
  if (exists && S_ISREG(st.st_mode)) {
    if (!IsWritable(dirFd, name, st)) Fail(EACCES);
    // The new file takes the place of the old one, with its owner where
    // that can be kept, and its permission bits.
    const int fd = sys::openat(dirFd, temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) Fail(errno);
    if (sys::geteuid() == 0) (void)sys::fchown(fd, st.st_uid, st.st_gid);
    const int error = sys::fchmod(fd, st.st_mode & 0777) == 0 ? 0 : errno;
    sys::close(fd);
    if (error != 0) Fail(error);
  }
  if (sys::renameat(dirFd, temp_.c_str(), dirFd, name.c_str()) != 0) Fail(errno);
  temp_.clear();
  folder_->names_.Added(name);
  // The rename itself lives in the folder.
  if (durable) sys::fsync(dirFd);
}

}  // namespace morvane

namespace morvane {

void TTargetFolder::RemoveLeftovers() {
  // A descriptor of its own: reading the folder moves the one it reads.
  const int fd = sys::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  sys::Dir* dir = sys::fdopendir(fd);
  if (dir == nullptr) {
    sys::close(fd);
    return;
  }
  while (const sys::DirEntry* e = sys::readdir(dir)) {
    if (IsInstallerTempName(e->d_name)) sys::unlinkat(fd_, e->d_name, 0);
  }
  sys::closedir(dir);
}

}  // namespace morvane
