#include "WindowCommands.h"

#include "UpdateTexts.h"
#include "WindowTexts.h"

namespace morvane {

TWindowCommands::TPhaseScope::TPhaseScope(TWindowCommands& commands, TWindowPhase phase,
                                          std::optional<TWindowPhase> after)
    : c_(commands), after_(after.value_or(commands.phase_)) {
  c_.phase_ = phase;
  c_.UpdateCommands();
}

TWindowCommands::TPhaseScope::~TPhaseScope() {
  if (c_.phase_ == TWindowPhase::Ended) return;
  const bool closing = c_.phase_ == TWindowPhase::Closing;
  c_.phase_ = closing ? TWindowPhase::Idle : after_;
  c_.UpdateCommands();
  if (closing) c_.view_.CloseLater();
}

void TWindowCommands::UpdateCommands() {
  if (phase_ == TWindowPhase::Ended) return;
  const bool idle = Idle();
  TCommandStates states;
  // The list commands wait while any work runs; the download button is off
  // while the list is refreshed or installed. During the start pass the
  // window is not on screen: the button keeps what the activation gives it.
  states.selectAll = idle;
  states.change = idle;
  states.refresh = idle && listBuilt_;
  states.download = (idle || phase_ == TWindowPhase::StartPass) && downloadOn_;
  // Asked of the disk each time: an installation, an undo or another
  // directory changes the answer.
  states.undo = idle && run_.HasUndo();
  view_.ShowCommands(states);
}

void TWindowCommands::Activated() {
  // An error box closing in the middle of a command activates the window
  // too; the command gives the button back when it ends.
  if (phase_ != TWindowPhase::Idle && phase_ != TWindowPhase::StartPass) return;
  downloadOn_ = !run_.State().programDir.empty();
  UpdateCommands();
}

void TWindowCommands::ListBuilt() {
  listBuilt_ = true;
  UpdateCommands();
}

bool TWindowCommands::CloseAsked() {
  if (phase_ == TWindowPhase::Ended) return false;
  if (Idle()) return true;
  // Never in the middle of a file: the work ends first, and closes.
  phase_ = TWindowPhase::Closing;
  return false;
}

// --- Download and install ----------------------------------------------------

void TWindowCommands::Download() {
  if (phase_ != TWindowPhase::Idle) return;
  // The button stays off when the run raises, until the window is
  // activated again.
  downloadOn_ = false;
  TInstallReport report;
  {
    TPhaseScope scope(*this, TWindowPhase::Installing);
    report = run_.Install();
  }
  downloadOn_ = true;
  UpdateCommands();
  if (!report.taronRunning && !report.missingRights)
    view_.ShowCounter(texts::kCounter + std::to_string(report.installed));
}

void TWindowCommands::InstallSelected() {
  downloadOn_ = false;
  TPhaseScope scope(*this, TWindowPhase::Installing);
  const int counter = run_.InstallSelected();
  downloadOn_ = true;
  UpdateCommands();
  view_.ShowCounter(texts::kCounter + std::to_string(counter));
}

// --- Undo the last installation -------------------------------------------------

void TWindowCommands::Undo() {
  if (phase_ != TWindowPhase::Idle) return;
  if (!view_.AskQuestion(texts::kUndoQuestion)) return;
  TUndoReport report;
  {
    TPhaseScope scope(*this, TWindowPhase::Undoing);
    report = run_.Undo();
  }
  if (report.result != TUndoResult::Restored || phase_ != TWindowPhase::Idle) return;
  if (!report.changed.empty()) {
    std::string text = texts::kUndoChanged;
    for (const std::string& name : report.changed) text += "\n" + name;
    view_.ShowError(text);
  }
  // The list shows the files as they are now; the refresh empties the
  // counter, so the count of files put back comes after it.
  Refresh();
  view_.ShowCounter(texts::kUndoCounter + std::to_string(report.restored + report.removed));
}

// --- List commands -------------------------------------------------------------

void TWindowCommands::SelectAll() {
  run_.SelectAll(view_.SelectAllTicked());
}

void TWindowCommands::Refresh() {
  if (!Idle()) return;
  TPhaseScope scope(*this, TWindowPhase::ListPass);
  view_.ShowStatus(texts::kPleaseWait);
  view_.ShowListBusy(true);
  // The colour and the status text come back on every way out.
  struct Restore {
    TWindowCommands& c;
    ~Restore() {
      if (c.phase_ == TWindowPhase::Ended) return;
      c.view_.ShowListBusy(false);
      c.view_.ShowStatus(std::string());
    }
  } restore{*this};

  view_.ShowCounter(std::string());
  // Clearing the box clears every row.
  view_.ClearSelectAll();
  SelectAll();
  view_.PumpEvents();
  if (StopAsked()) return;
  run_.Refresh();
}

void TWindowCommands::ChangeDirectory() {
  if (!Idle()) return;
  std::string dir = run_.State().programDir;
  const int r = view_.ChooseDirectory(dir);
  if (r <= 0) return;
  const bool found = run_.ChangeDirectory(dir);
  view_.ShowChangeBold(!found);
  view_.ShowProgramDir(run_.State().programDir);
  downloadOn_ = found;
  UpdateCommands();
  if (downloadOn_) Refresh();
}

}  // namespace morvane
