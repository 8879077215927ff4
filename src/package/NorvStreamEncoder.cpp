#include "NorvStreamEncoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "ByteOrder.h"
#include "Lh5Blocks.h"
#include "Lh5Matcher.h"
#include "ParallelWork.h"

namespace morvane {
namespace {

using namespace lh5;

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
        seg.bits = EncodeSegment(data, begin, end, seg.bytes);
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
