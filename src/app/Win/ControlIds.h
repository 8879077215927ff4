#pragma once
// The window classes and control identifiers of the Windows windows. Tools
// and tests that drive the windows from outside find them by these.

namespace morvane::win {

// Window classes.
inline constexpr wchar_t kMainClass[] = L"TfrmMain";
inline constexpr wchar_t kSplashClass[] = L"TfrmSplash";
inline constexpr wchar_t kSplashPanelClass[] = L"TfrmSplashPanel";
inline constexpr wchar_t kInfoClass[] = L"TfrmMorvaneUpd2Info";
// The chooser is a dialog (class "#32770") captioned "Katalog plików importu".

// Controls of the main window, all direct children of it.
enum TMainControl : int {
  idPanel1 = 100,
  idLblProgramDir = 101,
  idLedProgramDir = 102,
  idSpeedButton1 = 103,  // "Zmień"
  idSbRefreshList = 104,
  idLblDownloadFrom = 105,
  idLedDownloadFrom = 106,  // never shown
  idLvFilesToUpdate = 110,  // report list view with check boxes, three columns
  idProgressBar1 = 111,
  idPanel2 = 112,
  idChbSelectAll = 113,
  idBbtPobierz = 114,
  idBbtCofnij = 115,
  idLabel1 = 116,  // the counter
  idStatusBar = 117,
};

// Controls of the directory chooser.
enum TChooserControl : int {
  idBitBtn1 = 1,  // IDOK
  idBitBtn2 = 2,  // IDCANCEL
  idChooserPanel1 = 200,
  idDirectoryListBox = 201,
  idDriveComboBox1 = 202,
  idDriveLabel = 203,
};

// Controls of the wait splash.
enum TSplashControl : int {
  idSplashPanel1 = 300,
  idSplashLabel1 = 301,  // "Proszę czekać..."
  idSplashLabel2 = 302,  // the message of the call
  idSplashPanel2 = 303,  // where the bar is drawn
};

}  // namespace morvane::win
