// morvane-update: the update job of the window for terminals and scripts.
// Same directory rules, settings, environment, working folder and run lock
// as the window; no display needed.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Cp1250.h"
#include "DateTime.h"
#include "LocalFiles.h"
#include "LocalPaths.h"
#include "RunLock.h"
#include "TerminalFront.h"
#include "ToolText.h"
#include "UpdateRun.h"
#include "UpdateTexts.h"

namespace {

using morvane::UpdateRow;
using morvane::UpdateRun;

// Exit statuses, as scripts read them (100 as `dnf check-update` gives it).
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTaronRuns = 3;
constexpr int kExitNothingToUndo = 4;
constexpr int kExitUpdates = 100;

const char* const kUnknownFile = "Tego pliku nie ma na liście aktualizacji: ";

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
      "           albo zawiera separator ścieżki\n"
      "  --json   dokument JSON na standardowym wyjściu\n"
      "Kod wyjścia 1: błąd (brak połączenia, brak listy aktualizacji, odrzucone\n"
      "źródło podpisane, plik niezainstalowany lub nieprzywrócony), 2: błędne\n"
      "wywołanie, 3: program TaRoN jest uruchomiony. Komunikaty i postęp trafiają\n"
      "na standardowe wyjście błędów.\n",
      out);
}

struct Options {
  bool install = false;
  bool undo = false;
  bool json = false;
  std::string dir;
  std::vector<std::string> files;  // UTF-8, as given
};

bool LooksLikeDirectory(const std::string& arg) {
  std::error_code ec;
  return arg.find('/') != std::string::npos || arg.find('\\') != std::string::npos ||
         morvane::IsWindowsPath(arg) || std::filesystem::is_directory(arg, ec);
}

// nullopt: a wrong command line (said on stderr).
std::optional<Options> ParseArguments(int argc, char** argv, bool& help) {
  Options options;
  std::vector<std::string> positional;
  std::optional<std::string> command;
  bool onlyPositional = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!onlyPositional && (arg == "-h" || arg == "--help")) {
      help = true;
      return options;
    }
    if (!onlyPositional && arg == "--json") {
      options.json = true;
    } else if (!onlyPositional && arg == "--") {
      onlyPositional = true;
    } else if (!onlyPositional && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "morvane-update: nieznana opcja %s\n", arg.c_str());
      return std::nullopt;
    } else if (!command) {
      command = arg;
    } else {
      positional.push_back(arg);
    }
  }
  if (command != "check" && command != "install" && command != "undo") {
    if (command) std::fprintf(stderr, "morvane-update: nieznane polecenie %s\n", command->c_str());
    return std::nullopt;
  }
  options.install = *command == "install";
  options.undo = *command == "undo";
  if (!positional.empty() && (!options.install || LooksLikeDirectory(positional.front()))) {
    options.dir = positional.front();
    positional.erase(positional.begin());
  }
  if (!options.install && !positional.empty()) return std::nullopt;
  options.files = positional;
  return options;
}

// --- Output ---------------------------------------------------------------------

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonOptional(const std::string& utf8) {
  return utf8.empty() ? "null" : JsonString(utf8);
}

// Local time as ISO 8601 without a zone: the program's dates are local.
std::string IsoDate(std::optional<morvane::TDateTime> date) {
  if (!date) return "";
  const std::optional<morvane::DateTimeParts> p = morvane::DecodeDateTime(*date);
  if (!p) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", p->year, p->month, p->day, p->hour,
                p->minute, p->second);
  return text;
}

// One row as a script sees it.
struct FileReport {
  std::string name;
  bool update = false;
  std::string serverVersion, serverDate, localVersion, localDate;
  bool asked = false;  // install: the row was to be installed
  bool installed = false;
  std::string error;
};

FileReport Report(const UpdateRun& run, const morvane::cli::TerminalFront& front, std::size_t i) {
  const UpdateRow& row = run.Rows[i];
  const std::string& entry = (*run.UpdateFiles)[i];
  FileReport r;
  r.name = morvane::Cp1250ToUtf8(entry);
  r.update = row.ticked;
  r.serverVersion = morvane::Cp1250ToUtf8(morvane::SplitRowText(front.ServerText(i)).version);
  r.serverDate = IsoDate(row.serverDate);
  r.localVersion = morvane::Cp1250ToUtf8(morvane::SplitRowText(front.LocalText(i)).version);
  if (const auto file = morvane::InstalledFile(run.ListPlace(), entry))
    r.localDate = IsoDate(morvane::FileAge(*file));
  r.installed = row.installed;
  r.error = row.error;
  return r;
}

