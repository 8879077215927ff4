#include "Lh5Blocks.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace morvane::lh5 {
namespace {

// Blocks are cut at multiples of this many symbols.
constexpr int kSegmentSymbols = 2048;
constexpr int kBitsPerSentLength = 4;  // rough cost of one code length in a table

}  // namespace

// --- Huffman codes ------------------------------------------------------------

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

namespace {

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

// --- blocks ---------------------------------------------------------------------

int DistanceClass(int offset) {
  return offset == 0 ? 0 : std::bit_width(static_cast<unsigned>(offset));
}

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

void WriteBlocks(BlockWriter& writer, const Token* tokens, int count) {
  BlockSplitter(writer, tokens, count).Run();
}

}  // namespace morvane::lh5
