#pragma once
// Inside the main window: the window as the front of the update job (boxes,
// the splash, the progress bar and the rows of the list view), and the
// phases of its work.

#include <QApplication>
#include <QList>

#include <optional>

#include "RunningTaron.h"
#include "UpdateRun.h"
#include "uMain.h"
#include "uMessages.h"

class TfrmMain::TWindowFront final : public morvane::UpdateFront {
 public:
  explicit TWindowFront(TfrmMain& w);
  ~TWindowFront() override;

  void ShowError(const std::string& text) override { ::ShowError(QString::fromStdString(text), 0); }
  void RunBehindWait(const std::function<void()>& work, const std::string& message) override {
    w_.RunBehindSplash(work, QString::fromStdString(message));
  }
  void Progress(std::int64_t position, std::int64_t maximum) override { w_.SetProgress(position, maximum); }
  void FilesProgress(std::size_t done, std::size_t total) override {
    w_.SetProgress(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
  }
  void RowsReplaced() override;
  void RowChanged(std::size_t index) override;
  void TicksChanged(std::size_t first, std::size_t last) override { w_.ShowTicks(first, last); }
  void RowInstalled(std::size_t index) override;
  void RowInstalling(std::size_t index) override;
  void ListPassStarting() override;
  void ListPassEnded(bool finished) override;
  bool TaronIsRunning() override { return morvane::TaronIsRunning(); }
  // Keeps the windows alive while the job runs; a close asked for stops the
  // job at its next file (a partial download stays for a later resume).
  void PumpEvents() override { QApplication::processEvents(); }
  bool StopAsked() override { return w_.commands_.StopAsked(); }

 private:
  class TDetachedRows;
  TfrmMain& w_;
  std::unique_ptr<TDetachedRows> detached_;
};

// The widgets as the window's commands see them.
class TfrmMain::TView final : public morvane::TWindowView {
 public:
  explicit TView(TfrmMain& w) : w_(w) {}

  void ShowCommands(const morvane::TCommandStates& states) override { w_.ShowCommands(states); }
  void ShowCounter(const std::string& text) override { w_.ShowCounter(QString::fromStdString(text)); }
  void ShowStatus(const std::string& text) override { w_.SetStatusText(QString::fromStdString(text)); }
  void ShowListBusy(bool busy) override { w_.ShowListBusy(busy); }
  bool SelectAllTicked() const override;
  void ClearSelectAll() override;
  void ShowProgramDir(const std::string& dir) override;
  void ShowChangeBold(bool bold) override;
  int ChooseDirectory(std::string& dir) override;
  bool AskQuestion(const std::string& text) override;
  void ShowError(const std::string& text) override { ::ShowError(QString::fromStdString(text), 0); }
  void PumpEvents() override { QApplication::processEvents(); }
  void CloseLater() override { QMetaObject::invokeMethod(&w_, &QWidget::close, Qt::QueuedConnection); }

 private:
  TfrmMain& w_;
};
