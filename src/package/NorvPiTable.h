#pragma once
// The cipher's built-in initial tables: P[0..33], then S0..S3.

#include <cstddef>
#include <cstdint>

namespace morvane {

inline constexpr std::size_t kPiTableWords = 1058;
extern const std::uint32_t kPiTable[kPiTableWords];

}  // namespace morvane
