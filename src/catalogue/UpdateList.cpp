#include "UpdateList.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "CatalogueErrors.h"
#include "CatalogueFiles.h"
#include "CatalogueNames.h"
#include "Descriptor.h"
#include "NativePath.h"
#include "UpdateIndex.h"
#include "uGetDLLInfo.h"

namespace morvane {
namespace {

bool Decide(const UpdateListPlace& place, const TServerSide& server, std::string_view localVersion,
            std::string_view localDate) {
  const TDateTime serverTime = ReadDateText(server.dateText, place.seps);
  const TDateTime localTime = ReadDateText(localDate, place.seps);
  if (localTime < serverTime) return true;
  return VersionTextIsGreater(server.versionText, localVersion);
}

}  // namespace

std::string RowText(std::string_view version, std::string_view date) {
  std::string text = "Wer.:";
  text.append(version).append("; Data: ").append(date);
  return text;
}

std::string PlaceholderRowText() {
  return RowText(kPlaceholder, kPlaceholder);
}

bool VersionTextIsGreater(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

std::optional<std::filesystem::path> InstalledFile(const UpdateListPlace& place, std::string_view entry) {
  // An unknown folder must not turn into the current directory.
  if (place.programDir.empty() || !IsSafeEntry(entry)) return std::nullopt;
  return PathFromUtf8(place.programDir + InstalledSpelling(place.programDir, entry));
}

bool ListsInfoPage(std::span<const std::string> entries, std::string_view infoPageName) {
  return std::find(entries.begin(), entries.end(), infoPageName) != entries.end();
}

std::vector<std::string> DescriptorsToFetch(std::span<const std::string> entries,
                                            std::string_view infoPageName) {
  std::vector<std::string> names;
  // Entries that share a stem share a descriptor, and a duplicate must not
  // be fetched twice at the same time into one file.
  std::unordered_set<std::string> seen;
  for (const std::string& entry : entries) {
    if (entry == infoPageName || !IsSafeEntry(entry)) continue;
    std::string name = DescriptorName(entry);
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

std::optional<TServerSide> ReadServerSide(std::span<const std::uint8_t> descriptor,
                                          const LocaleSeparators& seps) {
  const std::optional<DescriptorRecord> record = ParseDescriptorRecord(descriptor);
  if (!record) return std::nullopt;
  return TServerSide{record->VersionText, AssembleDateText(record->DateText, seps.date)};
}

TLocalSide ProbeInstalled(const UpdateListPlace& place, std::string_view entry) {
  TLocalSide local;
  const auto installed = InstalledFile(place, entry);
  if (!installed || !IsRegularFile(*installed)) return local;
  local.present = true;
  try {
    RecFileVerTypeInfoRec rec;
    ReadVersionInfo(*installed, rec);
    local.versionText = rec.FileVersion;
    local.date = FileAge(*installed);
    if (local.date) local.dateText = FormatDateText(*local.date, place.seps);
  } catch (const std::exception&) {
    // The probe reports nothing; the texts stay empty.
  }
  return local;
}

bool IsOutdated(const UpdateListPlace& place, const TServerSide& server, const TLocalSide& local) {
  if (!local.present) return true;  // nothing installed to compare with
  return Decide(place, server, local.versionText, local.dateText);
}

UpdateListRow JudgeRow(const UpdateListPlace& place, std::string_view entry,
                       const std::optional<TServerSide>& server, const TLocalSide& local) {
  UpdateListRow row;
  row.serverText = PlaceholderRowText();
  row.localText = PlaceholderRowText();
  if (!IsSafeEntry(entry)) return row;

  bool dated = false;
  if (server) {
    try {
      row.serverDate = ReadDateText(server->dateText, place.seps);
      row.serverText = RowText(server->versionText, server->dateText);
      dated = true;
    } catch (const std::exception&) {
      // Undated: shown like a missing descriptor.
      row.serverDate.reset();
    }
  }
  if (!local.present) {
    row.tick = true;
    return row;
  }
  row.localText = RowText(local.versionText, local.dateText);
  if (dated) {
    try {
      row.tick = Decide(place, *server, local.versionText, local.dateText);
    } catch (const std::exception&) {
      row.tick = false;  // no date to compare with: leave the choice to the user
    }
  }
  return row;
}

}  // namespace morvane
