/*
 * Turns the arguments of morvane-update into an Options value and holds its usage text.
 * ParseArguments splits options from plain words in one pass, then checks the command and decides
 * whether the first remaining word is a folder or a file name. A caller has to look at `help`
 * before the result, since the Options returned with it are only filled up to that point.
 */
#include "CommandLine.h"

#include <filesystem>
#include <system_error>

#include "LocalPaths.h"

namespace morvane::cli {

void Usage(std::FILE* out) {
  std::fputs(
      "użycie: morvane-update check [--json] [KATALOG]\n"
      "        morvane-update install [--json] [KATALOG] [PLIK]...\n"
      "        morvane-update undo [--json] [KATALOG]\n"
      "        morvane-update --help\n"
      "  check    zestawia pliki źródła aktualizacji z plikami zainstalowanymi;\n"
      "           kod wyjścia 0: brak aktualizacji, 100: są aktualizacje\n"
      "  install  instaluje pliki, które check zaznacza, albo podane PLIKI (nazwy\n"
      "           z listy aktualizacji)\n"
      "  undo     przywraca w KATALOGU pliki sprzed ostatniej aktualizacji;\n"
      "           kod wyjścia 4: nie ma czego cofać\n"
      "  KATALOG  katalog programu TaRoN (ścieżka Windows wskazuje katalog w prefiksie\n"
      "           Wine); pierwszy argument jest KATALOGIEM, gdy jest nazwą katalogu\n"
      "           albo zawiera separator ścieżki; bez pliku TaRoN.exe w nim nic\n"
      "           nie jest zmieniane\n"
      "  --json   dokument JSON na standardowym wyjściu\n"
      "Kod wyjścia 1: błąd (brak połączenia, brak listy aktualizacji, odrzucone\n"
      "źródło podpisane, brak programu TaRoN, plik niesprawdzony, niezainstalowany\n"
      "lub nieprzywrócony), 2: błędne wywołanie, 3: program TaRoN jest uruchomiony.\n"
      "Komunikaty i postęp trafiają na standardowe wyjście błędów.\n",
      out);
}

namespace {

bool LooksLikeDirectory(const std::string& arg) {
  std::error_code ec;
  // A separator is enough, so a mistyped path such as "Gry/TaRoN" still counts as a folder and not
  // as a file to install. A bare name counts only if such a directory exists; with `ec` a failed
  // lookup gives false and throws nothing.
  return arg.find('/') != std::string::npos || arg.find('\\') != std::string::npos || IsWindowsPath(arg) ||
         std::filesystem::is_directory(arg, ec);
}

}  // namespace

std::optional<Options> ParseArguments(const std::vector<std::string>& args, bool& help, std::FILE* errors) {
  Options options;
  std::vector<std::string> positional;
  std::optional<std::string> command;
  bool onlyPositional = false;
  for (const std::string& arg : args) {
    if (!onlyPositional && (arg == "-h" || arg == "--help")) {
      help = true;
      return options;
    }
    if (!onlyPositional && arg == "--json") {
      options.json = true;
    } else if (!onlyPositional && arg == "--") {
      // After "--" even words with a leading dash are plain, the command included. A lone "-" is
      // plain anyway, because of the size test below.
      onlyPositional = true;
    } else if (!onlyPositional && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(errors, "morvane-update: nieznana opcja %s\n", arg.c_str());
      return std::nullopt;
    } else if (!command) {
      command = arg;
    } else {
      positional.push_back(arg);
    }
  }
  // An empty optional differs from every string, so a missing command ends here too, without a
  // message of its own.
  if (command != "check" && command != "install" && command != "undo") {
    if (command) std::fprintf(errors, "morvane-update: nieznane polecenie %s\n", command->c_str());
    return std::nullopt;
  }
  options.install = *command == "install";
  options.undo = *command == "undo";
  // "install abc.trn" keeps the word as a file unless a directory has that name; check and undo
  // take their first word as the folder whatever it looks like.
  if (!positional.empty() && (!options.install || LooksLikeDirectory(positional.front()))) {
    options.dir = positional.front();
    positional.erase(positional.begin());
  }
  if (!options.install && !positional.empty()) return std::nullopt;
  options.files = positional;
  return options;
}

}  // namespace morvane::cli
