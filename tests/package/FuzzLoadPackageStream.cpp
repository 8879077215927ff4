// Fuzz target: a whole package through TNorvStreams::LoadPackageStream.
// Only the reader's documented errors may come out; anything else (another
// exception, a crash, a sanitizer report) is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "NorvStreamCol.h"

using namespace morvane;

namespace {

// The key of the encrypted seeds, so that mutations get past decryption.
const std::string kKey = "Morvane-fixture-key";

// The decoded size is trusted by design: a lying size ends in memory
// exhaustion. Inputs that claim more than a fuzzing process can hold are
// skipped rather than reported as out-of-memory.
bool DecodedSizeFits(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || data[0] != 0x26) return true;
  TMemoryStream body;
  body.WriteBuffer(data + 2, size - 2);
  if (data[1] == 0x2A) {
    try {
      DecryptStream(body, kKey);
    } catch (const ECipherError&) {
      return true;
    }
  }
  if (body.Size() < 4) return true;
  std::int32_t decoded;
  std::memcpy(&decoded, body.Memory(), 4);
  return decoded <= (1 << 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!DecodedSizeFits(data, size)) return 0;
  TNorvStreams norv(std::locale::classic());
  norv.Key = kKey;
  TMemoryStream source;
  source.WriteBuffer(data, size);
  try {
    norv.LoadPackageStream(source);
  } catch (const ECorruptFile&) {
  } catch (const EReadError&) {
  }
  // Whatever loaded must read back whole.
  for (int i = 0; i < norv.Entries().Count(); ++i) {
    TMemoryStream out;
    norv.FindStream(norv.Entries()[i], out);
    if (!norv.Entries()[i].empty() && out.Size() != norv.Entries().Stream(i).Size()) std::abort();
  }
  return 0;
}
