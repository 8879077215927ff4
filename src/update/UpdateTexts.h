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
extern const char* const kTaronNotFound;
// A signed source whose manifest or signature does not come.
extern const char* const kSourceNotSigned;
// Descriptors that differ from the signed manifest are left out of the list.
extern const char* const kDescriptorsRefused;
// The serial accepted before cannot be read (the source is refused) or the
// new one cannot be kept; each followed by the settings file.
extern const char* const kAcceptedSerialUnreadable;
extern const char* const kAcceptedSerialUnwritable;

// Undoing the last installation.
extern const char* const kUndoing;
extern const char* const kUndoFailed;   // followed by the reason
extern const char* const kUndoCounter;  // followed by the count
extern const char* const kNothingToUndo;

}  // namespace morvane::texts
