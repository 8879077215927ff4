#include "UpdateTexts.h"

namespace morvane::texts {

const char* const kCheckingConnection = "Sprawdzam połączenie ...";
const char* const kNoConnection = "Nie można uzyskać połączenia z serwerem aktualizacji!";
const char* const kFetchingList = "Pobieram informacje o dostępnych aktualizacjach...";
const char* const kNoIndex = "Nie można pobrać informacji o aktualizacjach!";
const char* const kCloseTaronAtStart = "Przed pobraniem aktualizacji należy zamknąć program TaRoN";
const char* const kCloseTaronFirst = "Przed pobraniem aktualizacji należy zamknąć program TaRoN!";
// Spelled as the users have always seen it.
const char* const kInstalling = "Pobieranie akualizacji - proszę czekać...";
const char* const kInstallFailed = "Wystąpił błąd podczas pobierania aktualizacji dla: ";
const char* const kCounter = "Liczba zaktualizowanych plików: ";
const char* const kAlreadyRunning = "Program MorvaneUpd2 jest już uruchomiony.";
const char* const kTaronFolderBusy =
    "Inna kopia programu MorvaneUpd2 aktualizuje właśnie ten katalog programu TaRoN. Spróbuj ponownie, gdy "
    "skończy.";
const char* const kTaronFolderUnlockable =
    "Nie można założyć blokady katalogu programu TaRoN, więc nic w nim nie zmieniono. Sprawdź, czy można "
    "pisać w folderze: ";
const char* const kTaronNotFound = "Nie znaleziono programu TaRoN w podanym katalogu.";
const char* const kSourceNotSigned = "Nie można pobrać podpisu źródła aktualizacji!";
const char* const kDescriptorsRefused =
    "Informacje o niektórych aktualizacjach różnią się od podpisanego spisu plików i zostały pominięte!";
const char* const kUnjudgedNotFound = "Na serwerze nie ma informacji o aktualizacji tego pliku!";
const char* const kUnjudgedConnectionLost =
    "Połączenie z serwerem zostało przerwane podczas pobierania informacji o aktualizacji tego pliku!";
const char* const kUnjudgedSizeWrong = "Informacja o aktualizacji tego pliku ma nieprawidłową długość!";
const char* const kUnjudgedTooSlow = "Serwer zbyt wolno przesyłał informację o aktualizacji tego pliku!";
const char* const kUnjudgedRefused =
    "Informacja o aktualizacji tego pliku różni się od podpisanego spisu plików!";
const char* const kUnjudgedUnreadable = "Nie można odczytać informacji o aktualizacji tego pliku!";
const char* const kSomeUnjudged = "Nie udało się sprawdzić wszystkich plików z listy aktualizacji!";
const char* const kTaronNotInFolder = "Nie znaleziono programu TaRoN (TaRoN.exe) w katalogu: ";
const char* const kTaronNowhere = "Nie znaleziono programu TaRoN.";
const char* const kAcceptedSerialUnreadable =
    "Nie można odczytać ustawień, więc nie da się sprawdzić, czy źródło aktualizacji nie podaje starszych "
    "plików niż poprzednio! Plik ustawień: ";
const char* const kAcceptedSerialUnwritable =
    "Nie można zapisać ustawień, więc następnym razem nie da się sprawdzić, czy źródło aktualizacji nie "
    "podaje starszych plików niż teraz! Plik ustawień: ";

const char* const kUndoing = "Przywracanie plików sprzed aktualizacji - proszę czekać...";
const char* const kUndoFailed = "Nie udało się cofnąć aktualizacji: ";
const char* const kNeedsAdministrator =
    "Instalacja i cofanie aktualizacji wymagają uprawnień administratora. Uruchom program jako "
    "administrator.";
const char* const kUndoCounter = "Liczba przywróconych plików: ";
const char* const kNothingToUndo = "Nie ma aktualizacji do cofnięcia.";
const char* const kUndoChanged = "Tych plików zmienionych po aktualizacji nie przywrócono:";

}  // namespace morvane::texts
