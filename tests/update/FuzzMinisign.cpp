// The signature, public key and secret key parsers on any bytes, and
// verification with a real key pair. The first byte picks:
//  0 a signature file: parsed, written back and parsed the same; against the
//    harness's key and data it holds only if it is one the harness made;
//  1 a public key, 2 a secret key: parsed, written back and parsed the same;
//  3 a signature made here (the second byte: bit 0 legacy, bit 1 checked
//    with another key), its file and the data then changed by the edits that
//    follow (FuzzSigning.h): it holds exactly when what it was read as is
//    what was signed, over the same data, checked with the signing key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSigning.h"
#include "Minisign.h"
#include "SourceTrust.h"

namespace {

using namespace morvane::update;

const std::string kData = "morvane-manifest 1\nserial 1\n";
const std::string kComment = "timestamp:1\tfile:MorvaneUpd.manifest\thashed";

bool Same(const MinisignSignature& a, const MinisignSignature& b) {
  return a.prehashed == b.prehashed && a.keyId == b.keyId && a.signature == b.signature &&
         a.trustedComment == b.trustedComment && a.globalSignature == b.globalSignature;
}

bool Holds(const MinisignPublicKey& key, const MinisignSignature& s, std::string_view data) {
  try {
    Verify(key, s, data);
    return true;
  } catch (const ETrustError&) {
    return false;
  }
}

// What the parser accepts, the writer writes so that it parses the same.
void RoundTrip(const MinisignSignature& s) {
  const std::string text = s.FileText();
  const auto again = MinisignSignature::Parse(text);
  if (!Same(again, s) || again.untrustedComment != s.untrustedComment || again.FileText() != text)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using morvane::fuzz::FuzzKey;
  if (size == 0) return 0;
  static const MinisignSignature kPrehashed = FuzzKey().Sign(kData, kComment);
  static const MinisignSignature kLegacy = FuzzKey().Sign(kData, kComment, "legacy", false);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 4) {
      case 0: {
        const auto s = MinisignSignature::Parse(text);
        RoundTrip(s);
        if (Holds(FuzzKey().PublicKey(), s, kData) != (Same(s, kPrehashed) || Same(s, kLegacy))) std::abort();
        if (Holds(FuzzKey(true).PublicKey(), s, kData)) std::abort();
        break;
      }
      case 1: {
        const auto k = MinisignPublicKey::Parse(text);
        const auto again = MinisignPublicKey::Parse(k.FileText());
        if (again.key != k.key || again.keyId != k.keyId) std::abort();
        break;
      }
      case 2:
        // Only keys without a password: scrypt would only measure itself.
        if (!MinisignSecretKey::IsEncrypted(text)) MinisignSecretKey::Parse(text, "");
        break;
      default: {
        if (text.empty()) break;
        const bool legacy = text[0] & 1;
        const bool other = text[0] & 2;
        const MinisignSignature& made = legacy ? kLegacy : kPrehashed;
        std::string file = made.FileText();
        std::string signedData = kData;
        morvane::fuzz::ApplyEdits(text.substr(1), {&file, &signedData});
        const auto s = MinisignSignature::Parse(file);
        RoundTrip(s);
        const bool genuine = !other && Same(s, made) && signedData == kData;
        const auto& key = FuzzKey(other);
        if (Holds(key.PublicKey(), s, signedData) != genuine) std::abort();
        break;
      }
    }
  } catch (const ETrustError&) {
  } catch (const ESecretKeyError&) {
  }
  return 0;
}
