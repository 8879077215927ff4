#pragma once
// Names the installer derives from a list row and from a package entry.
// Texts are Windows-1250, one byte a character, as the update source sends
// them; searches are case-sensitive.

#include <string>
#include <string_view>

#include "TextParse.h"

namespace morvane {

inline constexpr std::string_view kUpdatedSuffix = " - zaktualizowano";

// The caption of a row after its package was installed: the first p + 4
// characters, p being the 1-based position of the first ".dll" (0 when there
// is none), then " - zaktualizowano".
std::string UpdatedCaption(std::string_view caption);

// The file an entry is written to: the last component of its name, where
// "\" and "/" both separate components.
std::string EntryOutputName(std::string_view entryName);

// False for an output name that cannot address a file of its own in the
// installation directory: empty, "." or "..", or holding a NUL.
bool IsWritableOutputName(std::string_view outputName);

// The installer's temporary files: this prefix, 10 characters, this suffix.
inline constexpr std::string_view kInstallerTempPrefix = ".morvane-upd-";
inline constexpr std::string_view kInstallerTempSuffix = ".tmp";
inline constexpr std::size_t kInstallerTempMiddle = 10;

// A fresh name of that form, random in the middle. Every temporary file put
// into the program directory (installing or undoing) is named so, which is
// what lets the clean-up below find what a killed run left.
std::string InstallerTempName();

// True for a file name (as the file system holds it, UTF-8) of the form of
// the installer's temporary files, letters in any case, as Wine sees them:
// the installer deletes such files as its leftovers, so no product file may
// bear such a name.
bool IsInstallerTempName(std::string_view name);

}  // namespace morvane
