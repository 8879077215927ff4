#include "UpdateRun.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <span>
#include <string_view>
#include <system_error>

#include "CatalogueNames.h"
#include "Cp1250.h"
#include "Errors.h"
#include "InstallNames.h"
#include "Installer.h"
#include "LocalFiles.h"
#include "LocalPaths.h"
#include "ProgramDir.h"
#include "UndoBackup.h"
#include "UpdateIndex.h"
#include "UpdateTexts.h"
#include "uGetDLLInfo.h"

namespace morvane {

namespace {

constexpr int kDescriptorsInFlight = 64;
constexpr std::chrono::milliseconds kListPumpInterval{20};

// The largest download of each kind of working file, so that a broken or
// hostile source cannot fill the disk: a descriptor is one 768-byte record,
// the index a list of names, and a package no more than the 4 GiB that its
// 32-bit decoded size can describe.
constexpr std::int64_t kIndexCap = std::int64_t{16} << 20;
constexpr std::int64_t kDescriptorCap = 4096;
constexpr std::int64_t kPackageCap = std::int64_t{4} << 30;

std::int64_t DownloadCap(std::string_view name) {
  if (name == kUpdateIndexName) return kIndexCap;
  if (name.ends_with("trn")) return kPackageCap;
  if (name.ends_with("info")) return kDescriptorCap;
  return kIndexCap;  // the information page and any other text
}

}  // namespace

// The transfer and the probe as the list sees them.
class UpdateRun::ListSource final : public UpdateListSource {
 public:
  explicit ListSource(UpdateRun& run) : run_(run) {}
  int FetchFile(const std::string& name) override { return run_.GetFileFromServer(name); }
  void FetchFiles(std::span<const std::string> names) override {
    run_.GetFilesFromServer(std::vector<std::string>(names.begin(), names.end()));
  }
  void ProbeLocalFile(const std::filesystem::path& file, std::string& versionText,
                      std::string& dateText) override {
    GetLocalFileInfo(file, versionText, dateText);
  }
  bool Pump() override {
    // Every few milliseconds, not after every row: a long list would spend
    // most of its time handling events.
    const auto now = std::chrono::steady_clock::now();
    if (!pumped_ || now - *pumped_ >= kListPumpInterval) {
      run_.front_.PumpEvents();
      pumped_ = std::chrono::steady_clock::now();
    }
    return !run_.front_.StopAsked();
  }

