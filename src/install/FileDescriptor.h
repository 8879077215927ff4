#pragma once
// Plain descriptor work shared by the installer, the undo backup and the
// update job's caches: closing on every way out, and writing or copying
// whole contents through short writes and interruptions.

#include <cstddef>
#include <utility>

namespace morvane {

// Closes a descriptor on every way out.
class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd();
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd);

 private:
  int fd_;
};

// Writes all `size` bytes of `data` to `fd`. 0, or the errno of the
// failure (EIO for a write that takes nothing).
[[nodiscard]] int WriteAll(int fd, const void* data, std::size_t size);

// Copies what is left of `from` into `to`. 0, or the errno of the failure.
[[nodiscard]] int CopyAll(int from, int to);

}  // namespace morvane
