#pragma once
// What the catalogue asks the file system, one implementation per platform.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The last write time of a file, in whole seconds; nullopt for a folder or
// a file that cannot be examined.
std::optional<std::time_t> LastWriteTime(const std::filesystem::path& file);

bool IsRegularFile(const std::filesystem::path& file);

// The name (UTF-8) under which the folder `dir` (UTF-8) holds the file that
// TaRoN opens for the Windows-1250 index entry `cp1250Entry`.
std::string InstalledSpelling(const std::string& dir, std::string_view cp1250Entry);

}  // namespace morvane