void PrintJson(const std::vector<FileReport>& files, bool install, const std::string& error) {
  std::string out = "{\n  \"files\": [";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileReport& f = files[i];
    out += i ? ",\n    {" : "\n    {";
    out += "\"name\": " + JsonString(f.name);
    out += ", \"update\": " + std::string(f.update ? "true" : "false");
    out += ", \"server_version\": " + JsonOptional(f.serverVersion);
    out += ", \"server_date\": " + JsonOptional(f.serverDate);
    out += ", \"local_version\": " + JsonOptional(f.localVersion);
    out += ", \"local_date\": " + JsonOptional(f.localDate);
    if (install) {
      out += ", \"installed\": " + std::string(f.installed ? "true" : "false");
      out += ", \"error\": " + JsonOptional(f.error);
    }
    out += "}";
  }
  out += files.empty() ? "]" : "\n  ]";
  if (!error.empty()) out += ",\n  \"error\": " + JsonString(error);
  out += "\n}\n";
  std::fputs(out.c_str(), stdout);
}

void PrintTable(const UpdateRun& run, const morvane::cli::TerminalFront& front) {
  using morvane::tools::PrintableCp1250;
  std::size_t width = 4;
  for (const UpdateRow& row : run.Rows) width = std::max(width, PrintableCp1250(row.caption).size());
  for (std::size_t i = 0; i < run.Rows.size(); ++i) {
    const UpdateRow& row = run.Rows[i];
    std::printf("%s %-*s  %s  |  %s\n", row.ticked ? "*" : " ", static_cast<int>(width),
                PrintableCp1250(row.caption).c_str(), PrintableCp1250(front.ServerText(i)).c_str(),
                PrintableCp1250(front.LocalText(i)).c_str());
  }
}

// --- The job ----------------------------------------------------------------------

class Job {
 public:
  Job(const Options& options, morvane::cli::TerminalFront& front)
      : options_(options), front_(front), run_(front) {}

  int Run() {
    if (options_.undo) return Undo();
    const int started = Start();
    if (started != kExitOk) return Finish(started);
    return Finish(options_.install ? Install() : Check());
  }

 private:
  int Start() {
    const std::string workDirError = morvane::EnsureWorkDir();
    if (!workDirError.empty()) return Fail(workDirError);
    // Two runs on one working folder would delete each other's downloads;
    // the window counts as one.
    if (lock_.Take(morvane::WorkDir()) == morvane::TRunLock::TResult::Busy)
      return Fail(morvane::texts::kAlreadyRunning);
    workDirOurs_ = true;
    morvane::ClaimWorkDir(morvane::WorkDir(), morvane::WorkDirIsDedicated());
    // No information page in a terminal.
    run_.InfoPageAllowed = false;
    run_.Settle(options_.dir);
    switch (run_.StartPass()) {
      case morvane::TStartOutcome::Listed:
        return kExitOk;
      case morvane::TStartOutcome::TaronRunning:
        return Said(kExitTaronRuns, morvane::texts::kCloseTaronAtStart);
      case morvane::TStartOutcome::NoConnection:
        return Said(kExitFailed, morvane::texts::kNoConnection);
      case morvane::TStartOutcome::NoIndex:
        return Said(kExitFailed, morvane::texts::kNoIndex);
      case morvane::TStartOutcome::Refused:
        return Said(kExitFailed, run_.Refusal);
      case morvane::TStartOutcome::Stopped:
        break;
    }
    return kExitFailed;
  }

  int Check() {
    if (!options_.json) PrintTable(run_, front_);
    // Descriptors of a signed source left out: the list is not whole.
    if (!run_.Refusal.empty()) return Said(kExitFailed, run_.Refusal);
    for (const UpdateRow& row : run_.Rows)
      if (row.ticked) return kExitUpdates;
    return kExitOk;
  }

  int Install() {
    if (run_.ProgramDir.empty()) return Fail(morvane::texts::kTaronNotFound);
    std::vector<std::string> unknown;
    if (!options_.files.empty()) {
      std::set<std::string> named;
      for (const std::string& file : options_.files) named.insert(morvane::Utf8ToCp1250(file));
      for (std::size_t i = 0; i < run_.Rows.size(); ++i) {
        run_.Rows[i].ticked = named.erase((*run_.UpdateFiles)[i]) > 0;
      }
      for (const std::string& name : named) unknown.push_back(morvane::Cp1250ToUtf8(name));
    }
    for (const std::string& name : unknown) front_.ShowError(kUnknownFile + name);
    for (std::size_t i = 0; i < run_.Rows.size(); ++i)
      if (run_.Rows[i].ticked) asked_.insert(i);
    // TaRoN may have been started since the list was made.
    if (front_.TaronIsRunning()) return Said(kExitTaronRuns, morvane::texts::kCloseTaronFirst, true);
    int counter = 0;
    try {
      counter = run_.InstallSelected();
    } catch (const std::exception& e) {
      front_.ShowError(e.what());
      error_ = e.what();
    }
    if (!options_.json) std::fprintf(stderr, "%s%d\n", morvane::texts::kCounter, counter);
    // Descriptors of a signed source left out: what waits was not all seen.
    if (error_.empty()) error_ = run_.Refusal;
    bool all = unknown.empty() && error_.empty() && !front_.StopAsked();
    for (const std::size_t i : asked_) {
      UpdateRow& row = run_.Rows[i];
      if (row.installed) continue;
      all = false;
      if (row.error.empty()) row.error = error_.empty() ? "Nie zainstalowano." : error_;
      if (!options_.json)
        std::fprintf(stderr, "%s: %s\n", morvane::tools::PrintableCp1250(row.caption).c_str(),
                     morvane::tools::Printable(row.error).c_str());
    }
    if (options_.json) {
      std::vector<FileReport> files = Reports();
      for (const std::string& name : unknown) {
        FileReport r;
        r.name = name;
        r.error = kUnknownFile + name;
        files.push_back(r);
      }
      PrintJson(files, true, error_);
      reported_ = true;
    }
    return all ? kExitOk : kExitFailed;
  }

