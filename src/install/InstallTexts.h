#pragma once
// What the undo backup tells its user when it fails, in the program's
// language (UTF-8). The update job shows these after its own texts.

#include <string>

namespace morvane::texts {

// What could not be done to a file or folder; FileFailure names the path
// and the reason after it.
extern const char* const kCannotOpenFile;
extern const char* const kCannotCreateFile;
extern const char* const kCannotReadFile;
extern const char* const kCannotWriteFile;
extern const char* const kCannotRemoveFile;
extern const char* const kCannotRestoreFile;
extern const char* const kCannotKeepFile;
extern const char* const kCannotOpenFolder;
extern const char* const kCannotCreateFolder;
extern const char* const kCannotRemoveFolder;
extern const char* const kCannotReplaceFolder;
extern const char* const kCannotRestoreFolder;

// Reasons of our own, beside those of the system.
extern const char* const kNotRegularFile;
extern const char* const kJournalUnsure;
extern const char* const kNotPlainFileName;

// Why the undo record cannot be read, given with the line where it was seen.
extern const char* const kRecordUnfinishedLine;
extern const char* const kRecordTextAfterEnd;
extern const char* const kRecordOtherVersion;
extern const char* const kRecordNoFolder;
extern const char* const kRecordNoState;
extern const char* const kRecordWrongCount;
extern const char* const kRecordBadAttributes;
extern const char* const kRecordBadKeptFile;
extern const char* const kRecordKeptFileTwice;
extern const char* const kRecordUnknownEntry;
extern const char* const kRecordBadFileName;
extern const char* const kRecordBadInstalledFile;
extern const char* const kRecordFileTwice;
extern const char* const kRecordDoesNotFollow;
extern const char* const kRecordNoEnd;

// Why a system call failed (errno): the common causes in words, any other
// by its number.
std::string SystemReason(int error);

std::string FileFailure(const char* what, const std::string& path, const std::string& reason);
std::string UndoRecordDamaged(const std::string& path, int line, const char* why);
std::string UndoRecordTooLarge(const std::string& path);
std::string UndoBackupCopyWrong(const std::string& backup, const std::string& name);
std::string UndoFileLinkedElsewhere(const std::string& path);

}  // namespace morvane::texts
