#pragma once
// The main window's commands, once for every window (the Qt one, the
// Windows one): the phase the window is in, which commands that allows,
// and what each command does with the job. A window turns them into its
// widgets through TWindowView.

#include <optional>
#include <string>

#include "UpdateRun.h"

namespace morvane {

enum class TWindowPhase {
  Created,    // not shown yet
  StartPass,  // the first show's pass, the window not yet visible
  Idle,
  ListPass,  // a refresh
  Installing,
  Undoing,
  Closing,  // a close was asked for while work ran: the work stops at its next file
  Ended,    // the window is gone
};

// Which controls take commands now.
struct TCommandStates {
  bool selectAll = false;
  bool change = false;
  bool refresh = false;
  bool download = false;
  bool undo = false;
};

// What the commands need of a window. Texts are UTF-8.
class TWindowView {
 public:
  virtual ~TWindowView() = default;
  virtual void ShowCommands(const TCommandStates& states) = 0;
  // The result counter under the buttons.
  virtual void ShowCounter(const std::string& text) = 0;
  virtual void ShowStatus(const std::string& text) = 0;
  // The list's red background while a refresh runs.
  virtual void ShowListBusy(bool busy) = 0;
  virtual bool SelectAllTicked() const = 0;
  // Clears "Wybierz wszystkie" without raising its click.
  virtual void ClearSelectAll() = 0;
  // The program directory's field, and "Zmień" in bold when TaRoN was not
  // found in the folder chosen.
  virtual void ShowProgramDir(const std::string& dir) = 0;
  virtual void ShowChangeBold(bool bold) = 0;
  // The directory chooser: 1 (OK, `dir` replaced) or 2 (Cancel).
  virtual int ChooseDirectory(std::string& dir) = 0;
  virtual bool AskQuestion(const std::string& text) = 0;
  virtual void ShowError(const std::string& text) = 0;
  virtual void PumpEvents() = 0;
  // Closes the window once its event loop runs again.
  virtual void CloseLater() = 0;
};

class TWindowCommands {
 public:
  TWindowCommands(UpdateRun& run, TWindowView& view) : run_(run), view_(view) {}

  TWindowPhase Phase() const { return phase_; }
  // No work runs: the window takes commands.
  bool Idle() const { return phase_ == TWindowPhase::Idle || phase_ == TWindowPhase::Created; }
  // The work in progress stops at its next file.
  bool StopAsked() const { return phase_ == TWindowPhase::Closing || phase_ == TWindowPhase::Ended; }

  // The phase of a piece of work; when it ends the window is as the work
  // found it, or closes when a close was asked for meanwhile.
  class TPhaseScope {
   public:
    // `after`: the phase once the work is done; by default the one before it.
    TPhaseScope(TWindowCommands& commands, TWindowPhase phase,
                std::optional<TWindowPhase> after = std::nullopt);
    ~TPhaseScope();
    TPhaseScope(const TPhaseScope&) = delete;
    TPhaseScope& operator=(const TPhaseScope&) = delete;

   private:
    TWindowCommands& c_;
    TWindowPhase after_;
  };

  // The one place that turns the phase into enabled commands.
  void UpdateCommands();

  // The window became the active one: the download is on exactly when
  // TaRoN was found (not in the middle of a command, which gives the button
  // back when it ends).
  void Activated();
  // A list pass ended whole: the refresh is on from now on.
  void ListBuilt();
  // The user asks to close: true when the window may close now; else the
  // work stops at its next file and the window closes after it.
  bool CloseAsked();
  // The start pass ends the program: nothing holds the close back.
  void EndingNow() { phase_ = TWindowPhase::Idle; }
  void Ended() { phase_ = TWindowPhase::Ended; }

  // The commands.
  void Download();
  // The installation of the ticked rows alone, as the splash runs it.
  void InstallSelected();
  void Undo();
  // Ticks or clears every row as "Wybierz wszystkie" stands.
  void SelectAll();
  void Refresh();
  void ChangeDirectory();

 private:
  UpdateRun& run_;
  TWindowView& view_;
  TWindowPhase phase_ = TWindowPhase::Created;
  // What the commands show when the window is idle: the refresh once a list
  // was built; the download as the last activation or installation left it.
  bool listBuilt_ = false;
  bool downloadOn_ = true;
};

}  // namespace morvane
