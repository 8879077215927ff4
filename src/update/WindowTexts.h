#pragma once
// What the program's windows say (UTF-8): captions, labels, column heads and
// the names assistive technology reads. The Qt window and the Windows window
// show the same texts from here.

namespace morvane::texts {

// The main window.
extern const char* const kMainCaption;
extern const char* const kProgramDirLabel;
extern const char* const kProgramDirAtDesign;
extern const char* const kDownloadFromLabel;
extern const char* const kChange;  // the button "Zmień", without its mnemonic
extern const char* const kRefreshList;
extern const char* const kFilesListName;
extern const char* const kColumnFiles;
extern const char* const kColumnServer;
extern const char* const kColumnLocal;
extern const char* const kProgressName;
extern const char* const kSelectAll;
extern const char* const kDownload;
extern const char* const kUndo;
extern const char* const kStatusBarName;
// The status text while a refresh runs.
extern const char* const kPleaseWait;
extern const char* const kUndoQuestion;
// Why a row cannot be ticked, for assistive technology.
extern const char* const kNotInstallable;

// The boxes.
// The title of the program's own boxes (and the program's name).
extern const char* const kProgramName;
// The error box's title: the one the system has always given it.
extern const char* const kErrorCaption;
// What assistive technology calls an error box.
extern const char* const kErrorName;
// An error that says nothing of itself.
extern const char* const kUnknownError;
extern const char* const kQuestionCaption;
extern const char* const kYes;
extern const char* const kNo;

// The wait splash.
extern const char* const kSplashCaption;
extern const char* const kSplashWait;

// The directory chooser.
extern const char* const kChooserCaption;
extern const char* const kOk;
extern const char* const kCancel;
extern const char* const kFoldersName;
extern const char* const kDriveName;
extern const char* const kDriveUnavailable;
extern const char* const kDefaultUnavailable;
// A folder's depth in the list, for assistive technology; %1 is the depth
// from 1 (the drive's top folder).
extern const char* const kFolderDepth;

// The information window.
extern const char* const kInfoCaption;

}  // namespace morvane::texts
