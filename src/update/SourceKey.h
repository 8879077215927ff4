#pragma once
// The key that update sources are verified with, and the serial last
// accepted from each source (kept in the settings file, so that a source
// cannot go back to older files unnoticed).

#include <cstdint>
#include <optional>
#include <string>

namespace morvane::update {

inline constexpr const char* kPublicKeyVariable = "MORVANE_UPD_PUBLIC_KEY";
inline constexpr const char* kAcceptedSerialsKey = "Software\\Morvane\\MorvaneUpd\\SourceSerials";

// The base64 line of the trusted minisign public key: $MORVANE_UPD_PUBLIC_KEY
// when set and not empty, else the one built in; empty: sources are used
// unverified.
std::string TrustedKeyText();

// The greatest serial accepted from the source at `sourceUrl`; none when
// nothing was accepted (or the store cannot say).
std::optional<std::uint64_t> ReadAcceptedSerial(const std::string& settingsFile,
                                                const std::string& sourceUrl);
// Throws ERegistryException.
void WriteAcceptedSerial(const std::string& settingsFile, const std::string& sourceUrl, std::uint64_t serial);

}  // namespace morvane::update
