#pragma once
// The -lh5- encoder's coding side: Huffman codes from symbol counts, and the
// blocks (code tables, then the symbols) that carry a run of symbols.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Lh5Format.h"

namespace morvane::lh5 {

// Symbols are gathered up to the largest block (the count field is 16 bits,
// and its 0 for 65536 is not taken by every decoder).
constexpr int kMaxBlockSymbols = 65535;

// One literal/length symbol; for a match also its distance - 1.
struct Token {
  std::uint16_t symbol;
  std::uint16_t offset;
};

// Lengths of a Huffman code limited to kMaxCodeLength bits; unused symbols
// get 0. With fewer than two symbols in use every length is 0: such a code is
// sent as its single symbol. Up to kLiteralSymbols symbols.
void BuildLengths(const std::uint32_t* freq, int symbols, std::uint8_t* lengths);

// Bits most significant first, gathered in a small buffer that goes to the
// output in bulk: a vector insert per word costs more than the coding.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // `value` holds exactly `bits` bits (0 to 32).
  void Put(std::uint32_t value, int bits) {
    acc_ = (acc_ << bits) | value;
    count_ += bits;
    total_ += static_cast<std::uint64_t>(bits);
    if (count_ >= 32) {
      count_ -= 32;
      const auto word = static_cast<std::uint32_t>(acc_ >> count_);
      buf_[used_] = static_cast<std::uint8_t>(word >> 24);
      buf_[used_ + 1] = static_cast<std::uint8_t>(word >> 16);
      buf_[used_ + 2] = static_cast<std::uint8_t>(word >> 8);
      buf_[used_ + 3] = static_cast<std::uint8_t>(word);
      used_ += 4;
      if (used_ == buf_.size()) Spill();
    }
  }

  // Bits put so far.
  std::uint64_t Total() const { return total_; }

  // Pads the last byte with zero bits.
  void Flush() {
    Spill();
    while (count_ >= 8) {
      count_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(acc_ >> count_));
    }
    if (count_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - count_)));
    count_ = 0;
  }

 private:
  void Spill() {
    out_.insert(out_.end(), buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ = 0;
  }

  std::vector<std::uint8_t>& out_;
  std::uint64_t acc_ = 0;
  int count_ = 0;
  std::uint64_t total_ = 0;
  std::array<std::uint8_t, 1 << 14> buf_;  // a multiple of 4
  std::size_t used_ = 0;
};

class BlockWriter {
 public:
  explicit BlockWriter(std::vector<std::uint8_t>& out) : bits_(out) {}

  // One block of `count` symbols, with codes of its own.
  void Write(const Token* tokens, int count);
  // Pads the last byte; returns the bits written before the padding.
  std::uint64_t Finish() {
    const std::uint64_t bits = bits_.Total();
    bits_.Flush();
    return bits;
  }

 private:
  void WriteSmallCode(const std::uint32_t* freq, const std::uint8_t* lengths, int symbols, int countBits,
                      int zeroRunAfter);
  void WriteLiteralLengths();
  void CountLengthSymbols(std::uint32_t* freq) const;
  void PutLengthSymbol(int s) { bits_.Put(lengthCodes_[s], lengthLengths_[s]); }

  BitWriter bits_;
  std::uint32_t literalFreq_[kLiteralSymbols];
  std::uint32_t distanceFreq_[kDistanceSymbols];
  std::uint8_t literalLengths_[kLiteralSymbols];
  std::uint16_t literalCodes_[kLiteralSymbols];
  std::uint8_t distanceLengths_[kDistanceSymbols];
  std::uint16_t distanceCodes_[kDistanceSymbols];
  std::uint8_t lengthLengths_[kLengthSymbols];
  std::uint16_t lengthCodes_[kLengthSymbols];
};

// Count n of the lengths sent, then each as 3 bits, or 7 and one 1 bit per

// Writes up to kMaxBlockSymbols symbols as blocks, cut where new codes pay
// for their tables: halves of whole segments, as long as the estimate says
// two codes cost less than one.
void WriteBlocks(BlockWriter& writer, const Token* tokens, int count);

}  // namespace morvane::lh5
