#include "Lh5Decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "ByteOrder.h"
#include "Lh5Format.h"

namespace morvane {
namespace {

using namespace lh5;

constexpr int kInputSize = 1 << 15;
constexpr int kLiteralTableBits = 12;
constexpr int kSmallTableBits = 8;
constexpr int kTreeNodes = 2 * kLiteralSymbols - 1;
// Bytes handed out per call; they are decoded behind a window's worth of
// history, so a match never wraps.
constexpr int kChunkSize = 1 << 16;
// The last match of a chunk may run past its end (the rest opens the next
// chunk), and copies write whole 16-byte words.
constexpr int kOutputSlack = kMaxMatch + 32;

// Literal/length table entries. A literal entry holds one or two literal
// bytes (bits 0-15), the bits both take (16-20), how many there are (21-22)
// and the bits of the first alone (24-28). Any other entry has kOtherSymbol
// set, a length symbol or tree node in bits 0-9 and its code length in 16-20.
constexpr std::uint32_t kOtherSymbol = 1u << 31;

[[noreturn]] void RaiseLzhCorrupt() {
  throw ECorruptFile("Compressed file is corrupt");
}

std::uint64_t LoadBE64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

// Tops the bit window up from the 8 bytes of input at `pos`: whole bytes that
// fit go in at once; the partial byte below them is the same byte the next
// refill puts there, so OR-ing it early is harmless.
[[gnu::always_inline]] inline void RefillFromWord(const std::uint8_t* input, int& pos, std::uint64_t& bits,
                                                  int& bitCount) {
  bits |= LoadBE64(input + pos) >> bitCount;
  pos += (63 - bitCount) >> 3;
  bitCount |= 56;
}

}  // namespace

// All decoder state of one call. Bits are kept left-aligned in a 64-bit
// window so that one refill covers a whole literal/length, distance and
// extra-bits group.
class LzhDecoder {
 public:
  LzhDecoder(TStream& source, std::int64_t bytesLeft) : source_(source), bytesLeft_(bytesLeft) { Refill(); }

  // Decodes the next `count` bytes (at most kChunkSize) to Output(). With
  // TLzhDataEnd::Corrupt it fails once it has used a bit past the end of the
  // data, checked per chunk: a chunk decoded from zero bits is never kept.
  void DecodeChunk(int count, TLzhDataEnd dataEnd) {
    DecodeBytes(count);
    if (dataEnd == TLzhDataEnd::Corrupt && UsedBitsPastTheEnd()) RaiseLzhCorrupt();
  }
  const std::uint8_t* Output() const { return output_ + kWindowSize; }

 private:
  void DecodeBytes(int count);
  // True once the decoder has used a bit past the end of the data: the zero
  // bytes fed after the end are no longer all in the bit window.
  bool UsedBitsPastTheEnd() const { return bitCount_ < 8 * zeroBytesFed_; }
  void FillInput();
  std::uint8_t NextByte();
  void Refill();
  std::uint32_t Peek(int n) const { return n == 0 ? 0 : static_cast<std::uint32_t>(bits_ >> (64 - n)); }
  void Consume(int n) {
    bits_ <<= n;
    bitCount_ -= n;
  }
  std::uint32_t GetBits(int n) {
    if (bitCount_ < kMaxCodeLength) Refill();
    std::uint32_t v = Peek(n);
    Consume(n);
    return v;
  }

  void ReadBlockHeader();
  int ReadCodeCount(int countBits, int symbols, std::uint16_t* table, int tableBits, std::uint8_t* lengths);
  void ReadSmallLengths(int symbols, int countBits, int zeroRunAfter);
  void ReadLiteralLengths();
  void MakeSingleSymbolTable(std::uint16_t* table, int tableBits, std::uint8_t* lengths, int symbols,
                             std::uint32_t symbol);
  void MakeTable(int symbols, const std::uint8_t* lengths, int tableBits, std::uint16_t* table);
  void PackLiteralTable();
  static void PackTable(const std::uint16_t* table, int tableBits, const std::uint8_t* lengths, int symbols,
                        std::uint32_t* packed);
  std::uint32_t WalkTree(std::uint64_t bits, std::uint32_t node, int tableBits, std::uint32_t symbols) const;
  std::uint32_t DecodeSymbol(const std::uint16_t* table, int tableBits, const std::uint8_t* lengths,
                             std::uint32_t symbols);

