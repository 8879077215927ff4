#pragma once
// The key that update sources are verified with, and the greatest serial
// accepted under it (kept in the settings file, so that a source cannot go
// back to older files unnoticed, under whatever address it is reached).

#include <cstdint>
#include <optional>
#include <string>

#include "Minisign.h"

namespace morvane::update {

inline constexpr const char* kPublicKeyVariable = "MORVANE_UPD_PUBLIC_KEY";
// Value names are key ids as minisign shows them.
inline constexpr const char* kKeySerialsKey = "Software\\Morvane\\MorvaneUpd\\KeySerials";
// Earlier versions kept the serial per source address; such an entry is
// still read.
inline constexpr const char* kAcceptedSerialsKey = "Software\\Morvane\\MorvaneUpd\\SourceSerials";

// The base64 line of the trusted minisign public key: $MORVANE_UPD_PUBLIC_KEY
// when set and not empty, else the one built in; empty: sources are used
// unverified.
std::string TrustedKeyText();

// The greatest serial accepted under the key `keyId`, or from before serials
// were kept per key, at `sourceUrl`; none when nothing was. Throws
// ERegistryException when the store cannot be read or such an entry is not a
// serial: the floor is then unknown.
std::optional<std::uint64_t> ReadAcceptedSerial(const std::string& settingsFile, const MinisignKeyId& keyId,
                                                const std::string& sourceUrl);
// Throws ERegistryException.
void WriteAcceptedSerial(const std::string& settingsFile, const MinisignKeyId& keyId, std::uint64_t serial);

}  // namespace morvane::update
