#include "WindowTexts.h"

namespace morvane::texts {

const char* const kMainCaption = "Morvane Updater-2";
const char* const kProgramDirLabel = "Katalog programu TaRoN";
const char* const kProgramDirAtDesign = "c:\\Program Files\\Morvane\\TaRoN";
const char* const kDownloadFromLabel = "Źródło aktualizacji";
const char* const kChange = "Zmień";
const char* const kRefreshList = "Odśwież listę";
const char* const kFilesListName = "Pliki do aktualizacji";
const char* const kColumnFiles = "Wybierz pliki do aktualizacji";
const char* const kColumnServer = "Plik na serwerze";
const char* const kColumnLocal = "Plik w komputerze";
const char* const kProgressName = "Postęp pobierania";
const char* const kSelectAll = "Wybierz wszystkie";
const char* const kDownload = "Pobierz aktualizacje";
const char* const kUndo = "Cofnij aktualizację";
const char* const kStatusBarName = "Pasek stanu";
const char* const kPleaseWait = "Proszę czekać";
const char* const kUndoQuestion = "Przywrócić pliki sprzed ostatniej aktualizacji?";
const char* const kNotInstallable = "Nie można zaznaczyć: wpis nie jest samą nazwą pliku.";

const char* const kProgramName = "MorvaneUpd2";
const char* const kErrorCaption = "Error";
const char* const kErrorName = "Błąd";
const char* const kUnknownError = "Unknown error";
const char* const kQuestionCaption = "Potwierdzenie";
const char* const kYes = "Tak";
const char* const kNo = "Nie";

const char* const kSplashCaption = "MorvaneUpd2";
const char* const kSplashWait = "Proszę czekać...";

const char* const kChooserCaption = "Katalog plików importu";
const char* const kOk = "OK";
const char* const kCancel = "Anuluj";
const char* const kFoldersName = "Foldery";
const char* const kDriveName = "Dysk";
const char* const kDriveUnavailable = "Dysk niedostępny.";
const char* const kDefaultUnavailable = "Katalog domyślny niedostępny.";
const char* const kFolderDepth = "Poziom %1";

const char* const kInfoCaption = "MorvaneUpd2 Info";

}  // namespace morvane::texts