  TStream& source_;
  std::int64_t bytesLeft_;
  std::uint8_t input_[kInputSize] = {};
  int inputPos_ = 0;
  int inputLen_ = 0;
  std::uint64_t bits_ = 0;
  int bitCount_ = 0;
  std::int64_t zeroBytesFed_ = 0;

  std::uint16_t literalTable_[1 << kLiteralTableBits] = {};
  std::uint8_t literalLengths_[kLiteralSymbols] = {};
  std::uint16_t smallTable_[1 << kSmallTableBits] = {};
  std::uint32_t literalPacked_[1 << kLiteralTableBits] = {};
  // The distance table again with each symbol's code length in the upper
  // half, so that one load gives both.
  std::uint32_t distancePacked_[1 << kSmallTableBits] = {};
  std::uint8_t smallLengths_[kLengthSymbols] = {};
  std::uint16_t left_[kTreeNodes] = {};
  std::uint16_t right_[kTreeNodes] = {};
  std::uint32_t blockSymbolsLeft_ = 0;

  // The window of history, then the chunk being decoded; decoded bytes run
  // up to outputEnd_, which may lie past the chunk. Before the first byte
  // the history reads as zeros.
  std::uint8_t output_[kWindowSize + kChunkSize + kOutputSlack] = {};
  int outputEnd_ = kWindowSize;
  int lastCount_ = 0;
};

void LzhDecoder::FillInput() {
  const int keep = inputLen_ - inputPos_;
  std::memmove(input_, input_ + inputPos_, static_cast<std::size_t>(keep));
  inputPos_ = 0;
  inputLen_ = keep;
  while (inputLen_ < kInputSize && bytesLeft_ > 0) {
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(bytesLeft_, kInputSize - inputLen_));
    const auto got = static_cast<int>(source_.Read(input_ + inputLen_, want));
    if (got == 0) {
      bytesLeft_ = 0;
      break;
    }
    inputLen_ += got;
    bytesLeft_ -= got;
  }
}

std::uint8_t LzhDecoder::NextByte() {
  if (inputPos_ == inputLen_) FillInput();
  if (inputPos_ == inputLen_) {
    ++zeroBytesFed_;  // past the end: zero bits
    return 0;
  }
  return input_[inputPos_++];
}

void LzhDecoder::Refill() {
  if (bitCount_ > 56) return;
  if (inputLen_ - inputPos_ < 8 && bytesLeft_ > 0) FillInput();
  if (inputLen_ - inputPos_ >= 8) {
    RefillFromWord(input_, inputPos_, bits_, bitCount_);
    return;
  }
  while (bitCount_ <= 56) {
    bits_ |= static_cast<std::uint64_t>(NextByte()) << (56 - bitCount_);
    bitCount_ += 8;
  }
}

void LzhDecoder::MakeSingleSymbolTable(std::uint16_t* table, int tableBits, std::uint8_t* lengths,
                                       int symbols, std::uint32_t symbol) {
  // Looking the symbol up takes no bits: its length stays 0.
  std::fill_n(lengths, symbols, 0);
  std::fill_n(table, 1 << tableBits, static_cast<std::uint16_t>(symbol));
}

// Canonical code from lengths: codes up to tableBits long fill the table
// directly, longer ones hang below it in the tree (nodes numbered from
// `symbols` upwards).
void LzhDecoder::MakeTable(int symbols, const std::uint8_t* lengths, int tableBits, std::uint16_t* table) {
  std::array<std::uint32_t, kMaxCodeLength + 2> start{};
  std::array<std::uint32_t, kMaxCodeLength + 1> count{};
  for (int i = 0; i < symbols; ++i) {
    if (lengths[i] > kMaxCodeLength) RaiseLzhCorrupt();
    ++count[lengths[i]];
  }
  for (int len = 1; len <= kMaxCodeLength; ++len) start[len + 1] = start[len] + (count[len] << (16 - len));
  if (start[kMaxCodeLength + 1] != 1u << 16) RaiseLzhCorrupt();

  const int shift = 16 - tableBits;
  const std::uint32_t tableSize = 1u << tableBits;
  std::uint32_t directEnd = start[tableBits + 1] >> shift;
  std::fill(table + directEnd, table + tableSize, 0);

  std::uint32_t nextNode = static_cast<std::uint32_t>(symbols);
  for (int sym = 0; sym < symbols; ++sym) {
    int len = lengths[sym];
    if (len == 0) continue;
    std::uint32_t code = start[len];
    start[len] += 1u << (16 - len);
    if (len <= tableBits) {
      std::fill_n(table + (code >> shift), 1u << (tableBits - len), static_cast<std::uint16_t>(sym));
      continue;
    }
    std::uint16_t* p = &table[code >> shift];
    for (int bit = shift - 1; bit >= 16 - len; --bit) {
      if (*p == 0) {
        if (nextNode >= static_cast<std::uint32_t>(kTreeNodes)) RaiseLzhCorrupt();
        left_[nextNode] = right_[nextNode] = 0;
        *p = static_cast<std::uint16_t>(nextNode++);
      }
      p = (code >> bit) & 1 ? &right_[*p] : &left_[*p];
    }
    *p = static_cast<std::uint16_t>(sym);
  }
}

