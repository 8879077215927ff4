#pragma once
// The backup that lets the user undo the last installation into a program
// directory. Before the installer replaces a file it keeps the installed
// one (bytes, modification time, permission bits), and before it only
// re-dates one it notes the old time; with each it records what the file
// becomes (FileImprint.h). Undo puts the kept files and the old times back
// and removes the files the installation added, but only where the file is
// still what the installation made of it: a file changed since is left
// alone and named.
//
// State layout, one backup per program directory:
//   <state>/<name>-<digest>/journal   the record, a small text file
//   <state>/<name>-<digest>/k<n>      kept file n, a hard link to the
//                                     replaced file or a flushed copy;
//                                     its only link once the file is
//                                     replaced
//   <state>/<name>-<digest>.next/     the backup of an installation that
//                                     has not replaced a file yet
//   <state>/<name>-<digest>.previous/ the backup it replaces, for a moment
// where <state> is UndoStateDir(), <name> the directory's last component
// made safe and <digest> 16 hex digits of a hash of its canonical path. The
// journal also holds that path, so a backup can be listed and checked.
//
// Crash safety: each file kept, added or dated appends its record to the
// journal (UndoJournal.h); Replacing, called before the files kept since
// its last call change, flushes the journal and the backup folder once for
// all of them, so the journal lists a file, and what it becomes, on the
// disk before the file is replaced or dated. A kill in the middle of an
// append leaves a record cut short, which is read as absent: its file had
// not been touched. A file is undone when it is what the installation's
// last step or the one before made of it, or still as before; undo puts
// each file back by rename and flushes the program directory once at the
// end; the backup is dropped only after that. A new backup is kept under
// ".next" and takes the previous one's place right before the first file
// is replaced (Replacing); until then the previous backup is the one undo
// sees, also after a kill in the middle of the switch, and what a kill
// leaves beside the backup is ignored and cleared by the next Begin. A kill
// at any moment therefore leaves every file either as the installation
// left it or as it was before, and a new Undo finishes the job.
//
// Nothing in the state folder is followed through a link: a backup folder
// or journal that is a link is refused (and the next installation removes
// the link), and so is a kept file linked anywhere but to the file it
// stands for.
//
// Use by an installation run:
//   TUndoBackup backup = TUndoBackup::Begin(programDir);
//   before each file is written: backup.KeepBeforeReplace(name, becomes)
//   before a file is only re-dated: backup.KeepBeforeDating(name, seconds)
//   right before the first of those kept since changes: backup.Replacing()
//   at the end of the run: backup.Commit()
// and by the fronts: HasBackup / Describe to offer undo, Undo to do it.
//
// The parts: UndoJournal.h, the journal's text and file; UndoFolders.h, the
// state folder's layout, finding a backup and clearing what a kill left;
// UndoBackup.cpp builds a backup, UndoRestore.cpp undoes one.
//
// One process at a time: nothing here locks against a second updater
// working on the same directory; the update job takes the directory's lock
// (RunLock.h) around installing and undoing.

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <unordered_map>
#include <vector>

#include "FileImprint.h"
#include "UndoJournal.h"

namespace morvane {

// A backup that cannot be written, read or put back. The text names the
// file and the reason; nothing has been lost when it is raised.
class EUndoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// $XDG_STATE_HOME/MorvaneUpd2/undo/ (by default ~/.local/state/...), always
// ending with "/".
std::string UndoStateDir();

// The name the state of the TaRoN folder `programDir` goes under in the
// state folder, its backup's ("<name>-<digest>"); empty when the folder
// does not exist.
std::string StateFolderName(const std::string& programDir);

// What Undo did.
struct TUndoOutcome {
  bool found = false;  // false: there was nothing to undo
  int restored = 0;    // kept files put back
  int removed = 0;     // files of the installation removed
  int redated = 0;     // files given their old time back
  // Files changed since the installation (names as on disk, UTF-8): left
  // as they are, and the backup keeps what it has of them.
  std::vector<std::string> changed;
};

// What a backup holds, for listing it.
struct TUndoInfo {
  std::string programDir;   // canonical path, as recorded
  bool complete = false;    // the installation ran to its end (Commit)
  int kept = 0;             // files kept
  int added = 0;            // files the installation added
  int dated = 0;            // files it only re-dated
  std::uint64_t bytes = 0;  // size of the kept files
};

// The backup of one installation. Until Replacing, the previous backup stays
// the one to undo: an installation that replaces nothing leaves it as it is.
// Replacing drops it and puts this one in its place.
class TUndoBackup {
 public:
  // Starts the backup of an installation into `programDir`, after clearing
  // what a killed one left. Raises EUndoError when the folder cannot be
  // opened or the leftovers cannot be cleared. `stateDir` defaults to
  // UndoStateDir().
  static TUndoBackup Begin(const std::string& programDir, const std::string& stateDir = UndoStateDir());

