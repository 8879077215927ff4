#pragma once
// Where the updater keeps its own files for the user who runs it. Each ends
// with a path delimiter; one implementation per platform.

#include <string>

namespace morvane {

// The working folder, emptied by every run.
std::string DefaultWorkFolder();
// Descriptors of signed sources kept between runs.
std::string DefaultDescriptorCacheFolder();
// Undo backups and run locks: "undo/" and "locks/" below this one.
std::string DefaultStateFolder();
// The settings as the user would look for them: a file on Linux, the
// registry key on Windows.
std::string DefaultSettingsPlace();

}  // namespace morvane
