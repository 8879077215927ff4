#pragma once
// Where the version reader takes the bytes of an image from.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace morvane {

// Random access to the bytes of an image, in memory or in a file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies n bytes at offset; false unless all of them lie inside.
  virtual bool Read(std::uint64_t offset, void* out, std::size_t n) const = 0;
};

// A regular file opened for reading; nullptr when it is none or cannot be
// opened. One implementation per platform.
std::unique_ptr<ByteSource> OpenFileSource(const std::filesystem::path& file);

}  // namespace morvane
