#include "SignedSource.h"

#include "SourceTrust.h"

namespace morvane::update {

SourceManifest VerifyManifest(const MinisignPublicKey& key, std::string_view manifestText,
                              std::string_view signatureText, std::optional<std::uint64_t> lastSerial) {
  // Nothing of the manifest is read before its signature holds.
  Verify(key, MinisignSignature::Parse(signatureText), manifestText);
  SourceManifest manifest = SourceManifest::Parse(manifestText);
  if (lastSerial && manifest.serial < *lastSerial) throw ETrustError(TrustFault::OldSerial);
  return manifest;
}

}  // namespace morvane::update
