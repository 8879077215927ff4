#include "CatalogueFiles.h"

#include <windows.h>

#include "Cp1250.h"

namespace morvane {
namespace {

std::optional<WIN32_FILE_ATTRIBUTE_DATA> Attributes(const std::filesystem::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return data;
}

}  // namespace

std::optional<std::time_t> LastWriteTime(const std::filesystem::path& file) {
  const auto data = Attributes(file);
  if (!data || (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  // 100-ns ticks since 1601-01-01, taken down to whole seconds since 1970.
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  const std::int64_t ticks = (static_cast<std::int64_t>(data->ftLastWriteTime.dwHighDateTime) << 32) |
                             data->ftLastWriteTime.dwLowDateTime;
  return static_cast<std::time_t>(ticks / kTicksPerSecond - kSecondsFrom1601To1970);
}

bool IsRegularFile(const std::filesystem::path& file) {
  const auto data = Attributes(file);
  return data && (data->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::string InstalledSpelling(const std::string&, std::string_view cp1250Entry) {
  // The file system itself ignores the case of letters.
  return Cp1250ToUtf8(cp1250Entry);
}

}  // namespace morvane