// Codes longer than the table: from the table's node, one bit a step.
std::uint32_t LzhDecoder::WalkTree(std::uint64_t bits, std::uint32_t node, int tableBits,
                                   std::uint32_t symbols) const {
  std::uint64_t mask = std::uint64_t{1} << (63 - tableBits);
  do {
    node = bits & mask ? right_[node] : left_[node];
    mask >>= 1;
  } while (node >= symbols && mask != 0);
  if (node >= symbols) RaiseLzhCorrupt();  // a complete code never gets here
  return node;
}

std::uint32_t LzhDecoder::DecodeSymbol(const std::uint16_t* table, int tableBits, const std::uint8_t* lengths,
                                       std::uint32_t symbols) {
  std::uint32_t sym = table[bits_ >> (64 - tableBits)];
  if (sym >= symbols) sym = WalkTree(bits_, sym, tableBits, symbols);
  Consume(lengths[sym]);
  return sym;
}

// A code's count of lengths. A count of 0 is followed by the code's only
// symbol, whose table this builds; the caller then has nothing to read.
int LzhDecoder::ReadCodeCount(int countBits, int symbols, std::uint16_t* table, int tableBits,
                              std::uint8_t* lengths) {
  const int n = static_cast<int>(GetBits(countBits));
  if (n == 0) {
    std::uint32_t v = GetBits(countBits);
    if (v >= static_cast<std::uint32_t>(symbols)) RaiseLzhCorrupt();
    MakeSingleSymbolTable(table, tableBits, lengths, symbols, v);
  } else if (n > symbols) {
    RaiseLzhCorrupt();
  }
  return n;
}

// Code-length code (19 symbols, 5-bit count, a zero run after position 2)
// and distance-class code (14 symbols, 4-bit count).
void LzhDecoder::ReadSmallLengths(int symbols, int countBits, int zeroRunAfter) {
  const int n = ReadCodeCount(countBits, symbols, smallTable_, kSmallTableBits, smallLengths_);
  if (n == 0) return;
  int i = 0;
  while (i < n) {
    int len = static_cast<int>(GetBits(3));
    if (len == 7) {
      while (GetBits(1) == 1)
        if (++len > kMaxCodeLength) RaiseLzhCorrupt();
    }
    smallLengths_[i++] = static_cast<std::uint8_t>(len);
    if (i == zeroRunAfter) {
      int zeros = static_cast<int>(GetBits(2));
      while (zeros-- > 0) smallLengths_[i++] = 0;
    }
  }
  while (i < symbols) smallLengths_[i++] = 0;
  MakeTable(symbols, smallLengths_, kSmallTableBits, smallTable_);
}

void LzhDecoder::ReadLiteralLengths() {
  const int n = ReadCodeCount(9, kLiteralSymbols, literalTable_, kLiteralTableBits, literalLengths_);
  if (n == 0) return;
  int i = 0;
  while (i < n) {
    if (bitCount_ < 32) Refill();
    std::uint32_t s = DecodeSymbol(smallTable_, kSmallTableBits, smallLengths_, kLengthSymbols);
    if (s >= 3) {
      literalLengths_[i++] = static_cast<std::uint8_t>(s - 2);
      continue;
    }
    int zeros = s == 0 ? 1 : s == 1 ? static_cast<int>(GetBits(4)) + 3 : static_cast<int>(GetBits(9)) + 20;
    if (i + zeros > kLiteralSymbols) RaiseLzhCorrupt();
    std::fill_n(literalLengths_ + i, zeros, 0);
    i += zeros;
  }
  std::fill(literalLengths_ + i, literalLengths_ + kLiteralSymbols, 0);
  MakeTable(kLiteralSymbols, literalLengths_, kLiteralTableBits, literalTable_);
}

