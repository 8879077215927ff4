#include "CatalogueNames.h"

#include "Cp1250.h"

namespace morvane {

std::string Stem(std::string_view entry) {
  const auto dot = entry.find('.');
  return dot == std::string_view::npos ? std::string() : std::string(entry.substr(0, dot + 1));
}

std::string DescriptorName(std::string_view entry) {
  return Stem(entry) + "info";
}

std::string PackageName(std::string_view entry) {
  return Stem(entry) + "trn";
}

std::string DatedFileName(std::string_view programDir, std::string_view packageName) {
  return std::string(programDir) + Stem(packageName) + "dll";
}

bool IsBareName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

std::filesystem::path LocalPath(std::string_view cp1250Name) {
  return std::filesystem::path(Cp1250ToUtf8(cp1250Name));
}

}  // namespace morvane
