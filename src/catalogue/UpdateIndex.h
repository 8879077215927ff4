#pragma once
// The update index "MorvaneUpd.info": one entry per line of 8-bit text.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

inline constexpr const char* kUpdateIndexName = "MorvaneUpd.info";

// Lines end at CR, LF or CR LF; a NUL ends the text. A line end at the very
// end adds no entry, an empty line elsewhere is an empty entry. Nothing is
// trimmed; order and duplicates are kept.
std::vector<std::string> ParseUpdateIndex(std::string_view text);

// Reads a whole index file. Throws EFOpenError when it cannot be opened or
// read.
std::vector<std::string> LoadUpdateIndex(const std::filesystem::path& file);

}  // namespace morvane
