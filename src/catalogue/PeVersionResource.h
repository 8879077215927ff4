#pragma once
// Reader of the version resource (RT_VERSION) of a Windows PE file, 32- or
// 64-bit, standing in for the Windows version API. Every offset and size
// taken from the file is checked; a damaged file gives "no version".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The VS_VERSIONINFO block of an image (resource type 16, name 1, its first
// language), as GetFileVersionInfo would copy it; nullopt when there is none.
std::optional<std::vector<std::uint8_t>> VersionResourceOfImage(std::span<const std::uint8_t> image);
// The same for a file on disk; reads only the parts it needs.
std::optional<std::vector<std::uint8_t>> GetFileVersionInfo(const std::filesystem::path& file);

struct VersionValue {
  std::span<const std::uint8_t> bytes;  // the value, clipped to its block
  bool text = false;                    // wType 1: UTF-16 text
};

// The value of a key path such as "\StringFileInfo\041504E2\ProductName";
// the parts are matched without regard to ASCII case.
std::optional<VersionValue> VerQueryValue(std::span<const std::uint8_t> versionInfo,
                                          std::string_view keyPath);

// First entry of "\VarFileInfo\Translation": language in the low word,
// code page in the high word.
std::optional<std::uint32_t> FirstTranslation(std::span<const std::uint8_t> versionInfo);

// A string value up to its first NUL, converted to Windows-1250.
std::optional<std::string> QueryStringValue(std::span<const std::uint8_t> versionInfo,
                                            std::string_view keyPath);

}  // namespace morvane
