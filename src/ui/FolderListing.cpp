#include "FolderListing.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace morvane {
namespace {

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  const auto lower = [](unsigned char c) { return std::tolower(c); };
  const bool less =
      std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                   [&](unsigned char x, unsigned char y) { return lower(x) < lower(y); });
  if (less) return true;
  const bool greater =
      std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                   [&](unsigned char x, unsigned char y) { return lower(x) < lower(y); });
  return !greater && a < b;  // equal but for case: a stable, total order
}

}  // namespace

bool ReadSubdirectories(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeEc;
    if (name.empty() || name[0] == '.' || !it->is_directory(typeEc)) continue;
    names.push_back(name);
  }
  if (ec) return false;
  std::sort(names.begin(), names.end(), LessIgnoringCase);
  return true;
}

}  // namespace morvane
