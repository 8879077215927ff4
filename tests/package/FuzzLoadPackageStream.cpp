// Fuzz target: a whole package through TNorvStreams::LoadPackageStream, and
// through StreamPackageStream, which must agree with it. Only the reader's
// documented errors may come out; anything else (another exception, a crash,
// a sanitizer report, a disagreement) is a finding.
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

enum class Outcome { Loaded, Corrupt, ReadError };

// Reads every entry whole and checks it against the loaded copy.
class CheckingSink : public TPackageSink {
 public:
  explicit CheckingSink(const TNorvStreams* loaded) : loaded_(loaded) {}
  void Entry(const std::string& name, std::int64_t size, TStream& data) override {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    data.ReadBuffer(bytes.data(), bytes.size());
    if (loaded_ == nullptr) return;
    const int index = loaded_->Entries().IndexOf(name);
    if (index < 0 || loaded_->Entries()[index] != name) std::abort();
    const TMemoryStream& held = loaded_->Entries().Stream(index);
    if (held.Size() != size || (size > 0 && std::memcmp(held.Memory(), bytes.data(), bytes.size()) != 0))
      std::abort();
  }

 private:
  const TNorvStreams* loaded_;
};

Outcome Stream(const std::uint8_t* data, std::size_t size, const TNorvStreams* loaded) {
  TNorvStreams norv(std::locale::classic());
  norv.Key = kKey;
  TMemoryStream source;
  source.WriteBuffer(data, size);
  CheckingSink sink(loaded);
  try {
    const auto names = norv.StreamPackageStream(source, sink);
    if (loaded != nullptr && static_cast<int>(names.size()) != loaded->Entries().Count()) std::abort();
  } catch (const ECorruptFile&) {
    return Outcome::Corrupt;
  } catch (const EReadError&) {
    return Outcome::ReadError;
  }
  return Outcome::Loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!DecodedSizeFits(data, size)) return 0;
  TNorvStreams norv(std::locale::classic());
  norv.Key = kKey;
  TMemoryStream source;
  source.WriteBuffer(data, size);
  Outcome loaded = Outcome::Loaded;
  try {
    norv.LoadPackageStream(source);
  } catch (const ECorruptFile&) {
    loaded = Outcome::Corrupt;
  } catch (const EReadError&) {
    loaded = Outcome::ReadError;
  }
  if (Stream(data, size, loaded == Outcome::Loaded ? &norv : nullptr) != loaded) std::abort();
  // Whatever loaded must read back whole.
  for (int i = 0; i < norv.Entries().Count(); ++i) {
    TMemoryStream out;
    norv.FindStream(norv.Entries()[i], out);
    if (!norv.Entries()[i].empty() && out.Size() != norv.Entries().Stream(i).Size()) std::abort();
  }
  return 0;
}
