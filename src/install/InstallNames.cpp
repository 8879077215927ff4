/*
 * Derives the names and captions an installation uses, as plain text work that touches no file.
 * Entry names are cut to a last component and then tested for use, while temporary names are made
 * and recognised from the same prefix, length and suffix, which must change together.
 */
#include "InstallNames.h"

#include <algorithm>
#include <random>

#include "AsciiCase.h"

namespace morvane {

std::string UpdatedCaption(std::string_view caption) {
  // With "abc.dll 1.0", found is 3 and p is 4, so eight characters stay: the name and the one
  // after it. Without ".dll", p is 0 and four stay.
  const std::size_t found = caption.find(".dll");
  const std::size_t p = found == std::string_view::npos ? 0 : found + 1;
  return std::string(caption.substr(0, std::min(caption.size(), p + 4))) + std::string(kUpdatedSuffix);
}

std::string EntryOutputName(std::string_view entryName) {
  std::string name(entryName);
  if (const std::size_t bs = name.rfind('\\'); bs != std::string::npos)
    name = StripChar('\\', std::string_view(name).substr(bs));
  // Runs after the backslash cut, so "a\b/c.dll" ends as "c.dll"; a trailing "/" leaves an empty
  // name, which IsWritableOutputName refuses.
  if (const std::size_t fs = name.rfind('/'); fs != std::string::npos) name.erase(0, fs + 1);
  return name;
}

bool IsWritableOutputName(std::string_view outputName) {
  return !outputName.empty() && outputName != "." && outputName != ".." &&
         outputName.find('\0') == std::string_view::npos;
}

// Short and independent of the target's name, so that a target name near
// the length limit still gets a temporary file.
std::string InstallerTempName() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name(kInstallerTempPrefix);
  for (std::size_t i = 0; i < kInstallerTempMiddle; ++i) name += kDigits[random() % 36];
  return name + std::string(kInstallerTempSuffix);
}

bool IsInstallerTempName(std::string_view name) {
  const std::size_t size = kInstallerTempPrefix.size() + kInstallerTempMiddle + kInstallerTempSuffix.size();
  // The length test comes first, as the substr offsets rely on it; the middle is not checked.
  return name.size() == size &&
         SameTextAscii(name.substr(0, kInstallerTempPrefix.size()), kInstallerTempPrefix) &&
         SameTextAscii(name.substr(size - kInstallerTempSuffix.size()), kInstallerTempSuffix);
}

}  // namespace morvane
