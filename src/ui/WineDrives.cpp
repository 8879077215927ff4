#include "WineDrives.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace morvane {
namespace {

bool IsDriveName(const std::string& name) {
  return name.size() == 2 && name[1] == ':' && name[0] >= 'a' && name[0] <= 'z';
}

bool IsUnder(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

}  // namespace

std::string NormalisedDirectory(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::path(path);
  if (!p.is_absolute()) p = fs::absolute(p, ec);
  std::string out = p.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::vector<TDrive> ListDrives(const std::string& winePrefix) {
  std::vector<TDrive> drives;
  const fs::path devices = fs::path(winePrefix) / "dosdevices";
  std::error_code ec;
  for (fs::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsDriveName(name)) continue;
    std::error_code linkEc;
    fs::path target = fs::canonical(it->path(), linkEc);
    if (linkEc) {
      // Dangling or unreadable: keep where it points so that the choice fails visibly.
      target = fs::read_symlink(it->path(), linkEc);
      if (linkEc) target = it->path();
      if (target.is_relative()) target = devices / target;
    }
    drives.push_back({name, NormalisedDirectory(target.string())});
  }
  std::sort(drives.begin(), drives.end(), [](const TDrive& a, const TDrive& b) { return a.Name < b.Name; });
  drives.push_back({"/", "/"});
  return drives;
}

std::string DefaultChooserLocation(const std::string& winePrefix, const std::string& home) {
  std::error_code ec;
  const fs::path driveC = fs::path(winePrefix) / "drive_c";
  if (!winePrefix.empty() && fs::is_directory(driveC, ec)) return NormalisedDirectory(driveC.string());
  return NormalisedDirectory(home.empty() ? "/" : home);
}

int DriveOfPath(const std::vector<TDrive>& drives, const std::string& path) {
  int best = -1;
  for (int i = 0; i < static_cast<int>(drives.size()); ++i) {
    if (!IsUnder(path, drives[i].Folder)) continue;
    if (best < 0 || drives[i].Folder.size() > drives[best].Folder.size()) best = i;
  }
  return best;
}

}  // namespace morvane
