// Fuzz target: DecodeLzhStream on raw input (4-byte decoded size, then
// -lh5- blocks). Invalid tables must end in ECorruptFile; every other
// stream must give exactly the decoded size. Where data that ends early is
// corrupt, a stream either fails or gives the very same bytes. Decoding
// while reading gives the same bytes as well.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "NorvStreamRoutines.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> input(data, data + size);
  // The size field is trusted by design; keep it within what a fuzzing
  // run can go through quickly (under 128 KiB, two output chunks);
  // negative sizes stay as they are.
  if (size >= 4 && input[3] < 0x80) {
    input[2] &= 1;
    input[3] = 0;
  }
  std::int32_t decoded = 0;
  if (size >= 4)
    decoded = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(input[0]) | static_cast<std::uint32_t>(input[1]) << 8 |
        static_cast<std::uint32_t>(input[2]) << 16 | static_cast<std::uint32_t>(input[3]) << 24);
  TMemoryStream source;
  source.WriteBuffer(input.data(), input.size());
  source.SetPosition(0);
  TMemoryStream dest;
  try {
    DecodeLzhStream(source, dest);
  } catch (const ECorruptFile&) {
    return 0;
  }
  if (dest.Size() != (decoded > 0 ? decoded : 0)) std::abort();

  source.SetPosition(0);
  TLzhDecodingStream streamed(source);
  std::vector<std::uint8_t> read(dest.Size() + 1);
  std::size_t got = 0;
  while (std::size_t n = streamed.Read(read.data() + got, std::min<std::size_t>(4093, read.size() - got)))
    got += n;
  if (got != static_cast<std::size_t>(dest.Size()) ||
      (got > 0 && std::memcmp(read.data(), dest.Memory(), got) != 0))
    std::abort();

  source.SetPosition(0);
  TMemoryStream strict;
  try {
    DecodeLzhStream(source, strict, TLzhDataEnd::Corrupt);
  } catch (const ECorruptFile&) {
    return 0;
  }
  if (strict.Size() != dest.Size() ||
      (dest.Size() > 0 && std::memcmp(strict.Memory(), dest.Memory(), dest.Size()) != 0))
    std::abort();
  return 0;
}
