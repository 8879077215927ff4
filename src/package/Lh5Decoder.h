#pragma once
// The -lh5- LZH decoder of the package body. Its working state lives per
// call or per stream, never process-wide, so loads on two threads cannot
// disturb each other.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "NorvStream.h"

namespace morvane {

// Data that does not decode: a damaged package or compressed body.
class ECorruptFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the decoder does when the compressed data ends before the decoded
// size is reached.
enum class TLzhDataEnd {
  ZeroBits,  // zero bits follow the data, up to the decoded size
  Corrupt,   // "Compressed file is corrupt": a size field that claims more
             // than the data holds costs no more than the data gives
};

// Expands a 4-byte decoded size followed by -lh5- blocks, read from Source's
// position to its end, into Dest at Dest's position. Invalid Huffman tables
// raise ECorruptFile "Compressed file is corrupt"; so does running out of
// input when `dataEnd` says so.
void DecodeLzhStream(TStream& Source, TStream& Dest, TLzhDataEnd dataEnd = TLzhDataEnd::ZeroBits);

class LzhDecoder;

// The output of DecodeLzhStream as a stream of its own, decoded chunk by
// chunk as it is read: memory stays at the decoder's state whatever the
// decoded size. Size() is the decoded size (0 for none or a negative one).
// The decoded size is read at construction; the errors of DecodeLzhStream
// come out of Read, and every read after one fails the same way.
class TLzhDecodingStream : public TForwardStream {
 public:
  TLzhDecodingStream(TStream& source, TLzhDataEnd dataEnd = TLzhDataEnd::ZeroBits);
  ~TLzhDecodingStream() override;

  std::int64_t Size() const override { return size_; }
  std::int64_t Position() const override { return pos_; }
  std::size_t Read(void* buffer, std::size_t count) override;

 private:
  std::unique_ptr<LzhDecoder> decoder_;
  TLzhDataEnd dataEnd_;
  std::int64_t size_ = 0;
  std::int64_t pos_ = 0;
  int chunkPos_ = 0;
  int chunkSize_ = 0;
  bool failed_ = false;
};

}  // namespace morvane
