#pragma once
// The update list: which files the source offers, what each row shows, and
// which rows are pre-ticked. Plain logic over what the job fetched and
// probed; the job turns the results into its rows.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CatalogueNames.h"
#include "DateTime.h"
#include "LocaleFormat.h"

namespace morvane {

// Shown for the version and the date of a side that is missing.
inline constexpr std::string_view kPlaceholder = "----------";

// "Wer.:" + version + "; Data: " + date, with no blank after "Wer.:".
std::string RowText(std::string_view version, std::string_view date);
// The row text of a missing side.
std::string PlaceholderRowText();

// Ordinal comparison of version texts: bytes as unsigned values from the
// left; a text that is the start of the other is the smaller.
bool VersionTextIsGreater(std::string_view a, std::string_view b);

struct UpdateListPlace {
  std::filesystem::path workDir;  // where the index and the descriptors are
  std::string programDir;         // installation folder ending with the delimiter; empty: not found
  std::string infoPageName;       // Windows-1250, compared with the entries as they stand
  LocaleSeparators seps;
};

// One filled row. Texts are Windows-1250.
struct UpdateListRow {
  std::string serverText;
  std::string localText;
  std::optional<TDateTime> serverDate;  // none: the installer leaves the file's date alone
  bool tick = false;                    // tick the row; false leaves its check mark as it is
};

// The installed file of an entry, named as Wine finds it (letter case
// aside); nullopt when the folder is unknown or the entry is unsafe.
std::optional<std::filesystem::path> InstalledFile(const UpdateListPlace& place, std::string_view entry);

// True when one of the entries is the information page, compared exactly.
bool ListsInfoPage(std::span<const std::string> entries, std::string_view infoPageName);

// The descriptors to download for the entries, in index order and each
// name once: none for the information page and none for an unsafe entry.
std::vector<std::string> DescriptorsToFetch(std::span<const std::string> entries,
                                            std::string_view infoPageName);

// What a descriptor says of the server's copy: its version text and its
// date as the list shows it (Windows-1250).
struct TServerSide {
  std::string versionText;
  std::string dateText;
};
// The server side of a descriptor's bytes; none when they hold no record.
std::optional<TServerSide> ReadServerSide(std::span<const std::uint8_t> descriptor,
                                          const LocaleSeparators& seps);

// What the installed file of an entry is, as the list found it.
struct TLocalSide {
  bool present = false;     // a regular file is installed for the entry
  std::string versionText;  // its FileVersion; empty when it has none
  std::string dateText;     // its modification time as the list shows it; empty when unknown
  std::optional<TDateTime> date;
};
// Probes the installed file of `entry` (not present when the folder is
// unknown, the entry unsafe, or no regular file is there). Never throws.
TLocalSide ProbeInstalled(const UpdateListPlace& place, std::string_view entry);

// The decision for an installed file: older than the server copy, else a
// smaller version text than the descriptor's; true when nothing is
// installed. A date text that does not read raises EConvertError (its text
// in UTF-8).
bool IsOutdated(const UpdateListPlace& place, const TServerSide& server, const TLocalSide& local);

// Server side, local side and tick of one entry. Never throws for bad
// outside data: a missing descriptor (`server` none) or an unreadable date
// shows the placeholder and does not tick an installed file.
UpdateListRow JudgeRow(const UpdateListPlace& place, std::string_view entry,
                       const std::optional<TServerSide>& server, const TLocalSide& local);

}  // namespace morvane
