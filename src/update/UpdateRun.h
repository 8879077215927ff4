#pragma once
// The update job as plain C++: one run's state (RunState.h) and the
// commands that change it (start pass, refresh, tick, select all, change
// directory, install, undo). Whoever runs it (the window, the terminal
// tool, a test) is its front: it shows the boxes, waits and progress, reads
// the state, and says when to stop.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Installer.h"
#include "NorvStreamCol.h"
#include "RunState.h"
#include "SourceGate.h"

namespace morvane {

class UpdateFront {
 public:
  virtual ~UpdateFront() = default;
  // A modal error box, or the terminal's error line. UTF-8.
  virtual void ShowError(const std::string& text) = 0;
  // Runs `work` behind the wait message `message` (UTF-8).
  virtual void RunBehindWait(const std::function<void()>& work, const std::string& message) = 0;
  // One download: bytes so far and the whole length (0 before it is known).
  virtual void Progress(std::int64_t position, std::int64_t maximum) = 0;
  // A batch of downloads: files finished and files in all.
  virtual void FilesProgress(std::size_t done, std::size_t total) = 0;
  // The rows are new (another index, or none).
  virtual void RowsReplaced() = 0;
  // Row `index` changed: its texts, tick or reason.
  virtual void RowChanged(std::size_t index) = 0;
  // The ticks of rows [first, last) changed at once.
  virtual void TicksChanged(std::size_t first, std::size_t last) = 0;
  // Row `index` was installed: new caption, tick cleared.
  virtual void RowInstalled(std::size_t index) = 0;
  // The installation fetches the package of row `index` now.
  virtual void RowInstalling(std::size_t index) { (void)index; }
  // A list pass begins and ends (`finished` false: it raised).
  virtual void ListPassStarting() {}
  virtual void ListPassEnded(bool finished) { (void)finished; }
  virtual bool TaronIsRunning() = 0;
  // Handles the front's pending events (a window stays responsive).
  virtual void PumpEvents() {}
  // The user asked to stop: no further file is begun.
  virtual bool StopAsked() = 0;
};

// How undoing the last installation ended.
enum class TUndoResult {
  NothingToUndo,  // no backup of the program directory; nothing was shown
  TaronRunning,   // the box was shown
  Failed,         // the box was shown, with the reason
  Restored,
};

struct TUndoReport {
  TUndoResult result = TUndoResult::NothingToUndo;
  int restored = 0;  // files put back: kept ones, and re-dated ones their time
  int removed = 0;   // files of the installation removed
  // With Restored: files changed since the installation, left as they are
  // (names as on disk, UTF-8); the front names them.
  std::vector<std::string> changed;
  std::string error;  // UTF-8, with Failed: the reason
};

enum class TStartOutcome {
  NoConnection,  // the box was shown
  Stopped,       // the front asked to stop
  TaronRunning,  // the box was shown
  NoIndex,       // the box was shown
  Refused,       // the signed source did not verify; the box was shown
  Listed,
};

struct TInstallReport {
  bool taronRunning = false;  // nothing was done; the box was shown
  bool missingRights = false;  // nothing was done; the box was shown
  int installed = 0;          // rows installed
};

// Where a run comes from: the command line's folder, page and page rule.
struct TRunSettings {
  std::string paramProgramDir;  // wins when it holds TaRoN
  std::string infoPageName = "MorvaneUpd2Txt.html";
  bool infoPageAllowed = true;
};

class TUndoBackup;

class UpdateRun {
 public:
  explicit UpdateRun(UpdateFront& front);
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  const TRunState& State() const { return state_; }
  // The package reader: Compressed true, Encrypted false, no key.
  TNorvStreams Norv;

