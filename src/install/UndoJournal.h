#pragma once
// The journal of an undo backup: what it records of each file and the text
// file that holds it, in a backup folder (UndoBackup.h tells the layout).
//
// The text, one record a line, fields split by single spaces, bytes that
// would break them (controls, space, "%", DEL) as %XX:
//   MorvaneUpd2 undo 2
//   dir <program directory>
//   complete 0|1
//   added <name> <now> <was>
//   dated <seconds> <nanoseconds> <name> <now> <was>
//   kept <slot> <seconds> <nanoseconds> <octal mode> <size> <name> <now> <was>
//   end <number of records>
// where <now> and <was> are "size,seconds,nanoseconds,sha256" or "-".
// The first format ("MorvaneUpd2 undo 1") has neither slots nor imprints
// and numbers kept files by their line; it is read, never written.
//
// Nothing but a whole journal is read: a line cut short (no LF), text after
// "end", no "end", or a count that is not the number of records makes the
// journal damaged, never a shorter backup.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The text of `journal`, always in the present format.
std::string FormatUndoJournal(const TUndoJournal& journal);

// Reads what FormatUndoJournal wrote, or the first format. Any other text
// raises EUndoError naming `shownPath` and the line.
TUndoJournal ParseUndoJournal(std::string_view text, const std::string& shownPath);

// The journal of the backup folder `folder`; nothing when there is neither.
// A folder or journal that is a link or anything but a folder and a file is
// refused (EUndoError), as is a damaged one or one of more than 64 MiB.
std::optional<TUndoJournal> ReadUndoJournal(const std::string& folder);

// Replaces the journal of the open backup folder `folderFd` (shown as
// `folderPath`) with `journal`: on the disk when this returns, and on a
// failure (EUndoError) the one before stays whole.
void WriteUndoJournal(int folderFd, const std::string& folderPath, const TUndoJournal& journal);

}  // namespace morvane
