/*
 * Implements the file stream on the Windows C run-time: the constructor opens a descriptor or
 * throws, and the other methods work on it until the destructor closes it. Reads, writes and seeks
 * share the descriptor's own position. Failed size and position queries give 0, and a transfer
 * that stops early shows in its byte count.
 */
#include "NorvStream.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "NativePath.h"

namespace morvane {

// The run-time's descriptors over wide-character names: binary, not handed
// down to child processes.
TFileStream::TFileStream(const std::string& fileName, Mode mode) {
  const std::wstring name = PathFromUtf8(fileName).wstring();
  // Without _O_BINARY the run-time would translate line ends and change the bytes.
  fd_ = mode == Mode::OpenRead
            ? ::_wopen(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT)
            : ::_wopen(name.c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE);
  // A folder is refused for want of access; say what it is, as on Linux.
  if (fd_ < 0 && errno == EACCES) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it is ruled out
    // first. Otherwise errno keeps EACCES for the message below.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) errno = EISDIR;
  }
  if (fd_ < 0) {
    const char* verb = mode == Mode::OpenRead ? "Cannot open file" : "Cannot create file";
    throw EFOpenError(std::string(verb) + " \"" + fileName + "\". " + std::strerror(errno));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::_close(fd_);
}

std::int64_t TFileStream::Size() const {
  const long long size = ::_filelengthi64(fd_);
  return size < 0 ? 0 : size;
}

std::int64_t TFileStream::Position() const {
  const long long pos = ::_telli64(fd_);
  return pos < 0 ? 0 : pos;
}

void TFileStream::SetPosition(std::int64_t pos) {
  ::_lseeki64(fd_, pos, SEEK_SET);
}

namespace {

// One call moves at most this much: the run-time counts in 32 bits.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

// Hands `transfer` the bytes done and the next chunk size: 2.5 GiB goes as 1, 1 and 0.5 GiB. A
// short transfer is followed by another call; the end of the file or an error stops the loop, and
// the bytes moved before it still count.
template <typename Transfer>
std::size_t TransferAll(std::size_t count, Transfer transfer) {
  std::size_t done = 0;
  while (done < count) {
    const int n = transfer(done, static_cast<unsigned>(std::min(count - done, kMaxChunk)));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  return TransferAll(count, [&](std::size_t done, unsigned n) {
    return ::_read(fd_, static_cast<char*>(buffer) + done, n);
  });
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
  return TransferAll(count, [&](std::size_t done, unsigned n) {
    return ::_write(fd_, static_cast<const char*>(buffer) + done, n);
  });
}

}  // namespace morvane
