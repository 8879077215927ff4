#pragma once
// The journal of an undo backup: what it records of each file and the text
// file that holds it, in a backup folder (UndoBackup.h tells the layout).
//
// The text, one record a line, fields split by single spaces, bytes that
// would break them (controls, space, "%", DEL) as %XX:
//   MorvaneUpd2 undo 3
//   dir <program directory>
//   added <name> <now> <was>
//   dated <seconds> <nanoseconds> <name> <now> <was>
//   kept <slot> <seconds> <nanoseconds> <octal mode> <size> <name> <now> <was>
//   complete
// where <now> and <was> are "size,seconds,nanoseconds,sha256" or "-".
// Records are appended as the installation goes. A later record of a name
// supersedes the earlier one and must follow on from it: its <was> is the
// earlier <now>, and it keeps what the earlier one had of the file from
// before (a "dated" one may become "kept" with a new slot). "complete", the
// installation run to its end, is the last line when there is one.
//
// A kill in the middle of an append leaves the last line without its LF:
// that record was never flushed, so its file was not touched yet, and it is
// read as if it were not there. Anything else that is wrong makes the
// journal damaged.
//
// The formats before are read, never written. "MorvaneUpd2 undo 2": line 3
// is "complete 0|1", each name has one record, and "end <number of
// records>" closes the text; nothing but a whole journal is read (a line
// cut short, text after "end", no "end", or a wrong count is damage). The
// first format ("MorvaneUpd2 undo 1") has, besides, neither slots nor
// imprints and numbers kept files by their line.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FileDescriptor.h"
#include "FileImprint.h"

namespace morvane {

enum class TUndoEntryKind {
  Kept,   // bytes kept in k<slot>
  Added,  // did not exist before the installation
  Dated,  // only re-dated: the old time is all there is to undo
};

// What the backup holds of one file.
struct TUndoEntry {
  std::string name;
  TUndoEntryKind kind = TUndoEntryKind::Kept;
  std::int64_t seconds = 0;  // modification time before the installation
  std::int64_t nanoseconds = 0;
  unsigned mode = 0;  // permission bits of the kept file
  std::uint64_t size = 0;
  std::size_t slot = 0;  // the kept file is "k<slot>"
  // What the installation's last step made of the file, and what the
  // step before it had (none: the file as it was before).
  std::optional<TFileImprint> now, was;
};

struct TUndoJournal {
  std::string programDir;  // canonical path
  bool complete = false;   // the installation ran to its end
  // The first format: no record of what the installation made of a file.
  bool legacy = false;
  std::vector<TUndoEntry> entries;
};

// The journal's file name in a backup folder.
inline constexpr std::string_view kUndoJournalName = "journal";

// The text of `journal`, always in the present format: one record a file.
std::string FormatUndoJournal(const TUndoJournal& journal);

// Reads the present format, as FormatUndoJournal and TUndoJournalAppender
// write it, or either format before. Any other text
// raises EUndoError naming `shownPath` and the line.
TUndoJournal ParseUndoJournal(std::string_view text, const std::string& shownPath);

// The journal of the backup folder `folder`; nothing when there is neither.
// A folder or journal that is a link or anything but a folder and a file is
// refused (EUndoError), as is a damaged one or one of more than 64 MiB.
std::optional<TUndoJournal> ReadUndoJournal(const std::string& folder);

// The line of one record, with its LF.
std::string FormatUndoRecord(const TUndoEntry& entry);

// Replaces the journal of the open backup folder `folderFd` (shown as
// `folderPath`) with `journal`: on the disk when this returns, and on a
// failure (EUndoError) the one before stays whole.
void WriteUndoJournal(int folderFd, const std::string& folderPath, const TUndoJournal& journal);

// The journal of a backup being built, appended to record by record, and
// flushed when the caller says: a group of records costs one flush.
class TUndoJournalAppender {
 public:
  // Creates the journal, none being there, in the open backup folder
  // `folderFd` shown as `folderPath`, with its first two lines. Its name is
  // durable only once the caller flushes the folder.
  TUndoJournalAppender(int folderFd, const std::string& folderPath, const std::string& programDir);

  // Appends the record of `entry`, or the mark of a finished installation.
  // A failure raises EUndoError and leaves the journal as it was; when even
  // that cannot be made sure, every later call raises. Append returns where
  // the record begins, for ReadRecord.
  off_t Append(const TUndoEntry& entry);
  void AppendComplete();

  // The record appended at `at`, read back from the journal; raises
  // EUndoError when it cannot be read or is no record.
  TUndoEntry ReadRecord(off_t at) const;

  // Puts what was appended since the last flush on the disk (fdatasync);
  // nothing to do when nothing was. A failure raises EUndoError, and so
  // does every later call: what the disk holds is unknown then.
  void Flush();

 private:
  void Write(const std::string& line);

  TFd fd_;
  std::string shownPath_;
  off_t size_ = 0;  // bytes of whole records
  bool unflushed_ = false;
  bool broken_ = false;
};

}  // namespace morvane
