#include "LocalPaths.h"

#include "AsciiCase.h"
#include "Cp1250.h"
#include "WineNames.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "SystemCalls.h"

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

// Stands for a character that Windows-1250 lacks: no file name holds a NUL.
constexpr char kNoCharacter = '\0';

}  // namespace

std::string IncludeTrailingPathDelimiter(std::string dir) {
  if (!dir.empty() && dir.back() != kPathDelim) dir += kPathDelim;
  return dir;
}

#ifndef _WIN32
namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The spelling of `name` (UTF-8) inside `dir` as Wine finds it; a name with
// a character that Windows-1250 lacks matches only itself.
std::string SpellingOnDisk(const std::string& dir, const std::string& name) {
  if (name == "." || name == "..") return name;
  const std::string cp1250 = Utf8ToCp1250(name, kNoCharacter);
  if (cp1250.find(kNoCharacter) != std::string::npos) return name;
  return ResolveWineName(dir, cp1250);
}

// The folder of a drive letter: where its dosdevices link points.
std::string DriveFolder(char letter) {
  const std::string prefix = WinePrefix();
  const std::filesystem::path link = prefix + "/dosdevices/" + letter + ":";
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink(link, ec);
  if (ec) {
    if (std::filesystem::is_directory(link, ec)) return link.string();
    return prefix + "/drive_" + letter;
  }
  if (target.is_relative()) target = link.parent_path() / target;
  std::string folder = target.lexically_normal().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace
#endif

bool IsWindowsPath(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && AsciiLower(path[0]) >= 'a' && AsciiLower(path[0]) <= 'z' &&
         (path.size() == 2 || path[2] == '\\' || path[2] == '/');
}

std::string LocalPathFromWindows(std::string_view windowsPath) {
#ifdef _WIN32
  return std::string(windowsPath);
#else
  std::string out;
  if (!IsWindowsPath(windowsPath)) {
    for (char c : windowsPath) out += c == '\\' ? '/' : c;
    return out;
  }
  // The names under the drive, with "." and ".." settled as Windows does:
  // nothing climbs above the drive's root.
  std::vector<std::string> names;
  std::string_view rest = windowsPath.substr(2);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string name(rest.substr(0, end));
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  out = DriveFolder(AsciiLower(windowsPath[0]));
  for (const std::string& name : names) {
    if (out.back() != '/') out += '/';
    out += SpellingOnDisk(out, name);
  }
  if (IsSeparator(windowsPath.back()) && out.back() != '/') out += '/';
  return out;
#endif
}

std::string LocalDirectory(const std::string& dir) {
  return IsWindowsPath(dir) ? LocalPathFromWindows(dir) : dir;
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

std::string DescriptorCacheDir() {
  return XdgDir("XDG_CACHE_HOME", ".cache") + "/MorvaneUpd2-descriptors/";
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
  sys::FileStat st{};
  return !path.empty() && sys::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace morvane
