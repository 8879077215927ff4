#include "NorvStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvane {

TFileStream::TFileStream(const std::string& fileName, Mode mode) {
  fd_ = mode == Mode::OpenRead ? ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC)
                               : ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // A directory opens for reading here, but is no file to read.
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    errno = EISDIR;
  }
  if (fd_ < 0) {
    const char* verb = mode == Mode::OpenRead ? "Cannot open file" : "Cannot create file";
    throw EFOpenError(std::string(verb) + " \"" + fileName + "\". " + std::strerror(errno));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t TFileStream::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return 0;
  return st.st_size;
}

std::int64_t TFileStream::Position() const {
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  return pos < 0 ? 0 : pos;
}

void TFileStream::SetPosition(std::int64_t pos) {
  ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET);
}

namespace {

// Repeats `transfer` (given the bytes done so far) until `count` bytes are
// done, the end comes or an error other than an interruption does.
template <typename Transfer>
std::size_t TransferAll(std::size_t count, Transfer transfer) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = transfer(done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  return TransferAll(
      count, [&](std::size_t done) { return ::read(fd_, static_cast<char*>(buffer) + done, count - done); });
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
  return TransferAll(count, [&](std::size_t done) {
    return ::write(fd_, static_cast<const char*>(buffer) + done, count - done);
  });
}

}  // namespace morvane
