#pragma once
// The one check an updater makes before it uses anything of a signed
// source: the signature of the manifest, then the manifest, then its serial.

#include <cstdint>
#include <optional>
#include <string_view>

#include "Minisign.h"
#include "SourceManifest.h"

namespace morvane::update {

// The manifest, once the signature by `key` holds over its exact bytes and
// its serial is not below `lastSerial`, the greatest one accepted from this
// source before (the same serial again is a source that has not changed).
// Throws ETrustError: SignatureDamaged, WrongKey, BadSignature,
// ManifestDamaged, OldSerial.
SourceManifest VerifyManifest(const MinisignPublicKey& key, std::string_view manifestText,
                              std::string_view signatureText, std::optional<std::uint64_t> lastSerial);

}  // namespace morvane::update
