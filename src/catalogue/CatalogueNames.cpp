#include "CatalogueNames.h"

#include <algorithm>

#include "Cp1250.h"
#include "NativePath.h"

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

bool FitsFileName(std::string_view cp1250Name) {
  std::size_t bytes = 0;
  for (const char c : cp1250Name) {
    const char32_t u = Cp1250ToUnicode(static_cast<unsigned char>(c));
    bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
  }
  return bytes <= kMaxFileNameBytes;
}

bool HasOnlyCp1250Characters(std::string_view cp1250Name) {
  return std::none_of(cp1250Name.begin(), cp1250Name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98;
  });
}

bool IsBareName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos && HasOnlyCp1250Characters(name) &&
         FitsFileName(name);
}

bool IsSafeEntry(std::string_view entry) {
  if (entry == "." || entry == "..") return false;
  if (entry.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  // The descriptor name is the longer of the two derived names.
  return HasOnlyCp1250Characters(entry) && FitsFileName(entry) && FitsFileName(DescriptorName(entry));
}

std::filesystem::path LocalPath(std::string_view cp1250Name) {
  return PathFromUtf8(Cp1250ToUtf8(cp1250Name));
}

}  // namespace morvane
