#include "SignedSource.h"

#include "SourceTrust.h"

namespace morvane::update {

SourceManifest VerifyManifest(const MinisignPublicKey& key, std::string_view manifestText,
                              std::string_view signatureText, std::optional<std::uint64_t> lastSerial,
                              std::chrono::system_clock::time_point now) {
  const MinisignSignature signature = MinisignSignature::Parse(signatureText);
  if (!signature.prehashed) {
    // Only the format is checked here; nothing parsed is used before the
    // signature holds.
    try {
      SourceManifest::Parse(manifestText);
    } catch (const ETrustError&) {
      throw ETrustError(TrustFault::BadSignature);
    }
  }
  Verify(key, signature, manifestText);
  SourceManifest manifest = SourceManifest::Parse(manifestText);
  if (lastSerial && manifest.serial < *lastSerial) throw ETrustError(TrustFault::OldSerial);
  // In whole seconds: the clock's own unit cannot hold every year a
  // manifest may name.
  if (manifest.expires && std::chrono::floor<std::chrono::seconds>(now) >= *manifest.expires)
    throw ETrustError(TrustFault::Expired);
  return manifest;
}

}  // namespace morvane::update