 private:
  UpdateRun& run_;
  std::optional<std::chrono::steady_clock::time_point> pumped_;
};

UpdateRun::UpdateRun(UpdateFront& front) : front_(front) {}
UpdateRun::~UpdateRun() = default;

// --- Settling the source and the directory -----------------------------------

void UpdateRun::Settle(const std::string& paramProgramDir) {
  SourceUrl = DefaultSourceUrl();
  ReadSetting(ProgramDir);
  if (ProgramDir.empty()) ProgramDir = DefaultProgramDir();
  ResolveProgramDir(paramProgramDir);
}

void UpdateRun::ReadSetting(std::string& text) {
  morvane::ReadSetting(SettingsFilePath(), text);
}

void UpdateRun::WriteSetting(const std::string& text) {
  morvane::WriteSetting(SettingsFilePath(), text);
}

void UpdateRun::ResolveProgramDir(const std::string& paramProgramDir) {
  morvane::ResolveProgramDir(paramProgramDir, ProgramDir);
}

// --- Start pass ---------------------------------------------------------------

TStartOutcome UpdateRun::StartPass() {
  RemoveInstallLeftovers();
  front_.RunBehindWait([this] { CheckConnection(); }, texts::kCheckingConnection);
  if (!Connected) return TStartOutcome::NoConnection;
  // A stop asked for meanwhile ends the pass here, without further boxes.
  if (front_.StopAsked()) return TStartOutcome::Stopped;
  DeleteLocalFiles();
  Rows.clear();
  front_.RowsReplaced(Rows);
  UpdateFiles = std::make_unique<std::vector<std::string>>();
  if (front_.TaronIsRunning()) {
    front_.ShowError(texts::kCloseTaronAtStart);
    return TStartOutcome::TaronRunning;
  }
  // Behind the wait message like every wait of the pass: a slow source must
  // not keep the program running with nothing on screen.
  int index = -1;
  front_.RunBehindWait([&] { index = GetUpdateInfo(*UpdateFiles); }, texts::kFetchingList);
  if (front_.StopAsked()) return TStartOutcome::Stopped;
  if (index < 0) {
    front_.ShowError(texts::kNoIndex);
    return TStartOutcome::NoIndex;
  }
  front_.RunBehindWait([this] { BuildUpdateList(); }, texts::kFetchingList);
  return front_.StopAsked() ? TStartOutcome::Stopped : TStartOutcome::Listed;
}

void UpdateRun::CheckConnection() {
  const TransferResult result = Transfer().Probe(SourceUrl, [this] { return Pump(); });
  Connected = !result.noAnswer;
  if (!Connected) front_.ShowError(texts::kNoConnection);
}

UpdateListPlace UpdateRun::ListPlace() const {
  // Entries are Windows-1250, the page name came from the command line.
  return {WorkDir(), ProgramDir, Utf8ToCp1250(InfoPageName), SystemSeparators()};
}

int UpdateRun::GetUpdateInfo(std::vector<std::string>& list) {
  ListSource source(*this);
  const UpdateListPlace place = ListPlace();
  const int result = morvane::GetUpdateInfo(place, source, list);
  if (result == 0) {
    Rows.assign(list.size(), UpdateRow{});
    for (std::size_t i = 0; i < list.size(); ++i) Rows[i].caption = list[i];
    front_.RowsReplaced(Rows);
    if (ListsInfoPage(list, place.infoPageName)) ShowInfoPage = true;
  }
  ShowInfoPage = ShowInfoPage || InfoPageAllowed;
  return result;
}

bool UpdateRun::BuildUpdateList() {
  // A copy: the pumped events may end the run and free the list.
  const std::vector<std::string> entries = UpdateFiles ? *UpdateFiles : std::vector<std::string>{};
  ListSource source(*this);
  front_.ListPassStarting();
  // The front hears of the end also when the pass raises.
  struct Raised {
    UpdateFront& front;
    bool armed = true;
    ~Raised() {
      if (armed) front.ListPassEnded(false);
    }
  } raised{front_};
  const bool listsPage = morvane::BuildUpdateList(ListPlace(), entries, source,
                                                  [this](std::size_t index, const UpdateListRow& listed) {
                                                    if (index >= Rows.size()) return;
                                                    UpdateRow& row = Rows[index];
                                                    row.serverDate = listed.serverDate;
                                                    ServerDate = listed.serverDate;
                                                    if (listed.tick) row.ticked = true;
                                                    front_.RowListed(index, listed);
                                                  });
  if (listsPage) ShowInfoPage = true;
  ShowInfoPage = ShowInfoPage && InfoPageAllowed;
  raised.armed = false;
  front_.ListPassEnded(true);
  return ShowInfoPage;
}

bool UpdateRun::NeedsUpdate(const std::string& entry) {
  ListSource source(*this);
  return morvane::NeedsUpdate(ListPlace(), entry, source);
}

// --- Installation ---------------------------------------------------------------

// One backup for one run of InstallSelected: on at its start, committed when
// the run ends, dropped from memory on every way out (a run that raised
// leaves its backup on disk uncommitted, and it can still be undone).
class UpdateRun::InstallBackup {
 public:
  explicit InstallBackup(UpdateRun& run) : run_(run) { run_.keeping_ = true; }
  ~InstallBackup() {
    run_.keeping_ = false;
    run_.backup_.reset();
  }
  InstallBackup(const InstallBackup&) = delete;
  InstallBackup& operator=(const InstallBackup&) = delete;
  void Commit() {
    if (!run_.backup_) return;
    try {
      run_.backup_->Commit();
    } catch (const EUndoError&) {
      // Only the mark of a finished run is missing: the backup lists every
      // file already and undoes as well.
    }
  }

