#pragma once
// Names derived from an entry of the update index. Entries and the names made
// from them are Windows-1250 texts, as the update source sends them.

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// The entry up to and including its first "."; empty when it has none.
std::string Stem(std::string_view entry);
// Stem + "info": the file descriptor of the entry.
std::string DescriptorName(std::string_view entry);
// Stem + "trn": the update package of the entry.
std::string PackageName(std::string_view entry);
// ProgramDir + stem of the package name + "dll": the file that receives the
// server date after the package is installed.
std::string DatedFileName(std::string_view programDir, std::string_view packageName);

// True for a name without a folder part ("/" or "\\"), and not "", "." or
// "..": only such names may address a working file, so that an index entry
// cannot make the transfer write outside the working folder.
bool IsBareName(std::string_view name);

// A Windows-1250 name as a path of this file system (UTF-8).
std::filesystem::path LocalPath(std::string_view cp1250Name);

}  // namespace morvane
