#include "UserFolders.h"

#include <cstdlib>

#include "WinePrefix.h"

namespace morvane {
namespace {

// $var, else ~/fallback; relative values are invalid by the XDG rules and
// are ignored.
std::string XdgDir(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  std::string dir = v ? v : "";
  if (dir.empty() || dir[0] != '/') dir = HomeDir() + "/" + fallback;
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

std::string DefaultWorkFolder() {
  return XdgDir("XDG_CACHE_HOME", ".cache") + "MorvaneUpd2/";
}

std::string DefaultDescriptorCacheFolder() {
  return XdgDir("XDG_CACHE_HOME", ".cache") + "MorvaneUpd2-descriptors/";
}

std::string DefaultStateFolder() {
  return XdgDir("XDG_STATE_HOME", ".local/state") + "MorvaneUpd2/";
}

std::string DefaultSettingsPlace() {
  return XdgDir("XDG_CONFIG_HOME", ".config") + "Morvane/MorvaneUpd.conf";
}

}  // namespace morvane
