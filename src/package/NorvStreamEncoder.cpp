#include "NorvStreamEncoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "ByteOrder.h"
#include "Lh5Format.h"
#include "ParallelWork.h"

namespace morvane {
namespace {

using namespace lh5;

constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;

// Symbols are gathered up to the largest block (the count field is 16 bits,
// and its 0 for 65536 is not taken by every decoder) and then cut into
// blocks where new codes pay for their tables: halves of whole segments, as
// long as the estimate says two codes cost less than one.
constexpr int kMaxBlockSymbols = 65535;
constexpr int kSegmentSymbols = 2048;
constexpr int kBitsPerSentLength = 4;  // rough cost of one code length in a table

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

// --- bits ---------------------------------------------------------------------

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

// --- Huffman codes ------------------------------------------------------------

// Lengths of a Huffman code limited to kMaxCodeLength bits; unused symbols
// get 0. With fewer than two symbols in use every length is 0: such a code is
// sent as its single symbol.
void BuildLengths(const std::uint32_t* freq, int symbols, std::uint8_t* lengths) {
  std::fill_n(lengths, symbols, 0);
  std::array<std::uint32_t, kLiteralSymbols> order{};
  int used = 0;
  for (int s = 0; s < symbols; ++s)
    if (freq[s] != 0) order[used++] = static_cast<std::uint32_t>(s);
  if (used < 2) return;
  std::sort(order.begin(), order.begin() + used,
            [&](std::uint32_t a, std::uint32_t b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });

  // Two queues: the leaves in ascending weight, and the inner nodes, which
  // are made in ascending weight too.
  std::array<std::uint64_t, 2 * kLiteralSymbols> weight{};
  std::array<int, 2 * kLiteralSymbols> parent{};
  for (int i = 0; i < used; ++i) weight[i] = freq[order[i]];
  int leaf = 0, inner = used;
  const int root = 2 * used - 2;
  for (int next = used; next <= root; ++next) {
    int pick[2];
    for (int& p : pick)
      p = (leaf < used && (inner >= next || weight[leaf] <= weight[inner])) ? leaf++ : inner++;
    weight[next] = weight[pick[0]] + weight[pick[1]];
    parent[pick[0]] = parent[pick[1]] = next;
  }
  std::array<int, 2 * kLiteralSymbols> depth{};
  std::array<int, kMaxCodeLength + 1> count{};
  depth[root] = 0;
  for (int n = root - 1; n >= 0; --n) depth[n] = depth[parent[n]] + 1;
  for (int i = 0; i < used; ++i) ++count[std::min(depth[i], kMaxCodeLength)];

  // Leaves cut back to the longest length overfill the code space; each step
  // takes one unit out by moving a leaf from the longest length below the
  // limit one level down and dropping one from the limit.
  std::uint32_t kraft = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) kraft += count[len] << (kMaxCodeLength - len);
  while (kraft > (1u << kMaxCodeLength)) {
    --count[kMaxCodeLength];
    for (int len = kMaxCodeLength - 1; len > 0; --len) {
      if (count[len] != 0) {
        --count[len];
        count[len + 1] += 2;
        break;
      }
    }
    --kraft;
  }
  // The rarest symbols get the longest codes.
  int i = 0;
  for (int len = kMaxCodeLength; len > 0; --len)
    for (int k = 0; k < count[len]; ++k) lengths[order[i++]] = static_cast<std::uint8_t>(len);
}

// Canonical codes: shorter codes first, and within one length in symbol order.
void MakeCodes(const std::uint8_t* lengths, int symbols, std::uint16_t* codes) {
  std::array<std::uint32_t, kMaxCodeLength + 2> next{};
  std::array<std::uint32_t, kMaxCodeLength + 1> count{};
  for (int s = 0; s < symbols; ++s) ++count[lengths[s]];
  count[0] = 0;
  std::uint32_t code = 0;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (int s = 0; s < symbols; ++s)
    codes[s] = lengths[s] != 0 ? static_cast<std::uint16_t>(next[lengths[s]]++) : 0;
}

int UsedSymbol(const std::uint32_t* freq, int symbols, int* single) {
  int used = 0;
  *single = 0;
  for (int s = 0; s < symbols; ++s)
    if (freq[s] != 0) {
      ++used;
      *single = s;
    }
  return used;
}

// --- symbols and blocks ---------------------------------------------------------

// One literal/length symbol; for a match also its distance - 1.
struct Token {
  std::uint16_t symbol;
  std::uint16_t offset;
};

int DistanceClass(int offset) {
  return offset == 0 ? 0 : std::bit_width(static_cast<unsigned>(offset));
}

class BlockWriter {
 public:
  explicit BlockWriter(std::vector<std::uint8_t>& out) : bits_(out) {}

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
// step above 7 and a closing 0. The code-length code carries a 2-bit run of
// zero lengths after its third length.
void BlockWriter::WriteSmallCode(const std::uint32_t* freq, const std::uint8_t* lengths, int symbols,
                                 int countBits, int zeroRunAfter) {
  int single = 0;
  if (UsedSymbol(freq, symbols, &single) < 2) {
    bits_.Put(0, countBits);
    bits_.Put(static_cast<std::uint32_t>(single), countBits);
    return;
  }
  int n = symbols;
  while (n > 0 && lengths[n - 1] == 0) --n;
  bits_.Put(static_cast<std::uint32_t>(n), countBits);
  int i = 0;
  while (i < n) {
    const int len = lengths[i++];
    if (len <= 6) {
      bits_.Put(static_cast<std::uint32_t>(len), 3);
    } else {
      bits_.Put(7, 3);
      bits_.Put(((1u << (len - 7)) - 1) << 1, len - 6);
    }
    if (i == zeroRunAfter) {
      int zeros = 0;
      while (i < n && zeros < 3 && lengths[i] == 0) {
        ++i;
        ++zeros;
      }
      bits_.Put(static_cast<std::uint32_t>(zeros), 2);
    }
  }
}

// Runs of zero lengths: one or two as symbol 0 each, 3..18 as symbol 1 and 4
// bits, 19 as 0 then 1, 20 and more as symbol 2 and 9 bits. A length L is
// symbol L + 2.
template <typename Emit>
void ForEachLengthSymbol(const std::uint8_t* lengths, int n, Emit emit) {
  int i = 0;
  while (i < n) {
    const int len = lengths[i++];
    if (len != 0) {
      emit(len + 2, 0, 0);
      continue;
    }
    int run = 1;
    while (i < n && lengths[i] == 0) {
      ++i;
      ++run;
    }
    if (run <= 2) {
      for (int k = 0; k < run; ++k) emit(0, 0, 0);
    } else if (run <= 18) {
      emit(1, run - 3, 4);
    } else if (run == 19) {
      emit(0, 0, 0);
      emit(1, 15, 4);
    } else {
      emit(2, run - 20, 9);
    }
  }
}

int SentLiteralLengths(const std::uint8_t* lengths) {
  int n = kLiteralSymbols;
  while (n > 0 && lengths[n - 1] == 0) --n;
  return n;
}

void BlockWriter::CountLengthSymbols(std::uint32_t* freq) const {
  std::fill_n(freq, kLengthSymbols, 0);
  ForEachLengthSymbol(literalLengths_, SentLiteralLengths(literalLengths_),
                      [&](int s, std::uint32_t, int) { ++freq[s]; });
}

void BlockWriter::WriteLiteralLengths() {
  const int n = SentLiteralLengths(literalLengths_);
  bits_.Put(static_cast<std::uint32_t>(n), 9);
  ForEachLengthSymbol(literalLengths_, n, [&](int s, std::uint32_t extra, int extraBits) {
    PutLengthSymbol(s);
    bits_.Put(extra, extraBits);
  });
}

void BlockWriter::Write(const Token* tokens, int count) {
  std::fill(std::begin(literalFreq_), std::end(literalFreq_), 0);
  std::fill(std::begin(distanceFreq_), std::end(distanceFreq_), 0);
  for (int i = 0; i < count; ++i) {
    ++literalFreq_[tokens[i].symbol];
    if (tokens[i].symbol >= 256) ++distanceFreq_[DistanceClass(tokens[i].offset)];
  }
  BuildLengths(literalFreq_, kLiteralSymbols, literalLengths_);
  MakeCodes(literalLengths_, kLiteralSymbols, literalCodes_);
  BuildLengths(distanceFreq_, kDistanceSymbols, distanceLengths_);
  MakeCodes(distanceLengths_, kDistanceSymbols, distanceCodes_);

  bits_.Put(static_cast<std::uint32_t>(count), 16);
  int single = 0;
  if (UsedSymbol(literalFreq_, kLiteralSymbols, &single) < 2) {
    // One literal/length symbol: no code-length code is needed.
    bits_.Put(0, 5);
    bits_.Put(0, 5);
    bits_.Put(0, 9);
    bits_.Put(static_cast<std::uint32_t>(single), 9);
  } else {
    std::uint32_t lengthFreq[kLengthSymbols];
    CountLengthSymbols(lengthFreq);
    BuildLengths(lengthFreq, kLengthSymbols, lengthLengths_);
    MakeCodes(lengthLengths_, kLengthSymbols, lengthCodes_);
    WriteSmallCode(lengthFreq, lengthLengths_, kLengthSymbols, 5, 3);
    WriteLiteralLengths();
  }
  WriteSmallCode(distanceFreq_, distanceLengths_, kDistanceSymbols, 4, -1);

  for (int i = 0; i < count; ++i) {
    const Token t = tokens[i];
    bits_.Put(literalCodes_[t.symbol], literalLengths_[t.symbol]);
    if (t.symbol < 256) continue;
    const int cls = DistanceClass(t.offset);
    bits_.Put(distanceCodes_[cls], distanceLengths_[cls]);
    if (cls > 1) bits_.Put(t.offset - (1u << (cls - 1)), cls - 1);
  }
}

// --- block boundaries ----------------------------------------------------------

struct Histogram {
  std::uint32_t literal[kLiteralSymbols];
  std::uint32_t distance[kDistanceSymbols];
  std::uint64_t extraBits;
  int symbols;