  // --- Commands ---
  // The source, the stored directory and the directory that wins.
  void Settle(const TRunSettings& settings);
  // Probe, clean-up, TaRoN guard, index and list pass.
  TStartOutcome StartPass();
  // The list pass again over the rows there are.
  void Refresh();
  void Tick(std::size_t index, bool ticked);
  // On: every row that can be installed; off: every row.
  void SelectAll(bool ticked);
  // The folder the user chose, settled as at the start and stored; true
  // when TaRoN is found (else the program directory is empty).
  bool ChangeDirectory(const std::string& chosen);
  // Refuses while TaRoN runs (after the box); else installs the ticked rows
  // behind the wait message.
  TInstallReport Install();
  // Puts back the files the last installation replaced and removes those it
  // added, behind the wait message, except those changed since
  // (TUndoReport::changed); refuses while TaRoN runs or while another run
  // holds the folder's lock (Failed, after the box). Once undone, every row
  // has its entry as caption again, unticked: a new list pass tells what
  // the files need now.
  TUndoReport Undo();
  // The address of the information page when it is due, once: the source's,
  // or for a verified source the checked copy ("file://"); empty when
  // nothing is to be shown.
  std::string TakeInfoPage();
  // Deletes the working files of this and earlier runs.
  void DeleteWorkFiles();
  // The information page the command line names, and whether it may be shown.
  void UseInfoPage(const std::string& name, bool allowed);
  // For tools and tests that settle or list nothing: the source, the
  // folder, and rows for `entries` as the index gives them, each with the
  // server date a list pass would have found (none: the file is not dated).
  void UseSource(const std::string& sourceUrl);
  void UseProgramDir(const std::string& programDir);
  void UseEntries(std::vector<std::string> entries,
                  const std::vector<std::optional<TDateTime>>& serverDates = {});
  // How many packages the installation puts in place together (tests).
  void UseInstallGroups(const TInstallGroup::TLimits& limits) { installGroups_ = limits; }

  // --- Steps, each as the start pass and the installation run it ---
  // Any HTTP answer sets `connected`; none shows the connection box.
  void CheckConnection();
  // One file of the source into the working folder, through the gate; the
  // connection box when the source gave no answer.
  TFetchedFile FetchFile(const std::string& name);
  // Many at once; one connection box for the call.
  std::vector<TFetchOutcome> FetchFiles(const std::vector<std::string>& names);
  // Downloads and reads the index; a row per entry. 0, or -1 when it did
  // not come, did not verify or is longer than the list takes.
  int ReadIndex();
  // The decision of the last list pass for an entry: its descriptor against
  // the installed file. Raises EInOutError when the entry has no descriptor
  // that read, EConvertError for a date that does not read.
  bool ListedAsOutdated(const std::string& entry) const;
  // Installs the ticked rows (unsafe entries are passed over); the count of
  // installed rows. Raises EInOutError when a working file cannot be made,
  // ending the run at that row. Every file of the program directory that
  // the run replaces, adds or dates is kept first in the undo backup
  // (UndoBackup.h); a package whose files cannot be kept is not installed.
  // A run that replaces nothing leaves the previous backup. The packages
  // are put in place in groups (TInstallGroup): a row is reported installed
  // once its group's files are in place and on the disk. While another
  // run holds the folder's lock (RunLock.h) nothing is done: after the box,
  // each ticked row has the reason as its error.
  int InstallSelected();
  // Fetches the package (resuming what is there) and writes every entry of
  // it into the program directory: 0 when all were written; `errorText`
  // gets why not. Nothing is kept for undo.
  int FetchAndInstall(const std::string& packageName, std::string* errorText = nullptr);
  bool HasUndo() const;
  std::filesystem::path WorkFile(const std::string& name) const;
  UpdateListPlace ListPlace() const;

 private:
  class ListPass;
  class InstallKeeping;
  // How reading the index ended: 0 or -1, and what the manifest refused.
  struct TIndexRead {
    int result = -1;
    std::optional<update::TrustFault> refused;
  };
  TIndexRead FetchIndex();
  TIndexRead ReadIndexFile();
  void FetchMany(const std::vector<std::string>& names,
                 const std::function<void(std::size_t index, TFetchedFile file)>& use);
  void RunListPass();
  int Unpack(const TUniqueFd& package, std::string* errorText, const TBeforeReplace& beforeReplace);
  bool Pump();
  void Refuse(const std::string& text);
  bool CheckSource();
  void MakeRows(std::vector<std::string> entries);
  void RemoveInstallLeftovers();

  UpdateFront& front_;
  TRunState state_;
  std::string paramProgramDir_;
  TSourceGate gate_;
  TInstallGroup::TLimits installGroups_;
};

}  // namespace morvane
