#include "Lh5Matcher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "Lh5Blocks.h"
#include "Lh5Format.h"

namespace morvane::lh5 {
namespace {

// Matcher settings. The window is small, so chains are short anyway; these
// keep pathological inputs (long runs of one hash) from walking the whole
// window at every byte.
constexpr int kHashBits = 15;
constexpr int kMaxChain = 64;
constexpr int kGoodLength = 8;    // past this the lazy search looks less hard
constexpr int kLazyLength = 32;   // a match this long is taken without a lazy look
constexpr int kNiceLength = 128;  // a match this long ends the search
// A 3-byte match this far back costs more bits than three literals.
constexpr int kTooFarForThree = 2048;

inline std::uint16_t Load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Length of the common prefix of a and b, at most `limit`.
inline int CommonLength(const std::uint8_t* a, const std::uint8_t* b, int limit) {
  int n = 0;
  while (n + 8 <= limit) {
    const std::uint64_t diff = Load64(a + n) ^ Load64(b + n);
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little)
        return n + (std::countr_zero(diff) >> 3);
      else
        return n + (std::countl_zero(diff) >> 3);
    }
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Parses data[begin, end) into blocks of its own. The window before `begin`
// is taken into the chains first, so matches reach back into it as they
// would in one pass over the whole input.
class Parser {
 public:
  Parser(std::span<const std::uint8_t> data, std::size_t begin, std::size_t end,
         std::vector<std::uint8_t>& out)
      : data_(data.data()), size_(static_cast<int>(end)), pos_(static_cast<int>(begin)), blocks_(out) {
    std::fill(std::begin(head_), std::end(head_), kNone);
    std::fill(std::begin(prev_), std::end(prev_), kNone);
    tokens_.reserve(kMaxBlockSymbols);
    const int whole = static_cast<int>(data.size());
    for (int p = std::max(0, pos_ - kWindowSize); p < pos_ && p + kMinMatch <= whole; ++p) Insert(p);
  }

  // Returns the bits written, before the padding of the last byte.
  std::uint64_t Run();

 private:
  // Further back than the window from every position.
  static constexpr std::int32_t kNone = -kWindowSize - 1;

  std::uint32_t Hash(int pos) const {
    const std::uint8_t* p = data_ + pos;
    const std::uint32_t key =
        p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16;
    return (key * 2654435761u) >> (32 - kHashBits);
  }
  // Links pos into its chain; returns the chain's previous head.
  std::int32_t Insert(int pos) {
    const std::uint32_t h = Hash(pos);
    const std::int32_t old = head_[h];
    prev_[pos & (kWindowSize - 1)] = old;
    head_[h] = pos;
    return old;
  }
  int LongestMatch(int pos, std::int32_t candidate, int best, int* distance) const;
  void Literal(int pos) { Emit({data_[pos], 0}); }
  void Match(int length, int distance) {
    Emit({static_cast<std::uint16_t>(length + kMatchSymbolBias), static_cast<std::uint16_t>(distance - 1)});
  }
  void Emit(Token t) {
    tokens_.push_back(t);
    if (tokens_.size() == static_cast<std::size_t>(kMaxBlockSymbols)) FlushBlock();
  }
  void FlushBlock();

  const std::uint8_t* data_;
  int size_;  // the end of the segment: nothing at or past it is matched
  int pos_;
  BlockWriter blocks_;
  std::vector<Token> tokens_;
  std::int32_t head_[1 << kHashBits];
  std::int32_t prev_[kWindowSize];
};

// The longest match longer than `best` among the chain from `candidate`,
// nearest first among equals; 0 when there is none.
int Parser::LongestMatch(int pos, std::int32_t candidate, int best, int* distance) const {
  const int limit = std::min(kMaxMatch, size_ - pos);
  if (best >= limit) return 0;
  const std::uint8_t* cur = data_ + pos;
  int chain = best >= kGoodLength ? kMaxChain / 4 : kMaxChain;
  int found = 0;
  int lastDistance = 0;
  while (chain-- > 0) {
    // In 64 bits: pos - kNone may not fit in 32.
    const std::int64_t dist = std::int64_t{pos} - candidate;
    if (dist > kWindowSize || dist <= lastDistance) break;
    lastDistance = static_cast<int>(dist);
    const std::uint8_t* m = data_ + candidate;
    // The last two bytes of a longer match first: they tell most
    // candidates apart at once.
    if (Load16(m + best - 1) == Load16(cur + best - 1) && m[0] == cur[0] && m[1] == cur[1] &&
        m[2] == cur[2]) {
      const int len = CommonLength(m, cur, limit);
      if (len > best && (len > kMinMatch || dist <= kTooFarForThree)) {
        best = len;
        found = len;
        *distance = static_cast<int>(dist);
        if (len >= kNiceLength || len >= limit) break;
      }
    }
    candidate = prev_[candidate & (kWindowSize - 1)];
  }
  return found;
}

void Parser::FlushBlock() {
  if (tokens_.empty()) return;
  WriteBlocks(blocks_, tokens_.data(), static_cast<int>(tokens_.size()));
  tokens_.clear();
}

// Lazy matching: a match found at one position is held back while the next
// position has a longer one.
std::uint64_t Parser::Run() {
  int prevLength = 0;
  int prevDistance = 0;
  bool pending = false;  // the byte before pos_ waits for its decision
  while (pos_ < size_) {
    int length = 0;
    int distance = 0;
    if (pos_ + kMinMatch <= size_) {
      const std::int32_t candidate = Insert(pos_);
      if (prevLength < kLazyLength)
        length = LongestMatch(pos_, candidate, std::max(prevLength, kMinMatch - 1), &distance);
    }
    if (prevLength >= kMinMatch && length <= prevLength) {
      Match(prevLength, prevDistance);
      // The match started at pos_ - 1; pos_ is in the chains already.
      const int end = pos_ - 1 + prevLength;
      for (int p = pos_ + 1; p < end; ++p)
        if (p + kMinMatch <= size_) Insert(p);
      pos_ = end;
      prevLength = 0;
      pending = false;
      continue;
    }
    if (pending) Literal(pos_ - 1);
    pending = true;
    prevLength = length;
    prevDistance = distance;
    ++pos_;
  }
  if (pending) Literal(pos_ - 1);
  FlushBlock();
  return blocks_.Finish();
}

}  // namespace

std::uint64_t EncodeSegment(std::span<const std::uint8_t> data, std::size_t begin, std::size_t end,
                            std::vector<std::uint8_t>& out) {
  // On the heap: the chains take 160 KiB.
  return std::make_unique<Parser>(data, begin, end, out)->Run();
}

}  // namespace morvane::lh5
