#include <algorithm>
#include <filesystem>
#include <vector>

#include "AsciiCase.h"
#include "Cp1250.h"
#include "LocalPaths.h"
#include "WineNames.h"
#include "WinePrefix.h"

// TaRoN runs under Wine here: its Windows paths name folders of the prefix.
namespace morvane {
namespace {

// Stands for a character that Windows-1250 lacks: no file name holds a NUL.
constexpr char kNoCharacter = '\0';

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

std::string LocalPathFromWindows(std::string_view windowsPath) {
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
}

std::string ResolveProgramFile(const std::string& dir, const std::string& name) {
  return dir + ResolveWineName(dir, name);
}

}  // namespace morvane
