#include "FileDescriptor.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "SystemCalls.h"

namespace morvane {

int WriteAll(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    // Some file systems take at most 2 GiB per call.
    const ssize_t n = sys::write(fd, at, std::min<std::size_t>(size, std::size_t{1} << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int CopyAll(int from, int to) {
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = sys::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (const int error = WriteAll(to, buffer.data(), static_cast<std::size_t>(n))) return error;
  }
}

}  // namespace morvane