// A literal whose code leaves room in the table's bits takes the symbol
// after it along when that one is a literal short enough to fit too.
void LzhDecoder::PackLiteralTable() {
  constexpr std::uint32_t mask = (1u << kLiteralTableBits) - 1;
  for (std::uint32_t i = 0; i <= mask; ++i) {
    const std::uint32_t sym = literalTable_[i];
    if (sym >= 256) {
      const std::uint32_t len = sym < kLiteralSymbols ? literalLengths_[sym] : 0;
      literalPacked_[i] = kOtherSymbol | sym | len << 16;
      continue;
    }
    const std::uint32_t len = literalLengths_[sym];
    std::uint32_t entry = sym | len << 16 | 1u << 21 | len << 24;
    const std::uint32_t next = literalTable_[(i << len) & mask];
    if (next < 256 && len + literalLengths_[next] <= kLiteralTableBits)
      entry = sym | next << 8 | (len + literalLengths_[next]) << 16 | 2u << 21 | len << 24;
    literalPacked_[i] = entry;
  }
}

void LzhDecoder::PackTable(const std::uint16_t* table, int tableBits, const std::uint8_t* lengths,
                           int symbols, std::uint32_t* packed) {
  for (int i = 0; i < (1 << tableBits); ++i) {
    std::uint32_t sym = table[i];
    packed[i] = sym < static_cast<std::uint32_t>(symbols)
                    ? sym | static_cast<std::uint32_t>(lengths[sym]) << 16
                    : sym;
  }
}

void LzhDecoder::ReadBlockHeader() {
  blockSymbolsLeft_ = GetBits(16);
  if (blockSymbolsLeft_ == 0) blockSymbolsLeft_ = 65536;
  ReadSmallLengths(kLengthSymbols, 5, 3);
  ReadLiteralLengths();
  ReadSmallLengths(kDistanceSymbols, 4, -1);
  PackLiteralTable();
  PackTable(smallTable_, kSmallTableBits, smallLengths_, kDistanceSymbols, distancePacked_);
}

void LzhDecoder::DecodeBytes(int count) {
  // The last window of the chunk before, and what was decoded past it, move
  // to the front.
  std::memmove(output_, output_ + lastCount_, static_cast<std::size_t>(outputEnd_ - lastCount_));
  outputEnd_ -= lastCount_;
  lastCount_ = count;
  const int target = kWindowSize + count;
  int r = outputEnd_;
  if (r >= target) return;

  // The hot state lives in locals: every byte stored into the window could
  // alias the members, and the compiler would reload them after each one.
  std::uint8_t* const out = output_;
  std::uint64_t bits = bits_;
  int bitCount = bitCount_;
  int inPos = inputPos_;
  std::uint32_t blockLeft = blockSymbolsLeft_;
  auto save = [&] {
    bits_ = bits;
    bitCount_ = bitCount;
    inputPos_ = inPos;
    blockSymbolsLeft_ = blockLeft;
  };
  auto load = [&] {
    bits = bits_;
    bitCount = bitCount_;
    inPos = inputPos_;
    blockLeft = blockSymbolsLeft_;
  };
  for (;;) {
    if (blockLeft == 0) {
      save();
      ReadBlockHeader();
      load();
    }
    // One refill covers the longest symbol group: 16 + 16 + 12 bits.
    if (inputLen_ - inPos >= 8) {
      RefillFromWord(input_, inPos, bits, bitCount);
    } else if (bitCount < 44) {
      save();
      Refill();
      load();
    }
    std::uint32_t entry = literalPacked_[bits >> (64 - kLiteralTableBits)];
    if ((entry & kOtherSymbol) == 0) {
      std::uint32_t bytes = (entry >> 21) & 3;
      int len = static_cast<int>((entry >> 16) & 31);
      if (bytes == 2 && (blockLeft < 2 || r + 1 >= target)) {
        // The second belongs to the next block, or lies past the data.
        bytes = 1;
        len = static_cast<int>((entry >> 24) & 31);
      }
      out[r] = static_cast<std::uint8_t>(entry);
      out[r + 1] = static_cast<std::uint8_t>(entry >> 8);
      r += static_cast<int>(bytes);
      blockLeft -= bytes;
      bits <<= len;
      bitCount -= len;
      if (r >= target) break;
      continue;
    }
    std::uint32_t sym = entry & 0x3FF;
    int len = static_cast<int>((entry >> 16) & 31);
    if (sym >= kLiteralSymbols) {
      sym = WalkTree(bits, sym, kLiteralTableBits, kLiteralSymbols);
      len = literalLengths_[sym];
    }
    bits <<= len;
    bitCount -= len;
    --blockLeft;
    if (sym < 256) {
      out[r++] = static_cast<std::uint8_t>(sym);
      if (r >= target) break;
      continue;
    }

    entry = distancePacked_[bits >> (64 - kSmallTableBits)];
    std::uint32_t cls = entry & 0xFFFF;
    len = static_cast<int>(entry >> 16);
    if (cls >= kDistanceSymbols) {
      cls = WalkTree(bits, cls, kSmallTableBits, kDistanceSymbols);
      len = smallLengths_[cls];
    }
    bits <<= len;
    bitCount -= len;
    int distance = 1;
    if (cls > 1) {
      const int extraBits = static_cast<int>(cls) - 1;
      distance = (1 << extraBits) + static_cast<int>(bits >> (64 - extraBits)) + 1;
      bits <<= extraBits;
      bitCount -= extraBits;
    } else if (cls == 1) {
      distance = 2;
    }
    // At most a window back: the history in front of the chunk holds it.
    const int length = static_cast<int>(sym) - kMatchSymbolBias;
    std::uint8_t* dst = out + r;
    const std::uint8_t* src = dst - distance;
    const std::uint8_t* const stop = dst + length;
    if (distance >= 16) {
      do {
        std::memcpy(dst, src, 16);
        dst += 16;
        src += 16;
      } while (dst < stop);
    } else if (distance >= 8) {
      do {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      } while (dst < stop);
    } else if (distance == 1) {
      std::memset(dst, *src, static_cast<std::size_t>(length));
    } else {
      // Closer than a word: each word stored is right in its first
      // `distance` bytes, and the next one starts there.
      do {
        std::uint64_t word;
        std::memcpy(&word, src, 8);
        std::memcpy(dst, &word, 8);
        dst += distance;
        src += distance;
      } while (dst < stop);
    }
    r += length;
    if (r >= target) break;
  }
  save();
  outputEnd_ = r;
}

