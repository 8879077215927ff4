#pragma once
// The file descriptor (stem + "info"): one 768-byte record of three
// length-prefixed 8-bit texts of 256 bytes each.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "LocaleFormat.h"

namespace morvane {

inline constexpr std::size_t kDescriptorRecordSize = 768;

struct DescriptorRecord {
  std::string FirstText;
  std::string VersionText;
  std::string DateText;  // as stored, all of its characters
};

// The first record of the bytes; nullopt when they hold less than one.
std::optional<DescriptorRecord> ParseDescriptorRecord(std::span<const std::uint8_t> bytes);

// The first record of a descriptor file. Throws EInOutError when the file
// cannot be opened or holds less than one record.
DescriptorRecord LoadDescriptorRecord(const std::filesystem::path& file);

// Positions 1-4, S, 6-7, S, 9-10, a blank, 11-16 of a descriptor's date
// field; pieces beyond its end are empty. Characters 17 on are ignored.
std::string AssembleDateText(std::string_view dateField, char dateSeparator);

// Reads the descriptor of `entry` (a Windows-1250 index entry) from `dir`.
// Returns 0 and sets both outputs, or -1 leaving them as they were.
int ReadDescriptor(const std::filesystem::path& dir, std::string_view entry, std::string& VersionText,
                   std::string& DateText, const LocaleSeparators& seps);
// The same with the locale's separators. The working folder is always named:
// the current directory moves while the user browses for a folder.
int ReadDescriptor(const std::filesystem::path& dir, std::string_view entry, std::string& VersionText,
                   std::string& DateText);

}  // namespace morvane
