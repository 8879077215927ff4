#include "SourceKey.h"

#include <charconv>
#include <cstdlib>

#include "SettingsStore.h"

#ifndef MORVANE_SOURCE_PUBLIC_KEY
#define MORVANE_SOURCE_PUBLIC_KEY ""
#endif

namespace morvane::update {

std::string TrustedKeyText() {
  if (const char* key = std::getenv(kPublicKeyVariable); key && *key) return key;
  return MORVANE_SOURCE_PUBLIC_KEY;
}

std::optional<std::uint64_t> ReadAcceptedSerial(const std::string& settingsFile,
                                                const std::string& sourceUrl) {
  try {
    TSettingsStore store(settingsFile);
    if (!store.OpenKey(kAcceptedSerialsKey)) return std::nullopt;
    const std::string text = store.ReadString(sourceUrl);
    std::uint64_t serial = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), serial);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return serial;
  } catch (const ERegistryException&) {
    return std::nullopt;
  }
}

void WriteAcceptedSerial(const std::string& settingsFile, const std::string& sourceUrl,
                         std::uint64_t serial) {
  TSettingsStore store(settingsFile);
  store.CreateKey(kAcceptedSerialsKey);
  if (!store.OpenKey(kAcceptedSerialsKey))
    throw ERegistryException(std::string("Failed to create key ") + kAcceptedSerialsKey);
  store.WriteString(sourceUrl, std::to_string(serial));
}

}  // namespace morvane::update
