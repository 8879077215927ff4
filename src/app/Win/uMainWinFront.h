#pragma once
// Inside the main window: the window as the front of the update job (boxes,
// the splash, the progress bar and the rows of the list view).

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

// The widgets as the window's commands see them.
class TfrmMain::TView final : public morvane::TWindowView {
 public:
  explicit TView(TfrmMain& w) : w_(w) {}

  void ShowCommands(const morvane::TCommandStates& states) override { w_.ShowCommands(states); }
  void ShowCounter(const std::string& text) override { w_.ShowCounter(text); }
  void ShowStatus(const std::string& text) override { w_.SetStatusText(text); }
  void ShowListBusy(bool busy) override { w_.ShowListBusy(busy); }
  bool SelectAllTicked() const override;
  void ClearSelectAll() override;
  void ShowProgramDir(const std::string& dir) override;
  void ShowChangeBold(bool bold) override { w_.SetChangeBold(bold); }
  int ChooseDirectory(std::string& dir) override;
  bool AskQuestion(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void PumpEvents() override { w_.PumpEvents(); }
  void CloseLater() override;

 private:
  TfrmMain& w_;
};
