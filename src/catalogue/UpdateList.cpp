#include "UpdateList.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "CatalogueErrors.h"
#include "CatalogueNames.h"
#include "Descriptor.h"
#include "UpdateIndex.h"
#include "WineNames.h"

namespace morvane {
namespace {

bool IsRegularFile(const std::filesystem::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::filesystem::path DescriptorFile(const UpdateListPlace& place, std::string_view entry) {
  // An absolute name would replace the folder in the join below.
  if (!IsSafeEntry(entry)) throw EInOutError("File not found");
  return place.workDir / LocalPath(DescriptorName(entry));
}

// Server copy as the descriptor tells it: version and assembled date text.
struct ServerSide {
  std::string versionText;
  std::string dateText;
};

ServerSide ReadServerSide(const UpdateListPlace& place, std::string_view entry) {
  const DescriptorRecord record = LoadDescriptorRecord(DescriptorFile(place, entry));
  return {record.VersionText, AssembleDateText(record.DateText, place.seps.date)};
}

bool Decide(const UpdateListPlace& place, const ServerSide& server, std::string_view localVersion,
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
  // Under the spelling Wine would open for the entry.
  return std::filesystem::path(place.programDir + ResolveWineName(place.programDir, entry));
}

int GetUpdateInfo(const UpdateListPlace& place, UpdateListSource& source, std::vector<std::string>& entries) {
  if (source.FetchFile(kUpdateIndexName) != 0) return -1;
  try {
    entries = LoadUpdateIndex(place.workDir / kUpdateIndexName, kMaxIndexEntries);
  } catch (const EIndexTooLong&) {
    return -1;  // shown like an index that did not come
  }
  return 0;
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

bool NeedsUpdate(const UpdateListPlace& place, std::string_view entry, UpdateListSource& source) {
  const ServerSide server = ReadServerSide(place, entry);
  const auto installed = InstalledFile(place, entry);
  if (!installed) return true;  // nothing installed to compare with
  std::string localVersion, localDate;
  source.ProbeLocalFile(*installed, localVersion, localDate);
  return Decide(place, server, localVersion, localDate);
}

UpdateListRow BuildRow(const UpdateListPlace& place, std::string_view entry, UpdateListSource& source) {
  UpdateListRow row;
  row.serverText = PlaceholderRowText();
  row.localText = PlaceholderRowText();
  if (!IsSafeEntry(entry)) return row;

  std::optional<ServerSide> server;
  try {
    server = ReadServerSide(place, entry);
    row.serverDate = ReadDateText(server->dateText, place.seps);
    row.serverText = RowText(server->versionText, server->dateText);
  } catch (const std::exception&) {
    // Missing, short or undated: shown like a missing descriptor.
    server.reset();
    row.serverDate.reset();
  }

  const auto installed = InstalledFile(place, entry);
  if (!installed || !IsRegularFile(*installed)) {
    row.tick = true;
    return row;
  }
  std::string localVersion, localDate;
  source.ProbeLocalFile(*installed, localVersion, localDate);
  row.localText = RowText(localVersion, localDate);
  if (server) {
    try {
      row.tick = Decide(place, *server, localVersion, localDate);
    } catch (const std::exception&) {
      row.tick = false;  // no date to compare with: leave the choice to the user
    }
  }
  return row;
}

bool BuildUpdateList(const UpdateListPlace& place, std::span<const std::string> entries,
                     UpdateListSource& source,
                     const std::function<void(std::size_t, const UpdateListRow&)>& onRow) {
  source.FetchFiles(DescriptorsToFetch(entries, place.infoPageName));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!source.Pump()) break;
    onRow(i, BuildRow(place, entries[i], source));
  }
  return ListsInfoPage(entries, place.infoPageName);
}

}  // namespace morvane
