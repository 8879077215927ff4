#include "WineNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Cp1250.h"

namespace morvane {

bool IsSameWineName(std::string_view onDisk, std::string_view cp1250Name) {
  // Only names that Windows-1250 spells can be compared; the round trip
  // tells them apart, malformed UTF-8 included.
  const std::string spelled = Utf8ToCp1250(onDisk);
  if (spelled.size() != cp1250Name.size() || Cp1250ToUtf8(spelled) != onDisk) return false;
  for (std::size_t i = 0; i < spelled.size(); ++i)
    if (FoldCp1250(static_cast<unsigned char>(spelled[i])) !=
        FoldCp1250(static_cast<unsigned char>(cp1250Name[i])))
      return false;
  return true;
}

std::string ResolveWineNameAt(int dirFd, std::string_view cp1250Name) {
  std::string exact = Cp1250ToUtf8(cp1250Name);
  // The exact spelling wins whatever else is there.
  struct stat st {};
  if (exact.empty() || ::fstatat(dirFd, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;

  // A descriptor of its own: reading a folder moves the one it reads.
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return exact;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return exact;
  }
  std::string found;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !IsSameWineName(name, cp1250Name)) continue;
    if (found.empty() || name < found) found = name;
  }
  ::closedir(dir);
  return found.empty() ? exact : found;
}

std::string ResolveWineName(const std::string& dir, std::string_view cp1250Name) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Cp1250ToUtf8(cp1250Name);
  std::string name = ResolveWineNameAt(fd, cp1250Name);
  ::close(fd);
  return name;
}

}  // namespace morvane