  void Add(const Histogram& o) {
    for (int s = 0; s < kLiteralSymbols; ++s) literal[s] += o.literal[s];
    for (int s = 0; s < kDistanceSymbols; ++s) distance[s] += o.distance[s];
    extraBits += o.extraBits;
    symbols += o.symbols;
  }
  // `o` is part of this one.
  void Subtract(const Histogram& o) {
    for (int s = 0; s < kLiteralSymbols; ++s) literal[s] -= o.literal[s];
    for (int s = 0; s < kDistanceSymbols; ++s) distance[s] -= o.distance[s];
    extraBits -= o.extraBits;
    symbols -= o.symbols;
  }
};

// f * log2(f) for every count a block can hold.
const float* CountTimesLog() {
  static const std::vector<float> table = [] {
    std::vector<float> t(kMaxBlockSymbols + 1, 0.0f);
    for (int f = 1; f <= kMaxBlockSymbols; ++f)
      t[f] = static_cast<float>(f * std::log2(static_cast<double>(f)));
    return t;
  }();
  return table.data();
}

// Bits of a block coded with the histogram's own codes: its entropy, the
// extra distance bits and a guess at the tables.
double EstimateBits(const Histogram& h) {
  const float* flog = CountTimesLog();
  double bits = 16 + 5 * kLengthSymbols + 9 + 4 * kDistanceSymbols + static_cast<double>(h.extraBits);
  std::uint32_t total = 0;
  double sum = 0;
  int used = 0;
  for (std::uint32_t f : h.literal) {
    if (f == 0) continue;
    total += f;
    sum += flog[f];
    ++used;
  }
  bits += flog[total] - sum + used * kBitsPerSentLength;
  total = 0;
  sum = 0;
  for (std::uint32_t f : h.distance) {
    total += f;
    sum += flog[f];
  }
  return bits + flog[total] - sum;
}

class BlockSplitter {
 public:
  BlockSplitter(BlockWriter& writer, const Token* tokens, int count)
      : writer_(writer), tokens_(tokens), segments_((count + kSegmentSymbols - 1) / kSegmentSymbols) {
    for (int i = 0; i < count; ++i) {
      Histogram& h = segments_[i / kSegmentSymbols];
      const Token t = tokens[i];
      ++h.literal[t.symbol];
      ++h.symbols;
      if (t.symbol < 256) continue;
      const int cls = DistanceClass(t.offset);
      ++h.distance[cls];
      if (cls > 1) h.extraBits += static_cast<std::uint64_t>(cls - 1);
    }
  }