namespace {

// The decoded size in front of the blocks; 0 for none or a negative one.
std::int32_t ReadDecodedSize(TStream& source) {
  std::uint8_t sizeField[4];
  if (source.Read(sizeField, 4) != 4) return 0;
  const std::int32_t decodedSize = static_cast<std::int32_t>(LoadLE32(sizeField));
  return decodedSize > 0 ? decodedSize : 0;
}

}  // namespace

TLzhDecodingStream::TLzhDecodingStream(TStream& source, TLzhDataEnd dataEnd) : dataEnd_(dataEnd) {
  size_ = ReadDecodedSize(source);
  if (size_ == 0) return;
  decoder_ = std::make_unique<LzhDecoder>(source, source.Remaining());
}

TLzhDecodingStream::~TLzhDecodingStream() = default;

std::size_t TLzhDecodingStream::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    if (chunkPos_ == chunkSize_) {
      // A decoder stopped by an error is in no state to go on.
      if (failed_) RaiseLzhCorrupt();
      const std::int64_t left = size_ - pos_;
      if (left == 0) break;
      const int chunk = static_cast<int>(std::min<std::int64_t>(left, kChunkSize));
      try {
        decoder_->DecodeChunk(chunk, dataEnd_);
      } catch (...) {
        failed_ = true;
        throw;
      }
      chunkPos_ = 0;
      chunkSize_ = chunk;
    }
    const std::size_t n = std::min(count - done, static_cast<std::size_t>(chunkSize_ - chunkPos_));
    std::memcpy(out + done, decoder_->Output() + chunkPos_, n);
    chunkPos_ += static_cast<int>(n);
    pos_ += static_cast<std::int64_t>(n);
    done += n;
  }
  return done;
}

void DecodeLzhStream(TStream& Source, TStream& Dest, TLzhDataEnd dataEnd) {
  const std::int32_t decodedSize = ReadDecodedSize(Source);
  if (decodedSize == 0) return;

  auto decoder = std::make_unique<LzhDecoder>(Source, Source.Remaining());
  std::int64_t remaining = decodedSize;
  while (remaining > 0) {
    int chunk = static_cast<int>(std::min<std::int64_t>(remaining, kChunkSize));
    decoder->DecodeChunk(chunk, dataEnd);
    Dest.WriteBuffer(decoder->Output(), static_cast<std::size_t>(chunk));
    remaining -= chunk;
  }
}

}  // namespace morvane
