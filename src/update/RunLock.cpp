#include "RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

namespace morvane {

TRunLock::~TRunLock() {
  if (fd_ >= 0) ::close(fd_);
}

TRunLock::TResult TRunLock::Take(const std::string& folder) {
  if (fd_ >= 0) return TResult::Taken;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return TResult::Failed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? TResult::Busy : TResult::Failed;
  }
  fd_ = fd;
  return TResult::Taken;
}

}  // namespace morvane
