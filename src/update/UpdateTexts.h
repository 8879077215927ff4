#pragma once
// What the update job tells its user, in the program's language (UTF-8).
// The window and the terminal tool show the same texts.

namespace morvane::texts {

extern const char* const kCheckingConnection;
extern const char* const kNoConnection;
extern const char* const kFetchingList;
extern const char* const kNoIndex;
// At start the sentence ends without an exclamation mark, before an
// installation with one: users have always seen them so.
extern const char* const kCloseTaronAtStart;
extern const char* const kCloseTaronFirst;
extern const char* const kInstalling;
extern const char* const kInstallFailed;  // followed by the package name
extern const char* const kCounter;        // followed by the count
extern const char* const kAlreadyRunning;
// Another run, with a working folder of its own, installs into or undoes in
// the same TaRoN folder.
extern const char* const kTaronFolderBusy;
// Followed by the folder of the locks.
extern const char* const kTaronFolderUnlockable;
extern const char* const kTaronNotFound;
// A signed source whose manifest or signature does not come.
extern const char* const kSourceNotSigned;
// Descriptors that differ from the signed manifest are left out of the list.
extern const char* const kDescriptorsRefused;
// The serial accepted before cannot be read (the source is refused) or the
// new one cannot be kept; each followed by the settings file.
extern const char* const kAcceptedSerialUnreadable;
extern const char* const kAcceptedSerialUnwritable;

// Why a file of the list could not be judged; its row keeps the placeholders.
extern const char* const kUnjudgedNotFound;
extern const char* const kUnjudgedConnectionLost;
extern const char* const kUnjudgedSizeWrong;
extern const char* const kUnjudgedTooSlow;
extern const char* const kUnjudgedRefused;
extern const char* const kUnjudgedUnreadable;
// The terminal's summary when any file could not be judged.
extern const char* const kSomeUnjudged;
// The terminal tool takes a folder given to it as final.
extern const char* const kTaronNotInFolder;  // followed by the folder
extern const char* const kTaronNowhere;

// Undoing the last installation.
extern const char* const kUndoing;
extern const char* const kUndoFailed;   // followed by the reason
// Installing and undoing change TaRoN's folder, which only an administrator
// may change on Windows.
extern const char* const kNeedsAdministrator;
extern const char* const kUndoCounter;  // followed by the count
extern const char* const kNothingToUndo;
// Followed by the names of the files left as they are, one a line.
extern const char* const kUndoChanged;

}  // namespace morvane::texts
