#include "LocalPaths.h"

#include "AsciiCase.h"
#include "Cp1250.h"
#include "NativePath.h"
#include "UserFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#ifndef MORVANE_DEFAULT_SOURCE_URL
#define MORVANE_DEFAULT_SOURCE_URL "http://updates.morvane.example/taron/"
#endif

namespace morvane {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string IncludeTrailingPathDelimiter(std::string dir) {
  if (!dir.empty() && dir.back() != kPathDelim) dir += kPathDelim;
  return dir;
}

bool IsWindowsPath(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && AsciiLower(path[0]) >= 'a' && AsciiLower(path[0]) <= 'z' &&
         (path.size() == 2 || path[2] == '\\' || path[2] == '/');
}

std::string LocalDirectory(const std::string& dir) {
  return IsWindowsPath(dir) ? LocalPathFromWindows(dir) : dir;
}

std::string SettingsFilePath() {
  std::string file = Env("MORVANE_UPD_SETTINGS");
  if (file.empty()) file = DefaultSettingsPlace();
  return file;
}

std::string WorkDir() {
  std::string dir = Env("MORVANE_UPD_WORKDIR");
  if (dir.empty()) dir = DefaultWorkFolder();
  return IncludeTrailingPathDelimiter(dir);
}

std::string DescriptorCacheDir() {
  return DefaultDescriptorCacheFolder();
}

bool WorkDirIsDedicated() {
  return Env("MORVANE_UPD_WORKDIR").empty();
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
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(PathFromUtf8(path), ec);
}

}  // namespace morvane
