#pragma once
// The update job as plain C++: the state of one run and its steps (start
// pass, list pass, installation). Whoever runs it (the window, the terminal
// tool, a test) is its front: it shows the boxes, waits and progress, and
// says when to stop.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DateTime.h"
#include "NorvStreamCol.h"
#include "SourceManifest.h"
#include "SourceTrust.h"
#include "TransferSession.h"
#include "UpdateList.h"

namespace morvane {

// Why the list pass could not judge a row's file (its descriptor did not
// come or did not read); the row keeps the placeholders.
enum class TUnjudged {
  None,
  NotFound,           // the server answered with an error status
  ConnectionLost,     // the connection ended before the descriptor was whole
  SizeWrong,          // shorter than announced, no usable length, or too long
  TooSlow,            // the source stalled or trickled
  RefusedByManifest,  // a signed source's manifest does not list it or lists other bytes
  Unreadable,         // it came but does not read
};
// The reason in the user's words (UTF-8); empty for None.
std::string UnjudgedText(TUnjudged reason);

// Row i of a run belongs to entry i of UpdateFiles; its texts go to the
// front as they are made (RowListed) and are not kept here, so that a long
// list costs the job little. Texts are Windows-1250.
struct UpdateRow {
  std::string caption;                  // the entry, " - zaktualizowano" once installed
  std::optional<TDateTime> serverDate;  // none: the installed file keeps its date
  bool ticked = false;
  // Of the last installation that took the row.
  bool installed = false;
  std::string error;  // UTF-8; empty when installed or not tried
  // Of the last list pass.
  TUnjudged unjudged = TUnjudged::None;
};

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
  virtual void RowsReplaced(const std::vector<UpdateRow>& rows) = 0;
  // The list pass filled row `index`: texts and date; `listed.tick` says
  // "tick it", false leaves the mark alone.
  virtual void RowListed(std::size_t index, const UpdateListRow& listed) = 0;
  // Row `index` was installed: new caption, tick cleared.
  virtual void RowInstalled(std::size_t index, const UpdateRow& row) = 0;
  // The installation comes to row `index`: the front may bring the row up
  // to date with what it shows (a tick the user changed meanwhile).
  virtual void ReadRow(std::size_t index, UpdateRow& row) {
    (void)index;
    (void)row;
  }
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

class TUndoBackup;
struct TBeforeReplace;

// How undoing the last installation ended.
enum class TUndoResult {
  NothingToUndo,  // no backup of ProgramDir; nothing was shown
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

class UpdateRun {
 public:
  explicit UpdateRun(UpdateFront& front);
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  std::string InfoPageName = "MorvaneUpd2Txt.html";  // UTF-8, as given on the command line
  bool InfoPageAllowed = true;
  std::string ProgramDir;  // empty: TaRoN not found; else ends with the delimiter
  std::string SourceUrl;   // ends with "/"
  bool ShowInfoPage = false;
  std::optional<TDateTime> ServerDate;  // of the row filled last; every row keeps its own
  bool Aborted = false;
  bool Connected = false;
  std::unique_ptr<std::vector<std::string>> UpdateFiles;  // exists once the probe succeeded
  std::vector<UpdateRow> Rows;
  TNorvStreams Norv;  // package reader: Compressed true, Encrypted false, no key
  // What was refused last of a signed source (UTF-8, as its box said);
  // empty when nothing was.
  std::string Refusal;

  // The source, the stored directory and the directory that wins
  // (`paramProgramDir`, from the command line, when it holds TaRoN).
  void Settle(const std::string& paramProgramDir);
  void ReadSetting(std::string& text);
  void WriteSetting(const std::string& text);
  void ResolveProgramDir(const std::string& paramProgramDir);

  // Probe, clean-up, TaRoN guard, index and list pass.
  TStartOutcome StartPass();
  void CheckConnection();
  // With a trusted key: fetches the manifest and its signature and verifies
  // them (the serial against the last one accepted under the key, which is
  // then stored, and the expiry); from here on every file is checked against
  // the manifest. False, after the box, when the source is refused (also
  // when the settings cannot be read: the last serial is unknown). Without a
  // key: true, and files are used as they come.
  bool VerifySource();
  bool SourceVerified() const { return manifest_.has_value(); }
  // Downloads the index into `list`, makes a row per entry; 0 or -1.
  int GetUpdateInfo(std::vector<std::string>& list);
  // Fills every row; true when it ended with the information page due
  // (ShowInfoPage, unless the front cleared it at ListPassEnded).
  bool BuildUpdateList();
  bool NeedsUpdate(const std::string& entry);
  // Where the information window finds the page: the source's address, or,
  // for a verified source, the checked copy in the working folder
  // ("file://"); empty when there is nothing to show (after the box when the
  // page did not match the manifest).
  std::string InfoPageAddress();

