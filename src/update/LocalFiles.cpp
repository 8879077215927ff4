#include "LocalFiles.h"

#include "AsciiCase.h"
#include "LocalPaths.h"

#include <unistd.h>
#include <string_view>
#include <vector>

#include "SystemCalls.h"

namespace morvane {

bool MatchesMask(const std::string& name, const std::string& mask) {
  // Iterative matcher with one backtrack point per '*'.
  std::size_t n = 0, m = 0, starM = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || AsciiLower(mask[m]) == AsciiLower(name[n]))) {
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

namespace {

// Collects the entries of `folder` that `wanted` accepts, then deletes those
// that are files.
void DeleteMatching(const std::string& folder, const std::function<bool(const std::string&)>& wanted,
                    const std::function<void()>& pump) {
  const std::string dir = IncludeTrailingPathDelimiter(folder);
  std::vector<std::string> paths;
  if (sys::Dir* d = sys::opendir(dir.c_str())) {
    while (const sys::DirEntry* e = sys::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && wanted(name)) paths.push_back(dir + name);
      if (pump) pump();
    }
    sys::closedir(d);
  }
  for (const auto& path : paths) {
    sys::FileStat st{};
    if (sys::QuickFstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
      continue;
    sys::FileStat target{};
    if (S_ISLNK(st.st_mode) && sys::QuickFstatat(AT_FDCWD, path.c_str(), &target, 0) == 0 &&
        S_ISDIR(target.st_mode))
      continue;
    // Read-only files are kept, as the platform this comes from refuses to
    // delete them.
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) continue;
    sys::unlink(path.c_str());
  }
}

bool HoldsNothing(const std::string& folder) {
  sys::Dir* d = sys::opendir(folder.c_str());
  if (!d) return false;
  bool empty = true;
  while (const sys::DirEntry* e = sys::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  sys::closedir(d);
  return empty;
}

}  // namespace

void DeleteLocalFiles(const std::string& folder, const std::string& mask, const std::function<void()>& pump) {
  DeleteMatching(
      folder, [&](const std::string& name) { return MatchesMask(name, mask); }, pump);
}

bool ClaimWorkDir(const std::string& folder, bool dedicated) {
  const std::string mark = IncludeTrailingPathDelimiter(folder) + kWorkDirMark;
  if (FileExists(mark)) return true;
  if (!dedicated && !HoldsNothing(folder)) return false;
  const int fd = sys::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  static constexpr char kText[] =
      "Working folder of MorvaneUpd2: every file in it is deleted at start and on exit.\n";
  const bool written = sys::write(fd, kText, sizeof kText - 1) == static_cast<ssize_t>(sizeof kText - 1);
  sys::close(fd);
  return written;
}

bool IsWorkFileName(const std::string& name) {
  for (const char* suffix : {"info", "trn"}) {
    const std::size_t n = std::char_traits<char>::length(suffix);
    if (name.size() >= n && SameTextAscii(std::string_view(name).substr(name.size() - n), suffix) &&
        (name.size() == n || name[name.size() - n - 1] == '.'))
      return true;
  }
  return false;
}

void DeleteWorkFiles(const std::string& folder, const std::function<void()>& pump) {
  const bool own = FileExists(IncludeTrailingPathDelimiter(folder) + kWorkDirMark);
  DeleteMatching(
      folder, [&](const std::string& name) { return name != kWorkDirMark && (own || IsWorkFileName(name)); },
      pump);
}

}  // namespace morvane
