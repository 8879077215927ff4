/*
 * Writes a loaded package's entries into one folder under their bare names, in order, and reports
 * both naming and writing failures as EExtractError.
 */
#include "Extract.h"

#include <filesystem>

#include "AtomicFile.h"
#include "Cp1250.h"

namespace morvane::pack {

std::string OutputName(const std::string& entryName) {
  std::size_t cut = entryName.find_last_of("\\/:");
  std::string last = cut == std::string::npos ? entryName : entryName.substr(cut + 1);
  // Tested after the cut: "sub/" leaves an empty name and "a/.." leaves "..", so both are refused
  // before that entry is written.
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string::npos)
    throw EExtractError("Invalid entry name \"" + Cp1250ToUtf8(entryName) + "\"");
  return Cp1250ToUtf8(last);
}

void ExtractAll(const TNorvStreams& norv, const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  try {
    TTargetFolder folder(dir);
    const TNorvEntries& entries = norv.Entries();
    for (int i = 0; i < entries.Count(); ++i) {
      const TMemoryStream& data = entries.Stream(i);
      // A copy for inspection: the speed of the disk's cache is enough.
      folder.WriteFile(OutputName(entries[i]), data.Memory(), static_cast<std::size_t>(data.Size()), false);
    }
  } catch (const EInstallError& e) {
    throw EExtractError(e.what());
  }
}

}  // namespace morvane::pack