  TUndoBackup(TUndoBackup&& other) noexcept;
  TUndoBackup& operator=(TUndoBackup&&) = delete;
  TUndoBackup(const TUndoBackup&) = delete;
  TUndoBackup& operator=(const TUndoBackup&) = delete;
  ~TUndoBackup();

  // To be called right before the file `name` of the program directory is
  // replaced or created with what `becomes` describes: keeps the present
  // file, or records that there is none. `name` is a bare name as spelled
  // on disk; anything else (empty, "." or "..", holding "/" or NUL) raises
  // EUndoError, and so does a name that is a folder or a link, or any
  // failure to keep. When this returns, the record is in the journal; it
  // is on the disk once Replacing returns. Of a name kept before in this installation only what it becomes is
  // recorded, so the file from before the installation is what stays.
  void KeepBeforeReplace(const std::string& name, const TFileImprint& becomes);

  // To be called right before the file `name` is given the modification
  // time `seconds` and nothing else: records its old time (its bytes stay
  // where they are) and what it becomes. Raises as KeepBeforeReplace, and
  // for a name that is no file.
  void KeepBeforeDating(const std::string& name, std::int64_t seconds);

  // To be called once the files about to change have been kept and right
  // before the first of them is replaced, created or re-dated, every time:
  // puts what was kept since the last call on the disk, one flush for all
  // of it. The first call that has anything kept makes this backup the one
  // undone; one before anything is kept does nothing. Raises EUndoError
  // when the backup cannot be flushed or put in place; the files must not
  // change then, and the previous backup is left when it was the first.
  void Replacing();

  // Marks the installation as run to its end, on the disk. A backup that
  // is never committed (the installer died) can still be undone. Without
  // Replacing it does nothing.
  void Commit();

  // Number of names kept or recorded as added so far.
  int Count() const { return static_cast<int>(names_); }

  // True when a backup of `programDir` exists (complete or not).
  static bool HasBackup(const std::string& programDir, const std::string& stateDir = UndoStateDir());

  // Fills `info` from the backup of `programDir`; false when there is none.
  // Raises EUndoError when its journal is damaged.
  static bool Describe(const std::string& programDir, TUndoInfo& info,
                       const std::string& stateDir = UndoStateDir());

  // Puts every kept file back (each whole, with its old time and bits),
  // gives re-dated files their old time and removes the files recorded as
  // added, each only while it is what the installation made of it; a file
  // changed since (also one deleted or made a link) is left alone and named
  // in `changed`. Then drops the backup, or keeps in it only the changed
  // files that it has old bytes or an old time of. Whether undoing is
  // allowed now (TaRoN running) is the caller's question. Raises EUndoError
  // on a damaged backup (before anything is touched), among them a kept
  // file linked to another file, or on a file that cannot be put back (the
  // backup stays; a new Undo goes on). A backup of the first journal
  // format, which has no record of what files became, is undone whole, as
  // it always was. Temporary files that a killed run left in the folder go
  // first, so the caller holds the folder's lock.
  static TUndoOutcome Undo(const std::string& programDir, const std::string& stateDir = UndoStateDir());

  // What the backup holds of a file (UndoJournal.h).
  using TKind = TUndoEntryKind;
  using TEntry = TUndoEntry;

 private:
  TUndoBackup(int dirFd, std::string programDir, std::string backupPath);
  void Start();
  void MakeDurable();
  std::string FolderPath() const;
  // A name's latest record, read back from the journal, and its place in
  // the index.
  struct TKnown {
    TEntry entry;
    off_t* at;
  };
  std::optional<TKnown> Find(const std::string& name);
  void KeepBytes(TEntry& entry, const std::string& name);
  void Record(const TEntry& entry, off_t* at);

  int dirFd_ = -1;          // the program directory
  int backupFd_ = -1;       // this installation's backup folder, once started
  std::string programDir_;  // canonical path
  std::string backupPath_;
  std::optional<TUndoJournalAppender> journal_;  // once started
  // Where in the journal the latest record of each name begins, by a hash
  // of the name: a name kept again follows on from that record. The
  // journal holds the rest, so a file costs memory these few bytes only.
  std::unordered_multimap<std::size_t, off_t> records_;
  std::size_t names_ = 0;
  bool replacing_ = false;  // this backup has taken the previous one's place
  bool newNames_ = false;   // names made in the backup folder since its last flush
  std::size_t nextSlot_ = 0;
};

}  // namespace morvane
