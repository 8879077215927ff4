#pragma once
// The Windows version API, to hold our own reader against. Kept apart from
// the reader's header: <windows.h> renames GetFileVersionInfo and
// VerQueryValue to their wide forms.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane::test {

// The version data as GetFileVersionInfoW copies it; nullopt when the file
// has none.
std::optional<std::vector<std::uint8_t>> SystemVersionInfo(const std::filesystem::path& file);

// VerQueryValueW on that data: a string value in UTF-8, or the first
// translation entry.
std::optional<std::string> SystemStringValue(std::vector<std::uint8_t> info, const std::string& keyPath);
std::optional<std::uint32_t> SystemFirstTranslation(std::vector<std::uint8_t> info);

}  // namespace morvane::test
