#pragma once
// The update index "MorvaneUpd.info": one entry per line of 8-bit text.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

inline constexpr const char* kUpdateIndexName = "MorvaneUpd.info";

// More entries than a product ever has; the list refuses a longer index so
// that a hostile one cannot make it grow without bound.
inline constexpr std::size_t kMaxIndexEntries = 200000;

// Lines end at CR, LF or CR LF; a NUL ends the text. A line end at the very
// end adds no entry, an empty line elsewhere is an empty entry. Nothing is
// trimmed; order and duplicates are kept. More than `maxEntries` entries
// raise EIndexTooLong before they are stored.
std::vector<std::string> ParseUpdateIndex(std::string_view text,
                                          std::size_t maxEntries = std::numeric_limits<std::size_t>::max());

// Reads a whole index file. Throws EFOpenError when it cannot be opened or
// read, EIndexTooLong (CatalogueErrors.h) as ParseUpdateIndex.
std::vector<std::string> LoadUpdateIndex(const std::filesystem::path& file,
                                         std::size_t maxEntries = std::numeric_limits<std::size_t>::max());

}  // namespace morvane
