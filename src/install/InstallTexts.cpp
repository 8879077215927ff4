/*
 * Builds the Polish messages for failures of the undo backup and its record. Fixed fragments say
 * what failed or why, SystemReason turns an errno value into a fragment of the same kind, and the
 * functions after it join fragments with paths into whole sentences. Nothing here keeps state or
 * reads errno itself.
 */
#include "InstallTexts.h"

#include <cerrno>

#include "SystemCalls.h"

namespace morvane::texts {

// The header's extern declarations give these constants external linkage; without that include,
// const at namespace scope would keep them local to this file. Each stops before the path, which
// FileFailure adds in quotes.
const char* const kCannotOpenFile = "Nie można otworzyć pliku";
const char* const kCannotCreateFile = "Nie można utworzyć pliku";
const char* const kCannotReadFile = "Nie można odczytać pliku";
const char* const kCannotWriteFile = "Nie można zapisać pliku";
const char* const kCannotRemoveFile = "Nie można usunąć pliku";
const char* const kCannotRestoreFile = "Nie można przywrócić pliku";
const char* const kCannotKeepFile = "Nie można zachować kopii pliku";
const char* const kCannotOpenFolder = "Nie można otworzyć katalogu";
const char* const kCannotCreateFolder = "Nie można utworzyć katalogu";
const char* const kCannotRemoveFolder = "Nie można usunąć katalogu";
const char* const kCannotReplaceFolder = "Nie można zastąpić katalogu";
const char* const kCannotRestoreFolder = "Nie można przywrócić katalogu";

// Reasons start in lower case and carry no full stop, because they land after the colon in
// FileFailure, which ends the sentence.
const char* const kNotRegularFile = "to nie jest zwykły plik";
const char* const kJournalUnsure = "nie wiadomo, co z zapisu jest na dysku po wcześniejszym błędzie";
const char* const kNotPlainFileName = "to nie jest zwykła nazwa pliku";

// These stand inside the parentheses of UndoRecordDamaged, after the line number, so they too have
// no capital or full stop.
const char* const kRecordUnfinishedLine = "niedokończony wiersz";
const char* const kRecordTextAfterEnd = "tekst po zakończeniu zapisu";
const char* const kRecordOtherVersion = "zapis innej wersji programu";
const char* const kRecordNoFolder = "brak katalogu programu";
const char* const kRecordNoState = "brak stanu instalacji";
const char* const kRecordWrongCount = "nieprawidłowa liczba plików";
const char* const kRecordBadAttributes = "nieprawidłowe atrybuty pliku";
const char* const kRecordBadKeptFile = "nieprawidłowa kopia pliku";
const char* const kRecordKeptFileTwice = "ta sama kopia pliku podana dwa razy";
const char* const kRecordUnknownEntry = "nieznany wpis";
const char* const kRecordBadFileName = "nieprawidłowa nazwa pliku";
const char* const kRecordBadInstalledFile = "nieprawidłowy opis zainstalowanego pliku";
const char* const kRecordFileTwice = "ten sam plik podany dwa razy";
const char* const kRecordDoesNotFollow = "wpis nie pasuje do wcześniejszego wpisu tego pliku";
const char* const kRecordNoEnd = "brak zakończenia zapisu";

// The caller passes the errno value, and must save it before any other call that could overwrite
// it.
std::string SystemReason(int error) {
  switch (error) {
    case ENOENT:
      return "nie ma takiego pliku ani katalogu";
    case EACCES:
      return "brak dostępu";
    case EPERM:
      return "operacja niedozwolona";
    case ENOTDIR:
      return "to nie jest katalog";
    case EISDIR:
      return "to jest katalog";
    // Opening with O_NOFOLLOW gives this code when the last component is a symbolic link, hence
    // the wording.
    case ELOOP:
      return "napotkano dowiązanie symboliczne";
    case ENOSPC:
      return "brak miejsca na dysku";
    case EDQUOT:
      return "przekroczono przydział miejsca na dysku";
    case EROFS:
      return "dysk jest tylko do odczytu";
    case EEXIST:
      return "plik już istnieje";
    case ENOTEMPTY:
      return "katalog nie jest pusty";
    case EINVAL:
      return "nieprawidłowy argument";
    case EIO:
      return "błąd odczytu lub zapisu dysku";
    case EMLINK:
      return "zbyt wiele dowiązań do pliku";
    case EXDEV:
      return "pliki leżą na różnych dyskach";
    case ENAMETOOLONG:
      return "zbyt długa nazwa";
    case EBUSY:
      return "plik jest zajęty";
    // The limit of the process and that of the whole system read the same to the user.
    case EMFILE:
    case ENFILE:
      return "zbyt wiele otwartych plików";
    case ENOMEM:
      return "brak pamięci";
    case EFBIG:
      return "plik jest zbyt duży";
    // The number keeps an unlisted error identifiable: 110 gives "błąd systemu (kod 110)".
    default:
      return "błąd systemu (kod " + std::to_string(error) + ")";
  }
}

std::string FileFailure(const char* what, const std::string& path, const std::string& reason) {
  // The first piece is made a std::string because two char pointers cannot be joined with +. With
  // kCannotOpenFile and EACCES the result reads: Nie można otworzyć pliku "/a/b.dll": brak
  // dostępu.
  return std::string(what) + " \"" + path + "\": " + reason + ".";
}

std::string UndoRecordDamaged(const std::string& path, int line, const char* why) {
  return "Zapis kopii zapasowej \"" + path + "\" jest uszkodzony (wiersz " + std::to_string(line) + ": " +
         why + ").";
}

std::string UndoRecordTooLarge(const std::string& path) {
  return "Zapis kopii zapasowej \"" + path + "\" jest zbyt duży.";
}

// One text covers both a missing copy and one of the wrong size, so a caller need not tell them
// apart.
std::string UndoBackupCopyWrong(const std::string& backup, const std::string& name) {
  return "Kopia zapasowa \"" + backup + "\" jest uszkodzona: brak kopii pliku \"" + name +
         "\" albo ma ona nieprawidłowy rozmiar.";
}

// The text says that nothing was undone, so it is true only if raised before the undo changes its
// first file.
std::string UndoFileLinkedElsewhere(const std::string& path) {
  return "Plik kopii zapasowej \"" + path + "\" jest połączony z innym plikiem; niczego nie cofnięto.";
}

}  // namespace morvane::texts
