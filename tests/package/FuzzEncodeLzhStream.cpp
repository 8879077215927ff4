// Fuzz target: any input goes through EncodeLzhStream and DecodeLzhStream
// and must come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "NorvStreamEncoder.h"
#include "NorvStreamRoutines.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMemoryStream encoded;
  EncodeLzhStream({data, size}, encoded);
  encoded.SetPosition(0);
  TMemoryStream decoded;
  DecodeLzhStream(encoded, decoded);
  if (decoded.Size() != static_cast<std::int64_t>(size)) std::abort();
  if (size != 0 && std::memcmp(decoded.Memory(), data, size) != 0) std::abort();
  return 0;
}
