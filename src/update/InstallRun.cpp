// The installation of the ticked rows and its undoing: the folder's lock,
// the undo backup kept on the way, and what each row ends with.
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "CatalogueNames.h"
#include "Cp1250.h"
#include "Errors.h"
#include "InstallNames.h"
#include "Installer.h"
#include "LocalPaths.h"
#include "Rights.h"
#include "RunLock.h"
#include "UndoBackup.h"
#include "UpdateRun.h"
#include "UpdateTexts.h"

namespace morvane {

namespace {

// Runs with working folders of their own may aim at one TaRoN folder: what
// one installs or undoes there, another must not meet halfway (nor delete
// the backup it keeps). A lock that cannot be had at all is no licence to go
// on: then nothing would keep two runs apart. Empty when taken; else the
// reason, after the box.
std::string TakeFolderLock(TRunLock& lock, const std::string& programDir, UpdateFront& front,
                           const std::string& prefix = {}) {
  std::string why;
  switch (lock.TakeProgramDir(programDir)) {
    case TRunLock::TResult::Taken:
      return why;
    case TRunLock::TResult::Busy:
      why = texts::kTaronFolderBusy;
      break;
    case TRunLock::TResult::Failed:
      why = texts::kTaronFolderUnlockable + FolderLockDir();
      break;
  }
  front.ShowError(prefix + why);
  return why;
}

}  // namespace

// One backup for one run of InstallSelected, begun at its first kept file
// and committed when the run ends (a run that raised leaves its backup on
// disk uncommitted, and it can still be undone). The installer keeps each
// file first, then says it begins to replace them.
class UpdateRun::InstallKeeping {
 public:
  explicit InstallKeeping(const std::string& programDir) : programDir_(programDir) {}

  TBeforeReplace BeforeReplace() {
    return {
        [this](const std::string& name, const TFileImprint& becomes) {
          Backup().KeepBeforeReplace(name, becomes);
        },
        [this] {
          if (backup_) backup_->Replacing();
        },
        [this](const std::string& name, std::int64_t seconds) { Backup().KeepBeforeDating(name, seconds); }};
  }

  void Commit() {
    if (!backup_) return;
    try {
      backup_->Commit();
    } catch (const EUndoError&) {
      // Only the mark of a finished run is missing: the backup lists every
      // file already and undoes as well.
    }
  }

 private:
  TUndoBackup& Backup() {
    if (!backup_) backup_ = std::make_unique<TUndoBackup>(TUndoBackup::Begin(programDir_));
    return *backup_;
  }