 private:
  UpdateRun& run_;
};

void UpdateRun::KeepBeforeReplace(const std::string& name) {
  if (!backup_) backup_ = std::make_unique<TUndoBackup>(TUndoBackup::Begin(ProgramDir));
  backup_->KeepBeforeReplace(name);
}

int UpdateRun::InstallSelected() {
  InstallBackup backup(*this);
  int counter = 0;
  const std::size_t n = Rows.size();
  for (std::size_t i = 0; i < n && !front_.StopAsked(); ++i) {
    if (i >= Rows.size()) break;
    front_.ReadRow(i, Rows[i]);
    if (!Rows[i].ticked) continue;
    // The row's index entry names the package and the file to date; the
    // caption changes once the row is updated.
    if (!UpdateFiles || i >= UpdateFiles->size()) continue;
    const std::string entry = (*UpdateFiles)[i];
    // An entry that is no bare file name may have been ticked by hand; nothing
    // is fetched or written for it.
    if (!IsSafeEntry(entry)) continue;
    const std::string package = PackageName(entry);
    Rows[i].installed = false;
    Rows[i].error.clear();
    front_.RowInstalling(i);
    const int fetched = GetFileFromServer(package);
    // A stop asked for during the download: no file is begun after it.
    if (front_.StopAsked()) break;
    const std::string failed = texts::kInstallFailed + Cp1250ToUtf8(package);
    if (fetched != 0) {
      const bool noAnswer = fetched == kTransferIncomplete && Aborted;
      Rows[i].error = noAnswer ? texts::kNoConnection : failed;
      // A source that did not answer has had its connection box already.
      if (!noAnswer) front_.ShowError(failed);
      continue;
    }
    std::string why;
    if (UnpackPackage(package, &why) != 0) {
      // What failed would only be resumed by the next try: it starts afresh.
      std::error_code ignored;
      std::filesystem::remove(WorkFile(package), ignored);
      Rows[i].error = why.empty() ? failed : failed + " (" + why + ")";
      front_.ShowError(failed);
      continue;
    }
    UpdateRow& row = Rows[i];
    row.caption = UpdatedCaption(row.caption);
    row.ticked = false;
    row.installed = true;
    ++counter;
    front_.RowInstalled(i, row);
    // The file the row stands for gets the server's date; nothing is said
    // when it cannot be dated. Its date from before is kept first: the
    // package may not have carried it.
    if (row.serverDate) {
      try {
        StampInstalledFile(ProgramDir, entry, *row.serverDate,
                           [this](const std::string& name) { KeepBeforeReplace(name); });
      } catch (const EUndoError&) {
        // Not kept, so not dated.
      }
    }
  }
  backup.Commit();
  return counter;
}

int UpdateRun::UnpackPackage(const std::string& packageName, std::string* errorText) {
  if (!IsBareName(packageName)) return -1;
  TBeforeReplace keep;
  if (keeping_) keep = [this](const std::string& name) { KeepBeforeReplace(name); };
  return morvane::UnpackPackage(
      Norv, WorkFile(packageName).string(), ProgramDir, [this] { front_.PumpEvents(); }, errorText, keep);
}

// --- Undo -----------------------------------------------------------------------

bool UpdateRun::HasUndo() const {
  return !ProgramDir.empty() && TUndoBackup::HasBackup(ProgramDir);
}

TUndoReport UpdateRun::UndoLastInstallation() {
  TUndoReport report;
  if (!HasUndo()) return report;
  if (front_.TaronIsRunning()) {
    front_.ShowError(texts::kCloseTaronFirst);
    report.result = TUndoResult::TaronRunning;
    return report;
  }
  TUndoOutcome outcome;
  try {
    front_.RunBehindWait([&] { outcome = TUndoBackup::Undo(ProgramDir); }, texts::kUndoing);
  } catch (const std::exception& e) {
    // What was put back stays so; the backup stays for another try.
    report.result = TUndoResult::Failed;
    report.error = e.what();
    front_.ShowError(texts::kUndoFailed + report.error);
    return report;
  }
  if (!outcome.found) return report;
  // The files are as before: no row says any more that it was updated.
  if (UpdateFiles) {
    for (std::size_t i = 0; i < Rows.size() && i < UpdateFiles->size(); ++i) {
      Rows[i].caption = (*UpdateFiles)[i];
      Rows[i].installed = false;
      Rows[i].error.clear();
    }
    front_.RowsReplaced(Rows);
  }
  report.result = TUndoResult::Restored;
  report.restored = outcome.restored;
  report.removed = outcome.removed;
  return report;
}

// --- Transfer -------------------------------------------------------------------

bool UpdateRun::Pump() {
  front_.PumpEvents();
  return !front_.StopAsked();
}

TransferSession& UpdateRun::Transfer() {
  if (!transfer_) {
    TransferOptions options;
    // The descriptors of a list pass are many small independent files; at
    // internet distance each costs a round trip, so enough of them must be
    // on their way at once: over HTTP/1.1 one connection each (64 bring
    // 1000 descriptors within about 16 round trips), over HTTP/2 many more
    // on a few connections.
    options.maxParallel = kDescriptorsInFlight;
    // Certificates to trust instead of the system's, for a source with a
    // private CA (and for tests and benchmarks).
    if (const char* ca = std::getenv("MORVANE_UPD_CAFILE"); ca && *ca) options.caFile = ca;
    transfer_ = std::make_unique<TransferSession>(options);
  }
  return *transfer_;
}

std::filesystem::path UpdateRun::WorkFile(const std::string& name) const {
  // A name from the index must not lead out of the working folder.
  if (!IsBareName(name))
    throw EInOutError("Cannot open file \"" + Cp1250ToUtf8(name) + "\". Invalid file name");
  return std::filesystem::path(WorkDir()) / LocalPath(name);
}

int UpdateRun::GetFileFromServer(const std::string& name) {
  // A failed download no longer stops the next one from reading.
  Aborted = false;
  front_.Progress(0, 0);
  const std::filesystem::path local = WorkFile(name);
  const TransferResult result = Transfer().GetFile(
      FileAddress(SourceUrl, name), local,
      [this](std::int64_t position, std::int64_t maximum) { front_.Progress(position, maximum); },
      [this] { return Pump(); }, DownloadCap(name));
  if (result.noAnswer) front_.ShowError(texts::kNoConnection);
  Aborted = result.noAnswer || result.code == kTransferFailed;
  return result.code;
}

std::vector<TransferResult> UpdateRun::GetFilesFromServer(const std::vector<std::string>& names) {
  std::vector<FileTarget> targets;
  for (const std::string& name : names)
    targets.push_back({FileAddress(SourceUrl, name), WorkFile(name), DownloadCap(name)});
  std::size_t finished = 0;
  front_.FilesProgress(0, names.size());
  std::vector<TransferResult> results = Transfer().GetFiles(
      targets, [this] { return Pump(); },
      [&](std::size_t, const TransferResult&) { front_.FilesProgress(++finished, names.size()); });
  front_.Progress(0, 0);
  // A source that is gone fails every file alike: one box says it.
  if (std::any_of(results.begin(), results.end(), [](const auto& r) { return r.noAnswer; }))
    front_.ShowError(texts::kNoConnection);
  for (const TransferResult& r : results)
    if (r.localFileError) std::rethrow_exception(r.localFileError);
  return results;
}

// --- Working files --------------------------------------------------------------

void UpdateRun::DeleteLocalFiles() {
  DeleteWorkFiles(WorkDir(), [this] { front_.PumpEvents(); });
}

void UpdateRun::RemoveInstallLeftovers() {
  morvane::RemoveInstallLeftovers(ProgramDir);
}

RowTextParts SplitRowText(const std::string& rowText) {
  constexpr std::string_view kVersion = "Wer.:";
  constexpr std::string_view kDate = "; Data: ";
  RowTextParts parts;
  std::string_view text = rowText;
  if (!text.starts_with(kVersion)) return parts;
  text.remove_prefix(kVersion.size());
  const std::size_t at = text.rfind(kDate);
  if (at == std::string_view::npos) return parts;
  parts.version = std::string(text.substr(0, at));
  parts.date = std::string(text.substr(at + kDate.size()));
  if (parts.version == kPlaceholder) parts.version.clear();
  if (parts.date == kPlaceholder) parts.date.clear();
  return parts;
}

}  // namespace morvane
