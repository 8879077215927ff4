#pragma once
// The one check an updater makes before it uses anything of a signed
// source: the signature of the manifest, then the manifest, then its serial.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Minisign.h"
#include "SourceManifest.h"

namespace morvane::update {

// The manifest, once the signature by `key` holds over its exact bytes, its
// serial is not below `lastSerial`, the greatest one accepted under this key
// before (the same serial again is a source that has not changed), and it
// has not expired at `now`. A legacy signature (over the text itself, not
// its hash) is taken only over a text that parses as a manifest: else a
// prehashed signature relabelled as legacy would hold over the 64 bytes of
// the hash. Throws ETrustError: SignatureDamaged, WrongKey, BadSignature,
// ManifestDamaged, OldSerial, Expired.
SourceManifest VerifyManifest(const MinisignPublicKey& key, std::string_view manifestText,
                              std::string_view signatureText, std::optional<std::uint64_t> lastSerial,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace morvane::update
