#pragma once
// Inside the main window: the window as the front of the update job (boxes,
// the splash, the progress bar and the rows of the list view).

#include <optional>

#include "RunningTaron.h"
#include "UpdateRun.h"
#include "uMainWin.h"

class TfrmMain::TWindowFront final : public morvane::UpdateFront {
 public:
  explicit TWindowFront(TfrmMain& w) : w_(w) {}

  void ShowError(const std::string& text) override;
  void RunBehindWait(const std::function<void()>& work, const std::string& message) override;
  void Progress(std::int64_t position, std::int64_t maximum) override;
  void FilesProgress(std::size_t done, std::size_t total) override;
  void RowsReplaced() override;
  void RowChanged(std::size_t index) override;
  void TicksChanged(std::size_t first, std::size_t last) override;
  void RowInstalled(std::size_t index) override;
  void RowInstalling(std::size_t index) override;
  void ListPassEnded(bool finished) override;
  bool TaronIsRunning() override;
  // Keeps the windows alive while the job runs; a close asked for stops the
  // job at its next file (a partial download stays for a later resume).
  void PumpEvents() override;
  bool StopAsked() override;

 private:
  TfrmMain& w_;
};

// The phase of a piece of work; when it ends the window is as the work
// found it, or closes when a close was asked for meanwhile.
class TfrmMain::TPhaseScope {
 public:
  TPhaseScope(TfrmMain& w, TPhase phase, std::optional<TPhase> after = std::nullopt)
      : w_(w), after_(after.value_or(w.phase_)) {
    w_.phase_ = phase;
    w_.UpdateCommands();
  }
  ~TPhaseScope() {
    if (w_.phase_ == TPhase::Ended) return;
    const bool closing = w_.phase_ == TPhase::Closing;
    w_.phase_ = closing ? TPhase::Idle : after_;
    w_.UpdateCommands();
    if (closing) PostMessageW(w_.hwnd_, WM_CLOSE, 0, 0);
  }
  TPhaseScope(const TPhaseScope&) = delete;
  TPhaseScope& operator=(const TPhaseScope&) = delete;

 private:
  TfrmMain& w_;
  TPhase after_;
};
