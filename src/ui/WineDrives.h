#pragma once
// The drives that the directory chooser offers on a system without drive
// letters: the drives of the Wine prefix (its dosdevices links) and the file
// system root. Plain C++ so that it can be tested without windows.

#include <string>
#include <vector>

namespace morvane {

struct TDrive {
  std::string Name;    // "c:", or "/" for the file system root
  std::string Folder;  // absolute, normalised, no trailing slash except "/"
};

// The letters in <prefix>/dosdevices ("a:" ... "z:"; device entries such as
// "c::" or "com1" are skipped), sorted, each with the folder its link points
// to (a dangling link keeps its target so that choosing it can fail), then
// "/". Never fails: a missing prefix just gives "/".
std::vector<TDrive> ListDrives(const std::string& winePrefix);

// The fixed place that stands in for drive C: <prefix>/drive_c when it is a
// directory, else `home`.
std::string DefaultChooserLocation(const std::string& winePrefix, const std::string& home);

// Index of the drive whose folder holds `path` (the longest match; "/" holds
// every absolute path), or -1.
int DriveOfPath(const std::vector<TDrive>& drives, const std::string& path);

// `path` made absolute and lexically normalised, without a trailing slash
// except for "/".
std::string NormalisedDirectory(const std::string& path);

}  // namespace morvane
