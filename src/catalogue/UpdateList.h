#pragma once
// The update list: which files the source offers, what each row shows, and
// which rows are pre-ticked. Plain logic; the window only turns the results
// into rows, and the transfer and the probe come in through UpdateListSource.

#include <cstddef>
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

// What the list needs from outside.
class UpdateListSource {
 public:
  virtual ~UpdateListSource() = default;
  // Downloads one bare-named file into the working folder; 0 when it is
  // complete there.
  virtual int FetchFile(const std::string& name) = 0;
  // Downloads the bare-named files into the working folder, each as
  // FetchFile would; a failure is the source's to report, the list looks
  // only at the files afterwards.
  virtual void FetchFiles(std::span<const std::string> names) = 0;
  // Version and date texts of an installed file, as GetLocalFileInfo gives
  // them (the texts keep their values where nothing is found).
  virtual void ProbeLocalFile(const std::filesystem::path& file, std::string& versionText,
                              std::string& dateText) = 0;
  // Lets the window handle its pending events; false asks the pass to stop
  // (the program is closing).
  virtual bool Pump() = 0;
};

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

// Downloads the update index and reads it into `entries` (replaced only on
// success). Returns 0, or -1 when the download did not complete or the index
// lists more than kMaxIndexEntries files. An index that is there but cannot
// be opened raises EFOpenError.
int GetUpdateInfo(const UpdateListPlace& place, UpdateListSource& source, std::vector<std::string>& entries);

// True when one of the entries is the information page, compared exactly.
bool ListsInfoPage(std::span<const std::string> entries, std::string_view infoPageName);

// The descriptors to download for the entries, in index order and each
// name once: none for the information page and none for an unsafe entry.
std::vector<std::string> DescriptorsToFetch(std::span<const std::string> entries,
                                            std::string_view infoPageName);

// The decision for an installed file: older than the server copy, else a
// smaller version text than the descriptor's. Errors leave the call: a
// descriptor that is missing or short (EInOutError), a date text that does
// not read (EConvertError, its text in UTF-8).
bool NeedsUpdate(const UpdateListPlace& place, std::string_view entry, UpdateListSource& source);

// Server side, local side and tick of one entry whose descriptor has been
// fetched. Never throws for bad outside data: an unreadable descriptor or
// date shows the placeholder and does not tick an installed file.
UpdateListRow BuildRow(const UpdateListPlace& place, std::string_view entry, UpdateListSource& source);

// Both passes over the entries: fetch the descriptors, then fill row i for
// entry i in order, pumping events before each. `onRow` gets every row as
// it is built; a pump that asks to stop leaves the rows after it as they
// were. Returns true when the entries list the information page.
bool BuildUpdateList(const UpdateListPlace& place, std::span<const std::string> entries,
                     UpdateListSource& source,
                     const std::function<void(std::size_t, const UpdateListRow&)>& onRow);

}  // namespace morvane
