#pragma once
// Names derived from an entry of the update index. Entries and the names made
// from them are Windows-1250 texts, as the update source sends them.

#include <cstddef>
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

// The longest name a file can have here: bytes of its UTF-8 form on disk.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// True when the name is short enough to be a file of its own, counted as it
// lands on disk (UTF-8), not in Windows-1250 characters.
bool FitsFileName(std::string_view cp1250Name);

// False when the name holds a byte to which Windows-1250 gives no character
// (0x81, 0x83, 0x88, 0x90, 0x98): other programs drop or replace such bytes,
// so two different entries could end up naming one file.
bool HasOnlyCp1250Characters(std::string_view cp1250Name);

// True for a name without a folder part ("/" or "\\"), not "", "." or "..",
// made only of Windows-1250 characters and short enough to be a file: only
// such names may address a working file, so that an index entry cannot make
// the transfer write outside the working folder.
bool IsBareName(std::string_view name);

// An index entry that may name a working file and an installed file: no
// folder part ("/" or "\\"), no drive or stream (":"), no NUL, not "." or
// "..", only Windows-1250 characters, and short enough that the entry and
// its descriptor and package names each fit a file name. The empty entry
// passes: its descriptor is "info" and its installed file is the
// installation folder itself, which is no file.
bool IsSafeEntry(std::string_view entry);

// A Windows-1250 name as a path of this file system (UTF-8).
std::filesystem::path LocalPath(std::string_view cp1250Name);

}  // namespace morvane
