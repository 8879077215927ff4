#include "WinePrefix.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

namespace morvane {

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
  return {};
}

std::string WinePrefix() {
  const char* env = std::getenv("WINEPREFIX");
  std::string prefix = env && *env ? std::string(env) : HomeDir() + "/.wine";
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

}  // namespace morvane
