/*
 * Chooses the public key text that sources are verified with and keeps accepted serials in the
 * settings store. Reading looks under the key id and under the source address and takes the
 * greater serial. Writing touches only the key id entry, so an entry under an address stays and
 * goes on counting.
 */
#include "SourceKey.h"

#include <algorithm>
#include <cstdlib>

#include "SettingsStore.h"
#include "TextParse.h"

#ifndef MORVANE_SOURCE_PUBLIC_KEY
#define MORVANE_SOURCE_PUBLIC_KEY ""
#endif

namespace morvane::update {

namespace {

// The serial stored as `name` under `keyPath`; none when there is none.
std::optional<std::uint64_t> ReadSerial(TSettingsStore& store, const char* keyPath, const std::string& name) {
  if (!store.OpenKeyReadOnly(keyPath)) return std::nullopt;
  const std::string text = store.ReadString(name);
  if (text.empty()) return std::nullopt;
  const auto serial = ParseNumber<std::uint64_t>(text);
  // Text that is no number raises instead of counting as none, which would drop the floor.
  if (!serial) throw ERegistryException("Invalid data for '" + name + "'");
  return serial;
}

}  // namespace

std::string TrustedKeyText() {
  if (const char* key = std::getenv(kPublicKeyVariable); key && *key) return key;
  return MORVANE_SOURCE_PUBLIC_KEY;
}

std::optional<std::uint64_t> ReadAcceptedSerial(const std::string& settingsFile, const MinisignKeyId& keyId,
                                                const std::string& sourceUrl) {
  TSettingsStore store(settingsFile);
  const auto own = ReadSerial(store, kKeySerialsKey, KeyIdText(keyId));
  const auto old = ReadSerial(store, kAcceptedSerialsKey, sourceUrl);
  // With 20 under the key and 30 under the address, the floor is 30.
  if (own && old) return std::max(*own, *old);
  return own ? own : old;
}

// Overwrites without comparing, so the caller must check the serial against ReadAcceptedSerial
// first.
void WriteAcceptedSerial(const std::string& settingsFile, const MinisignKeyId& keyId, std::uint64_t serial) {
  TSettingsStore store(settingsFile);
  store.CreateKey(kKeySerialsKey);
  if (!store.OpenKey(kKeySerialsKey))
    throw ERegistryException(std::string("Failed to create key ") + kKeySerialsKey);
  store.WriteString(KeyIdText(keyId), std::to_string(serial));
}

}  // namespace morvane::update
