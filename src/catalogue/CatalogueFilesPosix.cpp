#include "CatalogueFiles.h"

#include <sys/stat.h>

#include "WineNames.h"

namespace morvane {

std::optional<std::time_t> LastWriteTime(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return st.st_mtim.tv_sec;
}

bool IsRegularFile(const std::filesystem::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string InstalledSpelling(const std::string& dir, std::string_view cp1250Entry) {
  // The spelling Wine would open for the entry.
  return ResolveWineName(dir, cp1250Entry);
}

}  // namespace morvane
