#include "LocalPaths.h"

// Windows paths are this system's own, and its file system ignores the
// letter case of names.
namespace morvane {

std::string LocalPathFromWindows(std::string_view windowsPath) {
  return std::string(windowsPath);
}

std::string ResolveProgramFile(const std::string& dir, const std::string& name) {
  return dir + name;
}

}  // namespace morvane
