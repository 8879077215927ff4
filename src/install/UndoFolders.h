#pragma once
// Inside the undo backup: the state folder's layout (UndoBackup.h), finding
// a program directory's backup in it, clearing what a killed run left
// there, and the error helpers the parts share. Not for callers.

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "UndoBackup.h"

namespace morvane::undo {

inline constexpr std::string_view kDropped = ".dropped";
inline constexpr std::string_view kNext = ".next";
inline constexpr std::string_view kPrevious = ".previous";

// Failures of system calls inside a step travel as system_error until the
// step turns them into an EUndoError that names the file.
[[noreturn]] void RaiseErrno(int error = errno);
[[noreturn]] void Fail(const char* what, const std::string& path, int error);
[[noreturn]] void FailBecause(const char* what, const std::string& path, const char* reason);

// A name of a file right in the program directory: not empty, "." or "..",
// and without "/" or NUL.
bool IsBareFileName(std::string_view name);

// The kept file of slot `index`.
std::string KeptName(std::size_t index);

// The directory as the file system knows it, so that two spellings of one
// directory share one backup. Empty when it does not exist.
std::string CanonicalDir(const std::string& programDir);

// "<name>-<digest>" of the canonical directory (UndoBackup.h).
std::string BackupFolderName(const std::string& canonicalDir);

// `dir` ending with "/".
std::string StateDirWithSlash(std::string dir);

// The state folder holding the backup folder `backupPath`, with "/".
std::string StateDirOf(const std::string& backupPath);

// A folder of the state folder, never through a link: -1 with errno set
// (ELOOP or ENOTDIR for a link or a file there).
int OpenOwnFolder(const std::string& path);

// A file of the folder `dirFd` for reading, never through a link and never
// waiting on a FIFO: -1 with errno set when it cannot be opened.
int OpenFileAt(int dirFd, const std::string& name);

// The imprint of the open file `fd`; a failure to read it raises
// EUndoError `what` naming `path`.
TFileImprint ImprintOrFail(int fd, const char* what, const std::string& path);

// Flushes what has been done to a file or folder; a failure is no error.
void Flush(int fd);
void FlushFolder(const std::string& path);

// A kill between the two renames that put a new backup in place of the
// previous one (TUndoBackup::Replacing): nothing under the backup's name,
// the new one still under ".next" and the previous one, whole, under
// ".previous". No file had been replaced yet, so the previous one is the
// backup.
bool InSwitch(const std::string& backupPath);

struct TFoundBackup {
  std::string canonicalDir;
  std::string folder;  // its name in the state folder
  std::string path;
  TUndoJournal journal;
};

// The backup of `programDir`, when there is one that belongs to it. Raises
// EUndoError when it is damaged.
std::optional<TFoundBackup> FindBackup(const std::string& programDir, const std::string& stateDir);

// Clearing up; UndoLeftovers.cpp.

// Clears what a killed installation left beside the backup `backupPath`: a
// switch stopped in the middle is undone, a new backup that replaced
// nothing yet and a previous one not yet removed go. Raises EUndoError when
// they cannot.
void ClearLeftovers(const std::string& backupPath);

// Removes a backup that has been replaced: its journal first, so that what
// a kill leaves of it is no backup. False when the journal stays. A link
// in its place is removed, never followed.
bool RemoveReplaced(const std::string& path);

// Removes the backup folder `folder` of the state folder `stateDir` (with
// "/"): first renamed aside, so that a kill in the middle leaves no half
// backup under the real name, then deleted.
void DropFolder(const std::string& stateDir, const std::string& folder);

}  // namespace morvane::undo