  std::string programDir_;
  std::unique_ptr<TUndoBackup> backup_;
};

TInstallReport UpdateRun::Install() {
  TInstallReport report;
  // TaRoN may have been started since the list was made.
  if (front_.TaronIsRunning()) {
    front_.ShowError(texts::kCloseTaronFirst);
    report.taronRunning = true;
    return report;
  }
  if (!MayChangeInstallation()) {
    front_.ShowError(texts::kNeedsAdministrator);
    report.missingRights = true;
    return report;
  }
  front_.RunBehindWait([&] { report.installed = InstallSelected(); }, texts::kInstalling);
  return report;
}

int UpdateRun::InstallSelected() {
  TRunLock folderLock;
  if (const std::string why = TakeFolderLock(folderLock, state_.programDir, front_); !why.empty()) {
    for (TRowState& row : state_.rows)
      if (row.ticked) row.error = why;
    return 0;
  }
  state_.phase = TRunPhase::Installing;
  struct Idle {
    TRunState& state;
    ~Idle() { state.phase = TRunPhase::Idle; }
  } idle{state_};
  InstallKeeping keeping(state_.programDir);
  // One reading of the folder for the whole run, however many rows.
  TInstallTarget target(state_.programDir);
  // Packages are put in place in groups: a group's records, kept files and
  // renames cost one flush each, whatever the number of its packages.
  TInstallGroup group(target, keeping.BeforeReplace(), installGroups_);
  const UpdateListPlace place = ListPlace();
  int counter = 0;

  const auto fail = [&](std::size_t i, const std::string& why, bool fetched = true) {
    const std::string package = PackageName(state_.rows[i].entry);
    // What failed would only be resumed by the next try: it starts afresh.
    std::error_code ignored;
    if (fetched) std::filesystem::remove(WorkFile(package), ignored);
    const std::string failed = texts::kInstallFailed + Cp1250ToUtf8(package);
    state_.rows[i].error = why.empty() ? failed : failed + " (" + why + ")";
    front_.ShowError(failed);
  };
  // The rows whose packages the group holds; each is reported once its
  // files are in place. One whose file the package did not carry is dated
  // after that, and is the group's last.
  struct TWaiting {
    std::size_t row;
    bool dateAfter;
  };
  std::vector<TWaiting> waiting;
  const auto putInPlace = [&] {
    const std::vector<TInstallGroup::TResult> results = group.PutInPlace();
    for (std::size_t k = 0; k < waiting.size() && k < results.size(); ++k) {
      const std::size_t i = waiting[k].row;
      if (i >= state_.rows.size()) break;
      if (results[k].failure) {
        fail(i, results[k].Text());
        continue;
      }
      TRowState& row = state_.rows[i];
      const std::string entry = row.entry;
      row.caption = UpdatedCaption(row.caption);
      row.ticked = false;
      row.installed = true;
      ++counter;
      // Its date from before is kept first: the package may not have
      // carried the file. Nothing is said when it cannot be dated.
      if (waiting[k].dateAfter) {
        try {
          StampInstalledFile(target, entry, *row.serverDate, keeping.BeforeReplace());
        } catch (const EUndoError&) {
          // Not kept, so not dated.
        }
      }
      // The row knows the file as it is now, found under the spelling the
      // run's reading of the folder gives (the same Wine would find).
      row.local = ProbeInstalled(place, Utf8ToCp1250(target.WineName(entry)));
      front_.RowInstalled(i);
    }
    waiting.clear();
  };

  // A run that raises still puts in place what it has read whole.
  try {
    for (std::size_t i = 0; i < state_.rows.size() && !front_.StopAsked(); ++i) {
      // An entry that is no bare file name may have been ticked by hand; nothing
      // is fetched or written for it.
      if (!state_.rows[i].ticked || !state_.rows[i].installable) continue;
      // The row's index entry names the package and the file to date; the
      // caption changes once the row is updated.
      const std::string entry = state_.rows[i].entry;
      const std::string package = PackageName(entry);
      state_.rows[i].installed = false;
      state_.rows[i].error.clear();
      front_.RowInstalling(i);
      const TFetchedFile fetched = FetchFile(package);
      // A stop asked for during the download: no file is begun after it.
      if (front_.StopAsked() || i >= state_.rows.size()) break;
      // A source that did not answer has had its connection box already.
      if (fetched.noAnswer) {
        state_.rows[i].error = texts::kNoConnection;
        continue;
      }
      if (!fetched.Usable()) {
        fail(i, fetched.refused ? update::TrustFaultText(*fetched.refused) : fetched.localError, false);
        continue;
      }
      front_.PumpEvents();
      std::optional<TDating> dating;
      if (state_.rows[i].serverDate) dating = TDating{entry, *state_.rows[i].serverDate};
      std::string why;
      if (group.Add(Norv, fetched.file.Get(), dating ? &*dating : nullptr, &why) != 0) {
        fail(i, why);
        continue;
      }
      const bool dateAfter = dating && !group.DatedWithin();
      waiting.push_back({i, dateAfter});
      if (dateAfter || group.Full()) putInPlace();
    }
  } catch (...) {
    putInPlace();
    throw;
  }
  putInPlace();
  keeping.Commit();
  return counter;
}

int UpdateRun::Unpack(const TUniqueFd& package, std::string* errorText, const TBeforeReplace& beforeReplace) {
  front_.PumpEvents();
  return TryInstallPackage(Norv, package.Get(), state_.programDir, errorText, beforeReplace);
}

int UpdateRun::FetchAndInstall(const std::string& packageName, std::string* errorText) {
  if (!IsBareName(packageName)) return -1;
  const TFetchedFile fetched = FetchFile(packageName);
  if (!fetched.Usable()) {
    if (errorText)
      *errorText = fetched.refused ? update::TrustFaultText(*fetched.refused) : fetched.localError;
    return -1;
  }
  return Unpack(fetched.file, errorText, {});
}

// --- Undo -----------------------------------------------------------------------

bool UpdateRun::HasUndo() const {
  return !state_.programDir.empty() && TUndoBackup::HasBackup(state_.programDir);
}

TUndoReport UpdateRun::Undo() {
  TUndoReport report;
  if (!HasUndo()) return report;
  if (!MayChangeInstallation()) {
    front_.ShowError(texts::kNeedsAdministrator);
    report.result = TUndoResult::Failed;
    report.error = texts::kNeedsAdministrator;
    return report;
  }
  TRunLock folderLock;
  if (std::string why = TakeFolderLock(folderLock, state_.programDir, front_, texts::kUndoFailed);
      !why.empty()) {
    report.result = TUndoResult::Failed;
    report.error = std::move(why);
    return report;
  }
  if (front_.TaronIsRunning()) {
    front_.ShowError(texts::kCloseTaronFirst);
    report.result = TUndoResult::TaronRunning;
    return report;
  }
  TUndoOutcome outcome;
  state_.phase = TRunPhase::Undoing;
  try {
    front_.RunBehindWait([&] { outcome = TUndoBackup::Undo(state_.programDir); }, texts::kUndoing);
  } catch (const std::exception& e) {
    state_.phase = TRunPhase::Idle;
    // What was put back stays so; the backup stays for another try.
    report.result = TUndoResult::Failed;
    report.error = e.what();
    front_.ShowError(texts::kUndoFailed + report.error);
    return report;
  }
  state_.phase = TRunPhase::Idle;
  if (!outcome.found) return report;
  // The files are as before: no row says any more that it was updated.
  for (TRowState& row : state_.rows) {
    row.caption = row.entry;
    row.installed = false;
    row.error.clear();
    row.ticked = false;
    row.listed = false;
  }
  front_.RowsReplaced();
  report.result = TUndoResult::Restored;
  // A file given back its old time is put back as it was, as much as one
  // given back its bytes.
  report.restored = outcome.restored + outcome.redated;
  report.removed = outcome.removed;
  report.changed = std::move(outcome.changed);
  return report;
}

void UpdateRun::RemoveInstallLeftovers() {
  // What another run is installing there now is no leftover.
  TRunLock folderLock;
  if (folderLock.TakeProgramDir(state_.programDir) != TRunLock::TResult::Taken) return;
  morvane::RemoveInstallLeftovers(state_.programDir);
}

}  // namespace morvane
