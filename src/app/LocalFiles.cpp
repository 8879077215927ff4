#include "LocalFiles.h"

#include "AsciiCase.h"
#include "LocalPaths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace morvane {

bool MatchesMask(const std::string& name, const std::string& mask) {
  auto lower = [](char c) { return AsciiLower(c); };
  // Iterative matcher with one backtrack point per '*'.
  std::size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || lower(mask[m]) == lower(name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

void DeleteLocalFiles(const std::string& folder, const std::string& mask, const std::function<void()>& pump) {
  const std::string dir = IncludeTrailingPathDelimiter(folder);
  std::vector<std::string> paths;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && MatchesMask(name, mask)) paths.push_back(dir + name);
      if (pump) pump();
    }
    ::closedir(d);
  }
  for (const auto& path : paths) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    struct stat target {};
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) continue;
    // Read-only files are kept, as the platform this comes from refuses to
    // delete them.
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) continue;
    ::unlink(path.c_str());
  }
}

}  // namespace morvane
