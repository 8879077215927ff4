#include "AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>
#include <system_error>

namespace morvane {

namespace {

std::string Reason(int error) {
  return std::strerror(error);
}

[[noreturn]] void RaiseCreateError(const std::string& path, int error) {
  throw EInstallError("Cannot create file \"" + path + "\". " + Reason(error));
}

constexpr std::string_view kTempPrefix = ".morvane-upd-";
constexpr std::string_view kTempSuffix = ".tmp";

// Short and independent of the target's name, so that a target name near
// the length limit still gets a temporary file.
std::string TemporaryName() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name(kTempPrefix);
  for (int i = 0; i < 10; ++i) name += kDigits[random() % 36];
  return name + std::string(kTempSuffix);
}

// Write permission as the user has it. Root may write anything, so a file
// without any write bit counts as read-only as well, as it does elsewhere.
bool IsWritable(int dirFd, const std::string& name, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return false;
  return ::faccessat(dirFd, name.c_str(), W_OK, AT_EACCESS) == 0;
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // Some file systems take at most 2 GiB per call.
    const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, std::size_t{1} << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      throw std::system_error(errno, std::generic_category());
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

TTargetFolder::TTargetFolder(const std::string& path) : path_(path) {
  if (!path_.empty() && path_.back() != '/') path_ += '/';
  // An empty path is no folder at all, not the current one.
  fd_ = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0)
    throw EInstallError("Cannot open folder \"" + path + "\". " + Reason(path.empty() ? ENOENT : errno));
}

TTargetFolder::~TTargetFolder() {
  if (fd_ >= 0) ::close(fd_);
}

void TTargetFolder::WriteFile(const std::string& name, const std::uint8_t* data, std::size_t size,
                              bool durable) {
  const std::string target = path_ + name;
  struct stat st {};
  const bool exists = ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) RaiseCreateError(target, errno);
  if (exists && S_ISDIR(st.st_mode)) RaiseCreateError(target, EISDIR);
  if (exists && S_ISREG(st.st_mode) && !IsWritable(fd_, name, st)) RaiseCreateError(target, EACCES);

  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temp = TemporaryName();
    fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) RaiseCreateError(target, errno);

  int error = 0;
  try {
    if (exists && S_ISREG(st.st_mode)) {
      // The new file takes the place of the old one, with its owner where
      // that can be kept, and its permission bits.
      if (::geteuid() == 0) (void)::fchown(fd, st.st_uid, st.st_gid);
      if (::fchmod(fd, st.st_mode & 0777) != 0) throw std::system_error(errno, std::generic_category());
    }
    WriteAll(fd, data, size);
    if (durable && ::fsync(fd) != 0) throw std::system_error(errno, std::generic_category());
  } catch (const std::system_error& e) {
    error = e.code().value();
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::renameat(fd_, temp.c_str(), fd_, name.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(fd_, temp.c_str(), 0);
    RaiseCreateError(target, error);
  }
  // The rename itself lives in the folder.
  if (durable) ::fsync(fd_);
}

}  // namespace morvane

namespace morvane {

void TTargetFolder::RemoveLeftovers() {
  // A descriptor of its own: reading the folder moves the one it reads.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.size() == kTempPrefix.size() + 10 + kTempSuffix.size() && name.starts_with(kTempPrefix) &&
        name.ends_with(kTempSuffix))
      ::unlinkat(fd_, e->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace morvane
