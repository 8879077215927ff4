// The signature, public key and secret key parsers on any bytes. The first
// byte picks the parser; a parsed signature is also checked against a fixed
// key, which must refuse it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Minisign.h"
#include "SourceTrust.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvane::update;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 3) {
      case 0: {
        const auto s = MinisignSignature::Parse(text);
        if (MinisignSignature::Parse(s.FileText()).trustedComment != s.trustedComment) std::abort();
        MinisignPublicKey key;
        key.keyId = s.keyId;
        try {
          Verify(key, s, "data");
          std::abort();  // an all-zero key verifies nothing
        } catch (const ETrustError&) {
        }
        break;
      }
      case 1: {
        const auto k = MinisignPublicKey::Parse(text);
        if (MinisignPublicKey::Parse(k.FileText()).key != k.key) std::abort();
        break;
      }
      default:
        // Only keys without a password: scrypt would only measure itself.
        if (!MinisignSecretKey::IsEncrypted(text)) MinisignSecretKey::Parse(text, "");
        break;
    }
  } catch (const ETrustError&) {
  } catch (const ESecretKeyError&) {
  }
  return 0;
}
