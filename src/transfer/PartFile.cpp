#include "PartFile.h"

#include "NativePath.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "AnswerHead.h"
#include "Errors.h"
#include "NativePath.h"
#include "SystemCalls.h"
#include "TransferSession.h"

namespace morvane {
namespace {

constexpr std::size_t kMaxBuffer = 512 * 1024;  // bytes gathered before a write to disk
constexpr std::size_t kMinBuffer = 4096;

[[noreturn]] void RaiseOpenError(const std::filesystem::path& local, int err) {
  throw EInOutError("Cannot open file \"" + PathToUtf8(local) + "\". " + std::strerror(err));
}

}  // namespace

void PartFile::Open() {
  fd_ = sys::open(PathToUtf8(local_).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) RaiseOpenError(local_, errno);
  sys::FileStat st{};
  const int err = sys::QuickFstat(fd_, &st) != 0 ? errno
                  : S_ISDIR(st.st_mode)          ? EISDIR
                  : S_ISREG(st.st_mode)          ? 0
                                                 : EINVAL;
  if (err) {
    Close();
    RaiseOpenError(local_, err);
  }
  startSize_ = st.st_size;
  length_ = startSize_;
  if (startSize_ > 0)
    resumeValidator_ = validator_ = ReadValidator();
  else
    hadSide_ = true;  // a stray one from before would name bytes no longer here
}

void PartFile::Close() noexcept {
  if (fd_ >= 0) sys::close(fd_);
  fd_ = -1;
}

std::string PartFile::ReadValidator() {
  std::ifstream in(ValidatorPath(local_), std::ios::binary);
  hadSide_ = in.is_open();
  std::string v(256, '\0');
  in.read(v.data(), static_cast<std::streamsize>(v.size()));
  v.resize(static_cast<std::size_t>(in.gcount()));
  return UsableValidator(v) ? v : std::string();
}

void PartFile::DropValidator() {
  if (hadSide_) sys::unlink(PathToUtf8(ValidatorPath(local_)).c_str());
  hadSide_ = false;
}

// Written only when a download ends short, so that a complete one costs no
// extra file; a run killed halfway leaves none, and its partial file is then
// fetched anew.
void PartFile::KeepValidator() {
  if (validator_.empty()) return DropValidator();
  const std::filesystem::path side = ValidatorPath(local_);
  std::ofstream out(side, std::ios::binary | std::ios::trunc);
  hadSide_ = true;
  if (!(out << validator_) || !out.flush()) {
    out.close();
    DropValidator();
  }
}

void PartFile::Delete() {
  sys::unlink(PathToUtf8(local_).c_str());
  DropValidator();
}

bool PartFile::Restart(std::string validator) {
  validator_ = std::move(validator);
  DropValidator();
  if (startSize_ > 0 && sys::ftruncate(fd_, 0) != 0) {
    writeErrno_ = errno;
    return false;
  }
  length_ = 0;
  return true;
}

void PartFile::Begin(std::int64_t writeAt, std::int64_t total) {
  writeAt_ = writeAt;
  capacity_ = static_cast<std::size_t>(
      std::clamp<std::int64_t>(total - writeAt, kMinBuffer, static_cast<std::int64_t>(kMaxBuffer)));
}

bool PartFile::WriteThrough(const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = sys::pwrite(fd_, data, n, writeAt_);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      writeErrno_ = w < 0 ? errno : EIO;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
    writeAt_ += w;
    length_ = std::max(length_, writeAt_);
  }
  return true;
}

bool PartFile::Flush() {
  if (used_ == 0 || writeErrno_) return !writeErrno_;
  const std::size_t n = used_;
  used_ = 0;
  return WriteThrough(buffer_.get(), n);
}

bool PartFile::Store(const char* data, std::size_t n) {
  if (writeErrno_) return false;
  if (used_ + n > capacity_ && !Flush()) return false;
  if (n > capacity_) return WriteThrough(data, n);
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
  std::memcpy(buffer_.get() + used_, data, n);
  used_ += n;
  return true;
}

std::filesystem::path ValidatorPath(const std::filesystem::path& local) {
  // Joined as the system's own names, whatever code page they need.
  std::filesystem::path side = local;
  side += ".validator";
  if (local.has_extension()) {
    side += local.extension();
  } else {
    side += ".";
    side += local.filename();
  }
  return side;
}

}  // namespace morvane
