// Any bytes as a PE image and as a bare version block: no crash, no leak.
#include <cstddef>
#include <cstdint>
#include <span>

#include "PeVersionResource.h"
#include "uGetDLLInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  morvane::RecFileVerTypeInfoRec rec;
  morvane::ReadVersionInfoFromImage(bytes, rec);
  morvane::FirstTranslation(bytes);
  morvane::QueryStringValue(bytes, "\\StringFileInfo\\041504E2\\ProductName");
  morvane::VerQueryValue(bytes, "\\");
  return 0;
}
