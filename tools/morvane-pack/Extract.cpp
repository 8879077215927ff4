#include "Extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Cp1250.h"

namespace morvane::pack {

namespace {

std::string SystemError(const char* what, const std::string& path) {
  return std::string(what) + " \"" + path + "\". " + std::strerror(errno);
}

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

void WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      throw std::system_error(errno, std::generic_category());
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void WriteEntry(int dirFd, const std::string& dir, const std::string& name, const TMemoryStream& data) {
  const std::string target = dir + "/" + name;
  std::string temp = ".morvane-pack-" + std::to_string(::getpid()) + ".tmp";
  Fd fd(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) throw EExtractError(SystemError("Cannot create file", target));
  try {
    WriteAll(fd.get(), data.Memory(), static_cast<std::size_t>(data.Size()));
  } catch (const std::system_error& e) {
    ::unlinkat(dirFd, temp.c_str(), 0);
    throw EExtractError("Cannot write file \"" + target + "\". " + e.code().message());
  }
  if (::close(fd.release()) != 0 || ::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
    std::string message = SystemError("Cannot create file", target);
    ::unlinkat(dirFd, temp.c_str(), 0);
    throw EExtractError(message);
  }
}

}  // namespace

std::string OutputName(const std::string& entryName) {
  std::size_t cut = entryName.find_last_of("\\/:");
  std::string last = cut == std::string::npos ? entryName : entryName.substr(cut + 1);
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string::npos)
    throw EExtractError("Invalid entry name \"" + Cp1250ToUtf8(entryName) + "\"");
  return Cp1250ToUtf8(last);
}

void ExtractAll(const TNorvStreams& norv, const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) throw EExtractError(SystemError("Cannot open directory", dir));
  const TNorvEntries& entries = norv.Entries();
  for (int i = 0; i < entries.Count(); ++i)
    WriteEntry(dirFd.get(), dir, OutputName(entries[i]), entries.Stream(i));
}

}  // namespace morvane::pack