  void Run() {
    Split(0, static_cast<int>(segments_.size()), Sum(0, static_cast<int>(segments_.size())), tokens_);
  }

 private:
  Histogram Sum(int from, int to) const {
    Histogram h{};
    for (int i = from; i < to; ++i) h.Add(segments_[i]);
    return h;
  }

  void Split(int from, int to, const Histogram& whole, const Token* tokens) {
    if (to - from >= 2) {
      const int mid = (from + to) / 2;
      const Histogram left = Sum(from, mid);
      Histogram right = whole;
      right.Subtract(left);
      if (EstimateBits(left) + EstimateBits(right) < EstimateBits(whole)) {
        Split(from, mid, left, tokens);
        Split(mid, to, right, tokens + left.symbols);
        return;
      }
    }
    writer_.Write(tokens, whole.symbols);
  }

  BlockWriter& writer_;
  const Token* tokens_;
  std::vector<Histogram> segments_;
};

// --- matching -------------------------------------------------------------------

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
    Emit({static_cast<std::uint16_t>(length + 253), static_cast<std::uint16_t>(distance - 1)});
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
  BlockSplitter(blocks_, tokens_.data(), static_cast<int>(tokens_.size())).Run();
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

// Input is cut into segments of this size, each parsed on its own and coded
// in blocks of its own; the cut does not depend on the number of threads,
// so neither does the output. A segment loses only the matches that would
// run across its end, and starts a new block.
constexpr std::size_t kSegmentSize = std::size_t{1} << 20;

struct SegmentBits {
  std::vector<std::uint8_t> bytes;  // the last byte padded with zero bits
  std::uint64_t bits = 0;
};

std::vector<SegmentBits> EncodeSegments(std::span<const std::uint8_t> data, const TEncodeProgress& progress,
                                        unsigned threads) {
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw ELzhEncodeError("Input too large for a compressed stream");
  const std::size_t count = (data.size() + kSegmentSize - 1) / kSegmentSize;
  std::vector<SegmentBits> segments(count);
  std::atomic<std::size_t> done{0};
  RunParallel(
      count, threads,
      [&](std::size_t i) {
        const std::size_t begin = i * kSegmentSize, end = std::min(data.size(), begin + kSegmentSize);
        SegmentBits& seg = segments[i];
        seg.bytes.reserve((end - begin) / 2 + 64);
        seg.bits = std::make_unique<Parser>(data, begin, end, seg.bytes)->Run();
        done += end - begin;
      },
      [&] {
        if (progress) progress(done.load());
      });
  return segments;
}

std::size_t JoinedSize(const std::vector<SegmentBits>& segments) {
  std::uint64_t bits = 0;
  for (const auto& seg : segments) bits += seg.bits;
  return static_cast<std::size_t>((bits + 7) / 8);
}

// Puts the segments' bits one after the other into `out` (JoinedSize
// bytes). Each segment fills the bytes it covers, side by side with the
// others, except a first byte that it shares with the segment before: the
// bits of those few bytes are merged last, one thread alone.
void JoinSegments(const std::vector<SegmentBits>& segments, std::uint8_t* out, unsigned threads) {
  std::vector<std::uint64_t> offsets(segments.size());
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    offsets[i] = bits;
    bits += segments[i].bits;
  }
  RunParallel(segments.size(), threads, [&](std::size_t i) {
    if (segments[i].bits == 0) return;
    const std::vector<std::uint8_t>& from = segments[i].bytes;
    const std::uint64_t first = offsets[i] / 8, last = (offsets[i] + segments[i].bits - 1) / 8;
    const unsigned shift = static_cast<unsigned>(offsets[i] % 8);
    if (shift == 0) {
      std::memcpy(out + first, from.data(), static_cast<std::size_t>(last - first + 1));
      return;
    }
    for (std::size_t j = 1; j <= last - first; ++j) {
      const unsigned hi = j < from.size() ? from[j] : 0;
      out[first + j] = static_cast<std::uint8_t>((hi >> shift) | (from[j - 1] << (8 - shift)));
    }
  });
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const unsigned shift = static_cast<unsigned>(offsets[i] % 8);
    if (shift != 0 && segments[i].bits != 0)
      out[offsets[i] / 8] = static_cast<std::uint8_t>(out[offsets[i] / 8] | (segments[i].bytes[0] >> shift));
  }
}

}  // namespace

