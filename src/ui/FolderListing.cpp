#include "FolderListing.h"

#include <algorithm>
#include <filesystem>

#include "AsciiCase.h"

namespace fs = std::filesystem;

namespace morvane {
namespace {

// Only ASCII letters fold, as everywhere else in the program: names may be
// Windows-1250 or UTF-8, whatever the locale. Other bytes compare unsigned.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
  if (SameTextAscii(a, b)) return a < b;  // equal but for case: a stable, total order
  const auto folded = [](char c) { return static_cast<unsigned char>(AsciiLower(c)); };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return folded(x) < folded(y); });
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
