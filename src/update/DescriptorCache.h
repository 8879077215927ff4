#pragma once
// Descriptors of signed sources kept between runs, each under its SHA-256,
// so that a check of a source that has not changed fetches none of them
// again. The manifest says which bytes a descriptor must have; a copy is
// used only when it still hashes to them, so a damaged copy is just a miss,
// and so is anything but a regular file (a FIFO is never waited for). The
// folder is never followed through a link: one there disables the cache.

#include <cstdint>
#include <filesystem>

#include "SourceManifest.h"

namespace morvane::update {

// A few thousand descriptors of 768 bytes.
inline constexpr std::uint64_t kDescriptorCacheBytes = std::uint64_t{4} << 20;
// Larger files are never kept: a descriptor is one small record.
inline constexpr std::uint64_t kMaxCachedFileBytes = 4096;

class DescriptorCache {
 public:
  explicit DescriptorCache(std::filesystem::path folder, std::uint64_t maxBytes = kDescriptorCacheBytes);

  // Writes the kept copy of `entry` to `target` when there is one with the
  // entry's size and SHA-256. A copy that does not match is removed.
  bool Take(const ManifestEntry& entry, const std::filesystem::path& target);
  // Keeps a copy of `file`, which matches `entry`, written whole or not at
  // all. Failures are ignored: the cache only saves requests.
  void Keep(const ManifestEntry& entry, const std::filesystem::path& file);
  // Removes the copies used longest ago until the folder is within its size.
  void Trim();

 private:
  std::filesystem::path folder_;
  std::uint64_t maxBytes_;
};

}  // namespace morvane::update
