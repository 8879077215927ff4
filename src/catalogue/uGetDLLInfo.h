#pragma once
// Local file probe: the version texts and the modification date of an
// installed file.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "LocaleFormat.h"

namespace morvane {

// Windows-1250 texts, empty until a value is found.
struct RecFileVerTypeInfoRec {
  std::string CompanyName;
  std::string LegalCopyright;
  std::string ProductName;
  std::string FileVersion;
};

// Fills the fields found in the string table of the first translation; a
// field not found keeps its value. True when at least one was found.
bool ReadVersionInfo(const std::filesystem::path& fileName, RecFileVerTypeInfoRec& rec);
// The same for an image already in memory.
bool ReadVersionInfoFromImage(std::span<const std::uint8_t> image, RecFileVerTypeInfoRec& rec);

// versionText := FileVersion (empty when not found); dateText := the file's
// modification time as "yyyy" S "mm" S "dd hh" T "nn". When the file has no
// date (missing, a folder) dateText keeps its value. Never throws.
void GetLocalFileInfo(const std::filesystem::path& fileName, std::string& versionText, std::string& dateText,
                      const LocaleSeparators& seps);
void GetLocalFileInfo(const std::filesystem::path& fileName, std::string& versionText, std::string& dateText);

}  // namespace morvane