void HuffmanCodeLengths(std::span<const std::uint32_t> freq, std::span<std::uint8_t> lengths) {
  if (freq.size() > static_cast<std::size_t>(kLiteralSymbols) || lengths.size() < freq.size())
    throw std::invalid_argument("HuffmanCodeLengths: too many symbols");
  BuildLengths(freq.data(), static_cast<int>(freq.size()), lengths.data());
}

std::vector<std::uint8_t> EncodeLh5(std::span<const std::uint8_t> data, const TEncodeProgress& progress,
                                    unsigned threads) {
  const std::vector<SegmentBits> segments = EncodeSegments(data, progress, threads);
  std::vector<std::uint8_t> out(JoinedSize(segments));
  JoinSegments(segments, out.data(), threads);
  return out;
}

void EncodeLzhStream(std::span<const std::uint8_t> data, TStream& Dest, const TEncodeProgress& progress,
                     unsigned threads) {
  const std::vector<SegmentBits> segments = EncodeSegments(data, progress, threads);
  const std::size_t size = JoinedSize(segments);
  std::uint8_t field[4];
  StoreLE32(field, static_cast<std::uint32_t>(data.size()));
  Dest.WriteBuffer(field, 4);
  // A memory stream takes the blocks straight into its buffer.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&Dest)) {
    const std::int64_t at = memory->Position(), end = at + static_cast<std::int64_t>(size);
    if (memory->Size() < end) memory->SetSize(end);
    JoinSegments(segments, memory->Memory() + at, threads);
    memory->SetPosition(end);
    return;
  }
  std::vector<std::uint8_t> blocks(size);
  JoinSegments(segments, blocks.data(), threads);
  Dest.WriteBuffer(blocks.data(), blocks.size());
}

}  // namespace morvane