  // Installs the ticked rows (rows beyond UpdateFiles and unsafe entries
  // are passed over); the count of installed rows. Raises EInOutError when
  // a working file cannot be made, ending the run at that row. Every file
  // of ProgramDir that the run replaces, adds or dates is kept first in the
  // undo backup (UndoBackup.h); a package whose files cannot be kept is not
  // installed. A run that replaces nothing leaves the previous backup. While
  // another run holds ProgramDir's lock (RunLock.h) nothing is done: after
  // the box, each ticked row has the reason as its error.
  int InstallSelected();
  // 0 when every entry of the package was written; `errorText` gets why not.
  // Inside InstallSelected the files it replaces are kept for undo first.
  int UnpackPackage(const std::string& packageName, std::string* errorText = nullptr);

  // 0 complete, -1 not complete (after the connection box when the source
  // gave no answer), -2 unusable answer or too large. With a trusted key
  // also -2 for a file the verified manifest does not list (not fetched) or
  // whose bytes differ from it (deleted).
  int GetFileFromServer(const std::string& name);
  // Each file as GetFileFromServer; a verified source's descriptors come
  // from the descriptor cache when it has them.
  std::vector<TransferResult> GetFilesFromServer(const std::vector<std::string>& names);

  // Whether ProgramDir has an installation to undo.
  bool HasUndo() const;
  // Puts back the files the last installation into ProgramDir replaced and
  // removes those it added, behind the wait message, except those changed
  // since (TUndoReport::changed); refuses while TaRoN runs or while another
  // run holds ProgramDir's lock (Failed, after the box). Once undone, every
  // row has its entry as caption again, unticked (RowsReplaced): a new list
  // pass tells what the files need now.
  TUndoReport UndoLastInstallation();

  void DeleteLocalFiles();
  // Temporary files that an installation killed mid-file left in ProgramDir.
  void RemoveInstallLeftovers();
  UpdateListPlace ListPlace() const;
  std::filesystem::path WorkFile(const std::string& name) const;

 private:
  class ListSource;
  class InstallBackup;
  TransferSession& Transfer();
  bool Pump();
  void Refuse(const std::string& text);
  bool FetchSigned(const char* name, std::int64_t cap, update::TrustFault damaged, std::string& text);
  // The manifest line of a working file; nullptr when it has none.
  const update::ManifestEntry* Listed(const std::string& name) const;
  // A file that may be used only as the manifest lists it.
  bool MustBeListed(const std::string& name) const;
  // Size and SHA-256 of a complete download; a file that differs goes.
  bool Matches(const std::string& name, const update::ManifestEntry& listed);
  TBeforeReplace BeforeReplace();
  // Targets of a batch lost with their connection are asked for once more,
  // on new connections; their results replace the first ones.
  void AskAgainOnce(const std::vector<FileTarget>& targets, std::vector<TransferResult>& results,
                    std::size_t& finished, const TransferSession::TFileDone& done);
  // Why the list pass could not judge the entry's file (None: it could, or
  // there is nothing to judge).
  TUnjudged Unjudged(const UpdateListPlace& place, const std::string& entry) const;

  UpdateFront& front_;
  std::unique_ptr<TransferSession> transfer_;       // keeps the connection between files
  std::optional<update::SourceManifest> manifest_;  // of a verified source
  std::optional<update::TrustFault> fileFault_;     // why GetFileFromServer refused its last file
  std::set<std::string> mismatched_;                // files of a batch whose bytes differ from the manifest
  std::map<std::string, TUnjudged> unfetched_;      // files of a batch that did not come, and why
  // The backup of the installation running, begun at its first file.
  bool keeping_ = false;
  std::unique_ptr<TUndoBackup> backup_;
};

// The version and the date of a row text ("Wer.:" version "; Data: " date);
// empty for the placeholder of a missing side.
struct RowTextParts {
  std::string version;
  std::string date;
};
RowTextParts SplitRowText(const std::string& rowText);

}  // namespace morvane
