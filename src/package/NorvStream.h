#pragma once
// A small stream layer: memory and file streams with size, position, read and
// write, and the errors the package reader reports through them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Errors.h"
#include "LargeBufferAllocator.h"

namespace morvane {

class TStream {
 public:
  virtual ~TStream() = default;

  virtual std::int64_t Size() const = 0;
  virtual std::int64_t Position() const = 0;
  virtual void SetPosition(std::int64_t pos) = 0;
  // Read and Write move what they can and return the count moved.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;

  std::int64_t Remaining() const;
  // All or nothing: EReadError / EWriteError when fewer bytes move.
  void ReadBuffer(void* buffer, std::size_t count);
  void WriteBuffer(const void* buffer, std::size_t count);
  // Copies `count` bytes from the source's position to this stream's position.
  // A negative count, or one beyond what the source still holds, is an
  // EReadError raised before anything is copied or allocated.
  virtual void CopyFrom(TStream& source, std::int64_t count);
};

class TMemoryStream : public TStream {
 public:
  using Buffer = std::vector<std::uint8_t, LargeBufferAllocator<std::uint8_t>>;

  TMemoryStream() = default;
  TMemoryStream(TMemoryStream&&) noexcept = default;
  TMemoryStream& operator=(TMemoryStream&&) noexcept = default;

  // A read-only window on part of a shared buffer: the entries of a package
  // are windows on its collection image instead of copies of it. The first
  // change to a window turns it into a private copy.
  static TMemoryStream View(std::shared_ptr<const Buffer> owner, std::size_t offset, std::size_t size);
  // Hands the content over for sharing; this stream is empty afterwards.
  std::shared_ptr<const Buffer> Share();

  std::int64_t Size() const override { return static_cast<std::int64_t>(Length()); }
  std::int64_t Position() const override { return static_cast<std::int64_t>(pos_); }
  void SetPosition(std::int64_t pos) override;
  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  void CopyFrom(TStream& source, std::int64_t count) override;

  // Cutting below the position moves the position to the new end.
  void SetSize(std::int64_t size);
  void Clear();
  void Reserve(std::size_t capacity);
  std::uint8_t* Memory();
  const std::uint8_t* Memory() const { return Bytes(); }

 private:
  const std::uint8_t* Bytes() const { return owner_ ? view_ : data_.data(); }
  std::size_t Length() const { return owner_ ? viewSize_ : data_.size(); }
  void MakePrivate();
  void Grow(std::size_t size);

  Buffer data_;
  std::shared_ptr<const Buffer> owner_;
  const std::uint8_t* view_ = nullptr;
  std::size_t viewSize_ = 0;
  std::size_t pos_ = 0;
};

// A stream read once from start to end, such as output decoded on the fly.
// Moving the position forward reads and drops the bytes between; moving it
// back is an EReadError. Nothing can be written.
class TForwardStream : public TStream {
 public:
  void SetPosition(std::int64_t pos) override;
  std::size_t Write(const void*, std::size_t) override { return 0; }
};

// The next `size` bytes of a source as a stream of their own; the source
// moves on as they are read.
class TSubStream : public TForwardStream {
 public:
  TSubStream(TStream& source, std::int64_t size) : source_(source), size_(size) {}

  std::int64_t Size() const override { return size_; }
  std::int64_t Position() const override { return pos_; }
  std::size_t Read(void* buffer, std::size_t count) override;

 private:
  TStream& source_;
  std::int64_t size_;
  std::int64_t pos_ = 0;
};

class TFileStream : public TStream {
 public:
  enum class Mode { OpenRead, Create };
  // EFOpenError, worded like the platform's, when the file cannot be opened.
  TFileStream(const std::string& fileName, Mode mode = Mode::OpenRead);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Size() const override;
  std::int64_t Position() const override;
  void SetPosition(std::int64_t pos) override;
  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;

 private:
  int fd_ = -1;
};

}  // namespace morvane
