// morvane-update: the update job of the window for terminals and scripts.
// Same directory rules, settings, environment, working folder and run lock
// as the window; no display needed.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Console.h"
#include "Cp1250.h"
#include "DateTime.h"
#include "JsonReport.h"
#include "LocalFiles.h"
#include "LocalPaths.h"
#include "ProgramDir.h"
#include "RunLock.h"
#include "TerminalFront.h"
#include "ToolStart.h"
#include "ToolText.h"
#include "UpdateRun.h"
#include "UpdateTexts.h"

namespace {

using morvane::UpdateRun;
using morvane::cli::FileReport;
using morvane::cli::Options;

// Exit statuses, as scripts read them (100 as `dnf check-update` gives it).
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTaronRuns = 3;
constexpr int kExitNothingToUndo = 4;
constexpr int kExitUpdates = 100;

const char* const kUnknownFile = "Tego pliku nie ma na liście aktualizacji: ";
const char* const kNotInstalled = "Nie zainstalowano.";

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

FileReport Report(const morvane::TRowState& row) {
  FileReport r;
  r.name = morvane::Cp1250ToUtf8(row.entry);
  r.update = row.ticked;
  // A descriptor whose date does not read shows no version either.
  if (row.server && row.serverDate) r.serverVersion = morvane::Cp1250ToUtf8(row.server->versionText);
  r.serverDate = IsoDate(row.serverDate);
  if (row.local.present) r.localVersion = morvane::Cp1250ToUtf8(row.local.versionText);
  r.localDate = IsoDate(row.local.date);
  r.installed = row.installed;
  // What went wrong with the installation says more than why the row could
  // not be judged beforehand.
  r.error = row.error.empty() ? morvane::UnjudgedText(row.unjudged) : row.error;
  return r;
}

void PrintTable(const morvane::TRunState& state) {
  using morvane::tools::PrintableCp1250;
  std::size_t width = 4;
  for (const morvane::TRowState& row : state.rows)
    width = std::max(width, PrintableCp1250(row.caption).size());
  for (const morvane::TRowState& row : state.rows) {
    std::printf("%s %-*s  %s  |  %s\n", row.ticked ? "*" : " ", static_cast<int>(width),
                PrintableCp1250(row.caption).c_str(), PrintableCp1250(morvane::ServerText(row)).c_str(),
                PrintableCp1250(morvane::LocalText(row)).c_str());
  }
}

// --- The job ----------------------------------------------------------------------

class Job {
 public:
  Job(const Options& options, morvane::cli::TerminalFront& front)
      : options_(options), front_(front), run_(front) {
    front_.Watch(run_.State());
  }

  int Run() {
    if (options_.undo) return Undo();
    const int started = Start();
    if (started != kExitOk) return Finish(started);
    return Finish(options_.install ? Install() : Check());
  }

 private:
  // A folder named on the command line is the one used, or none: nothing
  // else is touched for it. Without one, TaRoN must be found somewhere.
  bool GivenFolderLacksTaron() const {
    return !options_.dir.empty() && morvane::GivenProgramDir(options_.dir).empty();
  }
  int SettleFolder() {
    // No information page in a terminal.
    run_.Settle({options_.dir, morvane::TRunSettings{}.infoPageName, false});
    if (run_.State().programDir.empty()) return Fail(morvane::texts::kTaronNowhere);
    return kExitOk;
  }

  int Start() {
    if (GivenFolderLacksTaron()) return Fail(morvane::texts::kTaronNotInFolder + options_.dir);
    const std::string workDirError = morvane::EnsureWorkDir();
    if (!workDirError.empty()) return Fail(workDirError);
    // Two runs on one working folder would delete each other's downloads;
    // the window counts as one.
    if (lock_.Take(morvane::WorkDir()) == morvane::TRunLock::TResult::Busy)
      return Fail(morvane::texts::kAlreadyRunning);
    workDirOurs_ = true;
    morvane::ClaimWorkDir(morvane::WorkDir(), morvane::WorkDirIsDedicated());
    if (const int settled = SettleFolder(); settled != kExitOk) return settled;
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
        return Said(kExitFailed, run_.State().refusal.value_or(std::string()));
      case morvane::TStartOutcome::Stopped:
        break;
    }
    return kExitFailed;
  }

  int Check() {
    if (!options_.json) PrintTable(run_.State());
    const bool unjudged = SayUnjudged({});
    // Descriptors of a signed source left out: the list is not whole.
    if (run_.State().refusal) return Said(kExitFailed, *run_.State().refusal);
    if (unjudged) return Said(kExitFailed, morvane::texts::kSomeUnjudged, true);
    for (const morvane::TRowState& row : run_.State().rows)
      if (row.ticked) return kExitUpdates;
    return kExitOk;
  }

