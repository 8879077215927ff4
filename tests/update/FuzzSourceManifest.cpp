// The manifest parser on any bytes: parses or refuses, and what it parses
// writes back to text it parses the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "SourceManifest.h"
#include "SourceTrust.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvane::update;
  try {
    const auto m = SourceManifest::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto again = SourceManifest::Parse(m.Format());
    if (again.serial != m.serial || again.expires != m.expires || again.entries.size() != m.entries.size())
      std::abort();
    for (const auto& e : m.entries) {
      const ManifestEntry* f = again.Find(e.name);
      if (!f || f->size != e.size || f->sha256 != e.sha256) std::abort();
    }
  } catch (const ETrustError&) {
  }
  return 0;
}
