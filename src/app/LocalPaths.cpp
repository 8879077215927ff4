#include "LocalPaths.h"

#include "AsciiCase.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#ifndef MORVANE_DEFAULT_SOURCE_URL
#define MORVANE_DEFAULT_SOURCE_URL "http://updates.morvane.example/taron/"
#endif

namespace morvane {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string XdgDir(const char* var, const char* fallback) {
  std::string dir = Env(var);
  // Relative values are invalid by the XDG rules and are ignored.
  if (dir.empty() || dir[0] != '/') dir = HomeDir() + "/" + fallback;
  return dir;
}

}  // namespace

std::string IncludeTrailingPathDelimiter(std::string dir) {
  if (!dir.empty() && dir.back() != kPathDelim) dir += kPathDelim;
  return dir;
}

std::string LocalPathFromWindows(std::string_view windowsPath) {
#ifdef _WIN32
  return std::string(windowsPath);
#else
  const std::string prefix = WinePrefix();
  std::string out;
  std::string_view rest = windowsPath;
  if (rest.size() >= 2 && rest[1] == ':') {
    const char drive = AsciiLower(rest[0]);
    out = prefix + "/drive_" + drive;
    rest.remove_prefix(2);
  }
  for (char c : rest) out += c == '\\' ? '/' : c;
  return out;
#endif
}

std::string SettingsFilePath() {
  std::string file = Env("MORVANE_UPD_SETTINGS");
  if (file.empty()) file = XdgDir("XDG_CONFIG_HOME", ".config") + "/Morvane/MorvaneUpd.conf";
  return file;
}

std::string WorkDir() {
  std::string dir = Env("MORVANE_UPD_WORKDIR");
  if (dir.empty()) dir = XdgDir("XDG_CACHE_HOME", ".cache") + "/MorvaneUpd2";
  return IncludeTrailingPathDelimiter(dir);
}

std::string EnsureWorkDir() {
  const std::string dir = WorkDir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "Cannot create folder \"" + dir + "\". " + ec.message();
  return {};
}

std::string DefaultSourceUrl() {
  std::string url = Env("MORVANE_UPD_SOURCE");
  if (url.empty()) url = MORVANE_DEFAULT_SOURCE_URL;
  if (url.back() != '/') url += '/';
  return url;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace morvane
