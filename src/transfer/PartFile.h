#pragma once
// The local file one download writes into, and the side file that keeps the
// validator of a part of it between runs.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace morvane {

class PartFile {
 public:
  explicit PartFile(std::filesystem::path local) : local_(std::move(local)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() { Close(); }

  // Opens or creates the file; throws EInOutError when it cannot.
  void Open();
  bool IsOpen() const { return fd_ >= 0; }
  void Close() noexcept;

  std::int64_t StartSize() const { return startSize_; }
  // Bytes already here are continued only when we know which file they
  // belong to; otherwise the server's whole file replaces them.
  bool Resumes() const { return startSize_ > 0 && !resumeValidator_.empty(); }
  // The validator of the bytes here when the file was opened.
  const std::string& ResumeValidator() const { return resumeValidator_; }

  // The whole file comes anew, of the version `validator` names: the bytes
  // here go. False when the file could not be emptied (see Failed).
  bool Restart(std::string validator);
  // The body's first byte goes to `writeAt`; `total` sizes the buffer.
  void Begin(std::int64_t writeAt, std::int64_t total);

  // The file's end once `n` more bytes are taken.
  std::int64_t EndAfter(std::size_t n) const { return writeAt_ + static_cast<std::int64_t>(used_ + n); }
  // Takes bytes into the buffer or through to the disk; false on a write
  // error, which then stays.
  bool Store(const char* data, std::size_t n);
  bool Flush();
  // Forgets the bytes not yet written.
  void DropBuffered() { used_ = 0; }
  bool Failed() const { return writeErrno_ != 0; }
  int WriteErrno() const { return writeErrno_; }
  // Bytes the file holds, counting those still buffered.
  std::int64_t Position() const { return std::max(length_, EndAfter(0)); }

  // Kept when a download ends short, so that the next one continues it.
  void KeepValidator();
  void DropValidator();
  // A file that can never be completed goes with its validator.
  void Delete();

 private:
  std::string ReadValidator();
  bool WriteThrough(const char* data, std::size_t n);

  std::filesystem::path local_;
  int fd_ = -1;
  std::int64_t startSize_ = 0;
  std::string resumeValidator_;
  bool hadSide_ = false;      // a validator file may lie beside it
  std::string validator_;     // of the version being written
  std::int64_t writeAt_ = 0;  // file offset of the first buffered byte
  std::int64_t length_ = 0;   // the file's length as far as written
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0, used_ = 0;
  int writeErrno_ = 0;
};

}  // namespace morvane
