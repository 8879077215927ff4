/*
 * Supplies the shared helpers of the stream layer and its memory, forward-only and sub-range
 * streams. The all-or-nothing calls sit on top of the virtual Read and Write and turn a short
 * count into an exception. A memory stream holds its bytes either in its own buffer or as a window
 * on a shared one, and a set owner_ marks the window state. Code that changes or exposes writable
 * bytes first goes through MakePrivate, so a shared buffer is not altered through a window.
 */
#include "NorvStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace morvane {

std::int64_t TStream::Remaining() const {
  return std::max<std::int64_t>(0, Size() - Position());
}

void TStream::ReadBuffer(void* buffer, std::size_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError();
}

// Works in pieces of at most 64 KiB: 100000 bytes move as 65536, then 34464. A failure midway
// leaves the earlier pieces written.
void TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count < 0 || count > source.Remaining()) throw EReadError();
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)));
  while (count > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(count, buffer.size()));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    count -= static_cast<std::int64_t>(n);
  }
}

// Relies on the subclass's Read to advance Position(). Running out of data is not an error here,
// so a caller that needs the exact position must compare it afterwards.
void TForwardStream::SetPosition(std::int64_t pos) {
  if (pos < Position()) throw EReadError();
  std::uint8_t drop[1 << 14];
  while (Position() < pos) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(pos - Position(), sizeof drop));
    if (Read(drop, n) == 0) return;  // the end: where a memory stream would stop reading too
  }
}

std::size_t TSubStream::Read(void* buffer, std::size_t count) {
  const auto n =
      static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), size_ - pos_));
  if (n == 0) return 0;
  const std::size_t got = source_.Read(buffer, n);
  pos_ += static_cast<std::int64_t>(got);
  return got;
}

// The caller must keep offset + size within the buffer, as nothing here checks it. An empty window
// takes no owner and is an ordinary empty stream.
TMemoryStream TMemoryStream::View(std::shared_ptr<const Buffer> owner, std::size_t offset, std::size_t size) {
  TMemoryStream s;
  if (size == 0) return s;
  s.view_ = owner->data() + offset;
  s.viewSize_ = size;
  s.owner_ = std::move(owner);
  return s;
}

std::shared_ptr<const TMemoryStream::Buffer> TMemoryStream::Share() {
  // A window has nothing in data_, so its bytes must be copied there before the move.
  MakePrivate();
  auto shared = std::make_shared<const Buffer>(std::move(data_));
  Clear();
  return shared;
}

void TMemoryStream::MakePrivate() {
  if (!owner_) return;
  // Copy before the reset: view_ points into the owner's buffer, which may be freed with the last
  // reference.
  data_.assign(view_, view_ + viewSize_);
  owner_.reset();
  view_ = nullptr;
  viewSize_ = 0;
}

std::uint8_t* TMemoryStream::Memory() {
  MakePrivate();
  return data_.data();
}

void TMemoryStream::SetPosition(std::int64_t pos) {
  // A position past the end is kept: Read then returns 0, and a write fills the gap.
  pos_ = static_cast<std::size_t>(std::max<std::int64_t>(0, pos));
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  const std::size_t length = Length();
  if (pos_ >= length) return 0;
  std::size_t n = std::min(count, length - pos_);
  std::memcpy(buffer, Bytes() + pos_, n);
  pos_ += n;
  return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  MakePrivate();
  if (pos_ + count > data_.size()) Grow(pos_ + count);
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ += count;
  return count;
}

void TMemoryStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count < 0 || count > source.Remaining()) throw EReadError();
  if (count == 0) return;
  auto n = static_cast<std::size_t>(count);
  if (auto* mem = dynamic_cast<TMemoryStream*>(&source); mem != nullptr && mem != this) {
    // One pass, no staging buffer: bodies and entries are copied whole.
    Write(mem->Bytes() + mem->pos_, n);
    mem->pos_ += n;
    return;
  }
  // Other sources read straight into place.
  MakePrivate();
  const std::size_t oldSize = data_.size();
  if (pos_ + n > oldSize) Grow(pos_ + n);
  try {
    source.ReadBuffer(data_.data() + pos_, n);
  } catch (...) {
    // Restores the old length, but old bytes already overwritten stay changed.
    data_.resize(oldSize);
    throw;
  }
  pos_ += n;
}

// Grows the buffer for a write at pos_; a gap before pos_ reads as zeros.
void TMemoryStream::Grow(std::size_t size) {
  const std::size_t oldSize = data_.size();
  data_.resize(size);
  // Only the gap needs zeros, since the caller overwrites the rest: with 10 bytes held and 5
  // written at 15, bytes 10 to 14 are cleared.
  if (pos_ > oldSize) std::memset(data_.data() + oldSize, 0, std::min(pos_, size) - oldSize);
}

void TMemoryStream::SetSize(std::int64_t size) {
  MakePrivate();
  const std::size_t oldSize = data_.size();
  data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size)));
  // The buffer leaves grown bytes uninitialised; a grown stream reads zeros.
  if (data_.size() > oldSize) std::memset(data_.data() + oldSize, 0, data_.size() - oldSize);
  pos_ = std::min(pos_, data_.size());
}

void TMemoryStream::Clear() {
  data_.clear();
  // clear() alone keeps the capacity; this asks for the memory back.
  data_.shrink_to_fit();
  owner_.reset();
  view_ = nullptr;
  viewSize_ = 0;
  pos_ = 0;
}

void TMemoryStream::Reserve(std::size_t capacity) {
  MakePrivate();
  data_.reserve(capacity);
}

}  // namespace morvane
