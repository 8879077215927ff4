#pragma once
// The -lh5- encoder's LZ77 side: hash chains over the 8 KiB window and lazy
// matching.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvane::lh5 {

// Encodes data[begin, end) as blocks of its own into `out`, its last byte
// padded with zero bits; returns the bits written before the padding.
// Matches reach back into the window before `begin` as they would in one
// pass over the whole input, and never past `end`.
std::uint64_t EncodeSegment(std::span<const std::uint8_t> data, std::size_t begin, std::size_t end,
                            std::vector<std::uint8_t>& out);

}  // namespace morvane::lh5