  // Needs no source: the backup is on this machine.
  int Undo() {
    const std::string workDirError = morvane::EnsureWorkDir();
    if (!workDirError.empty()) return UndoEnd(Fail(workDirError));
    // Not while the window or another run installs.
    if (lock_.Take(morvane::WorkDir()) == morvane::TRunLock::TResult::Busy)
      return UndoEnd(Fail(morvane::texts::kAlreadyRunning));
    run_.Settle(options_.dir);
    if (run_.ProgramDir.empty()) return UndoEnd(Fail(morvane::texts::kTaronNotFound));
    const morvane::TUndoReport report = run_.UndoLastInstallation();
    switch (report.result) {
      case morvane::TUndoResult::Restored:
        restored_ = report.restored;
        removed_ = report.removed;
        changed_ = report.changed;
        if (!options_.json)
          std::fprintf(stderr, "%s%d\n", morvane::texts::kUndoCounter, report.restored + report.removed);
        // Files changed since the installation were left as they are: not
        // all was undone.
        if (changed_.empty()) return UndoEnd(kExitOk);
        front_.ShowError(morvane::texts::kUndoChanged);
        for (const std::string& name : changed_)
          std::fprintf(stderr, "  %s\n", morvane::tools::Printable(name).c_str());
        return UndoEnd(kExitFailed);
      case morvane::TUndoResult::NothingToUndo:
        return UndoEnd(Said(kExitNothingToUndo, morvane::texts::kNothingToUndo, true));
      case morvane::TUndoResult::TaronRunning:
        return UndoEnd(Said(kExitTaronRuns, morvane::texts::kCloseTaronFirst));
      case morvane::TUndoResult::Failed:
        return UndoEnd(Said(kExitFailed, morvane::texts::kUndoFailed + report.error));
    }
    return UndoEnd(kExitFailed);
  }

  int UndoEnd(int status) {
    if (!options_.json) return status;
    std::string out = "{\n  \"directory\": " + JsonOptional(run_.ProgramDir);
    out += ",\n  \"restored\": " + std::to_string(restored_);
    out += ",\n  \"removed\": " + std::to_string(removed_);
    out += ",\n  \"changed\": [";
    for (std::size_t i = 0; i < changed_.size(); ++i) out += (i ? ", " : "") + JsonString(changed_[i]);
    out += "]";
    if (!error_.empty()) out += ",\n  \"error\": " + JsonString(error_);
    out += "\n}\n";
    std::fputs(out.c_str(), stdout);
    return status;
  }

  std::vector<FileReport> Reports() const {
    std::vector<FileReport> files;
    if (!run_.UpdateFiles) return files;
    for (std::size_t i = 0; i < run_.Rows.size() && i < run_.UpdateFiles->size(); ++i) {
      FileReport r = Report(run_, front_, i);
      // After an installation "update" says whether the file was asked for.
      if (options_.install) r.update = asked_.count(i) > 0;
      files.push_back(r);
    }
    return files;
  }

  int Finish(int status) {
    if (options_.json && !reported_) PrintJson(Reports(), options_.install, error_);
    // As the window does on closing: the working files go.
    if (workDirOurs_) run_.DeleteLocalFiles();
    return status;
  }

  int Fail(const std::string& text) {
    front_.ShowError(text);
    error_ = text;
    return kExitFailed;
  }
  // The job has shown `text` already; the JSON document repeats it.
  int Said(int status, const std::string& text, bool show = false) {
    if (show) front_.ShowError(text);
    error_ = text;
    return status;
  }

  const Options& options_;
  morvane::cli::TerminalFront& front_;
  UpdateRun run_;
  morvane::TRunLock lock_;
  bool workDirOurs_ = false;  // not another run's
  std::set<std::size_t> asked_;
  std::string error_;
  bool reported_ = false;
  int restored_ = 0, removed_ = 0;  // undo
  std::vector<std::string> changed_;
};

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  bool help = false;
  const std::optional<Options> options = ParseArguments(argc, argv, help);
  if (help) {
    Usage(stdout);
    return kExitOk;
  }
  if (!options) {
    Usage(stderr);
    return kExitUsage;
  }
  morvane::cli::CatchStopSignals();
  morvane::cli::TerminalFront front(::isatty(STDERR_FILENO) == 1);
  try {
    Job job(*options, front);
    const int status = job.Run();
    front.EndLine();
    return status;
  } catch (const std::exception& e) {
    front.ShowError(e.what());
    return kExitFailed;
  }
}