  int Install() {
    const std::vector<morvane::TRowState>& rows = run_.State().rows;
    std::vector<std::string> unknown;
    if (!options_.files.empty()) {
      std::set<std::string> named;
      for (const std::string& file : options_.files) named.insert(morvane::Utf8ToCp1250(file));
      for (std::size_t i = 0; i < rows.size(); ++i) run_.Tick(i, named.erase(rows[i].entry) > 0);
      for (const std::string& name : named) unknown.push_back(morvane::Cp1250ToUtf8(name));
    }
    for (const std::string& name : unknown) front_.ShowError(kUnknownFile + name);
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].ticked) asked_.insert(i);
    int counter = 0;
    try {
      const morvane::TInstallReport report = run_.Install();
      if (report.taronRunning) return Said(kExitTaronRuns, morvane::texts::kCloseTaronFirst);
      if (report.missingRights) return Said(kExitFailed, morvane::texts::kNeedsAdministrator);
      counter = report.installed;
    } catch (const std::exception& e) {
      front_.ShowError(e.what());
      error_ = e.what();
    }
    if (!options_.json) std::fprintf(stderr, "%s%d\n", morvane::texts::kCounter, counter);
    // Descriptors of a signed source left out: what waits was not all seen.
    if (error_.empty()) error_ = run_.State().refusal.value_or(std::string());
    bool all = unknown.empty() && error_.empty() && !front_.StopAsked();
    std::set<std::size_t> failed;
    for (const std::size_t i : asked_) {
      const morvane::TRowState& row = rows[i];
      if (row.installed) continue;
      all = false;
      failed.insert(i);
      const std::string why = !row.error.empty() ? row.error : !error_.empty() ? error_ : kNotInstalled;
      notInstalled_[i] = why;
      SayRow(i, why);
    }
    // What could not be judged may wait for an update all the same; with
    // files named, only those count.
    if (SayUnjudged(failed, !options_.files.empty())) {
      all = false;
      if (error_.empty()) Said(kExitFailed, morvane::texts::kSomeUnjudged, true);
    }
    if (options_.json) {
      std::vector<FileReport> files = Reports();
      for (const std::string& name : unknown) {
        FileReport r;
        r.name = name;
        r.error = kUnknownFile + name;
        files.push_back(r);
      }
      std::fputs(morvane::cli::FilesJson(files, true, error_).c_str(), stdout);
      reported_ = true;
    }
    return all ? kExitOk : kExitFailed;
  }

  // Also beside the JSON document: standard error is for people.
  // By the file's name: an installed row's caption says it was updated.
  void SayRow(std::size_t index, const std::string& why) const {
    const std::string& name = run_.State().rows[index].entry;
    std::fprintf(stderr, "%s: %s\n", morvane::tools::PrintableCp1250(name).c_str(),
                 morvane::tools::Printable(why).c_str());
  }

  // Says why each file the list pass could not judge was not (but not for
  // the rows in `said`, nor, when `askedOnly`, for the rows not asked for);
  // true when there was any such file.
  bool SayUnjudged(const std::set<std::size_t>& said, bool askedOnly = false) const {
    bool any = false;
    for (std::size_t i = 0; i < run_.State().rows.size(); ++i) {
      const morvane::TRowState& row = run_.State().rows[i];
      if (row.unjudged == morvane::TUnjudged::None || (askedOnly && !asked_.count(i))) continue;
      any = true;
      if (!said.count(i)) SayRow(i, morvane::UnjudgedText(row.unjudged));
    }
    return any;
  }

  // Needs no source: the backup is on this machine.
  int Undo() {
    if (GivenFolderLacksTaron()) return UndoEnd(Fail(morvane::texts::kTaronNotInFolder + options_.dir));
    const std::string workDirError = morvane::EnsureWorkDir();
    if (!workDirError.empty()) return UndoEnd(Fail(workDirError));
    // Not while the window or another run installs.
    if (lock_.Take(morvane::WorkDir()) == morvane::TRunLock::TResult::Busy)
      return UndoEnd(Fail(morvane::texts::kAlreadyRunning));
    if (const int settled = SettleFolder(); settled != kExitOk) return UndoEnd(settled);
    const morvane::TUndoReport report = run_.Undo();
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
    std::fputs(morvane::cli::UndoJson(run_.State().programDir, restored_, removed_, changed_, error_).c_str(),
               stdout);
    return status;
  }

  std::vector<FileReport> Reports() const {
    std::vector<FileReport> files;
    const std::vector<morvane::TRowState>& rows = run_.State().rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      FileReport r = Report(rows[i]);
      // After an installation "update" says whether the file was asked for,
      // and a file asked for says why it was not installed.
      if (options_.install) r.update = asked_.count(i) > 0;
      if (const auto why = notInstalled_.find(i); why != notInstalled_.end()) r.error = why->second;
      files.push_back(r);
    }
    return files;
  }

  int Finish(int status) {
    if (options_.json && !reported_)
      std::fputs(morvane::cli::FilesJson(Reports(), options_.install, error_).c_str(), stdout);
    // As the window does on closing: the working files go.
    if (workDirOurs_) run_.DeleteWorkFiles();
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
  std::map<std::size_t, std::string> notInstalled_;  // rows asked for, and why they were not installed
  std::string error_;
  bool reported_ = false;
  int restored_ = 0, removed_ = 0;  // undo
  std::vector<std::string> changed_;
};

}  // namespace

int main(int argc, char** argv) {
  bool help = false;
  std::vector<std::string> args = morvane::tools::StartTool(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  const std::optional<Options> options = morvane::cli::ParseArguments(args, help, stderr);
  if (help) {
    morvane::cli::Usage(stdout);
    return kExitOk;
  }
  if (!options) {
    morvane::cli::Usage(stderr);
    return kExitUsage;
  }
  morvane::cli::CatchStopSignals();
  morvane::cli::TerminalFront front(morvane::cli::StderrIsConsole());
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
