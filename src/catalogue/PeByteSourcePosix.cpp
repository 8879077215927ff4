/*
 * Serves byte ranges of a regular file through a descriptor that the source owns. The size is
 * taken once at opening and bounds every later read.
 */
#include "PeByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace morvane {
namespace {

class FileSource final : public ByteSource {
 public:
  // O_NONBLOCK: a FIFO under a file name must not hang the probe.
  explicit FileSource(const std::filesystem::path& file)
      : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    struct stat st {};
    // Folders, pipes and devices are closed here, which IsOpen then reports as a failed open.
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) Close();
    if (fd_ >= 0) size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~FileSource() override { Close(); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  bool Read(std::uint64_t offset, void* out, std::size_t n) const override {
    // Subtracting instead of adding keeps a huge offset plus n from wrapping past the check.
    if (offset > size_ || n > size_ - offset) return false;
    auto* dst = static_cast<std::uint8_t*>(out);
    while (n > 0) {
      // pread may deliver less than asked, so the loop advances until n is used up.
      const ssize_t got = ::pread(fd_, dst, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // error, or the file shrank meanwhile
      dst += got;
      offset += static_cast<std::uint64_t>(got);
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // The destructor calls Close again after a rejected file; -1 makes that a no-op.
    fd_ = -1;
  }
  int fd_;
  std::uint64_t size_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::filesystem::path& file) {
  auto src = std::make_unique<FileSource>(file);
  if (!src->IsOpen()) return nullptr;
  return src;
}

}  // namespace morvane
