#pragma once
// The subfolders that the directory chooser lists under a folder.

#include <string>
#include <vector>

namespace morvane {

// Names of the folders in `dir` (links to folders included, hidden ones
// left out), sorted without regard to case. False when `dir` cannot be read.
bool ReadSubdirectories(const std::string& dir, std::vector<std::string>& names);

}  // namespace morvane
