// The user's commands on the list: download and install the ticked files,
// select all, refresh, and change the installation directory.
#include "Cp1250.h"
#include "ErrorGuard.h"
#include "TextParse.h"
#include "UpdateTexts.h"
#include "WindowTextsQt.h"
#include "uMain.h"
#include "uMainFront.h"
#include "uMessages.h"
#include "uUstalKat.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <string>

void InstallSelected() {
  frmMain->RunInstallSelected();
}

// Binds the commands to their controls. Each runs inside the error guard.
void TfrmMain::ConnectCommands() {
  connect(bbtPobierz, &QPushButton::clicked, this, [this] { Guarded([this] { bbtPobierzClick(); }); });
  connect(bbtCofnij, &QPushButton::clicked, this, [this] { Guarded([this] { bbtCofnijClick(); }); });
  // Every change of the box, by the user or by the program, is its click.
  connect(chbSelectAll, &QCheckBox::toggled, this, [this] { Guarded([this] { chbSelectAllClick(); }); });
  connect(sbRefreshList, &QToolButton::clicked, this, [this] { Guarded([this] { sbRefreshListClick(); }); });
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton1Click(); }); });
  // A check mark the user sets or clears is the job's tick.
  connect(lvFilesToUpdate, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    Guarded([&] {
      const int index = column == 0 ? lvFilesToUpdate->indexOfTopLevelItem(item) : -1;
      if (index >= 0) run_->Tick(static_cast<std::size_t>(index), item->checkState(0) == Qt::Checked);
    });
  });
}

// --- Download and install ----------------------------------------------------

void TfrmMain::bbtPobierzClick() {
  if (phase_ != TPhase::Idle) return;
  // The button stays off when the run raises, until the window is
  // activated again.
  downloadOn_ = false;
  morvane::TInstallReport report;
  {
    TPhaseScope scope(*this, TPhase::Installing);
    report = run_->Install();
  }
  downloadOn_ = true;
  UpdateCommands();
  if (!report.taronRunning && !report.missingRights)
    ShowCounter(WindowText(morvane::texts::kCounter) + QString::number(report.installed));
}

void TfrmMain::RunInstallSelected() {
  downloadOn_ = false;
  TPhaseScope scope(*this, TPhase::Installing);
  const int counter = run_->InstallSelected();
  downloadOn_ = true;
  UpdateCommands();
  ShowCounter(WindowText(morvane::texts::kCounter) + QString::number(counter));
}

// --- Undo the last installation -------------------------------------------------

void TfrmMain::bbtCofnijClick() {
  if (phase_ != TPhase::Idle) return;
  if (!AskQuestion(WindowText(morvane::texts::kUndoQuestion))) return;
  morvane::TUndoReport report;
  {
    TPhaseScope scope(*this, TPhase::Undoing);
    report = run_->Undo();
  }
  if (report.result != morvane::TUndoResult::Restored || phase_ != TPhase::Idle) return;
  if (!report.changed.empty()) {
    QString text = WindowText(morvane::texts::kUndoChanged);
    for (const std::string& name : report.changed) text += "\n" + QString::fromStdString(name);
    ShowError(text, 0);
  }
  // The list shows the files as they are now; the refresh empties the
  // counter, so the count of files put back comes after it.
  sbRefreshListClick();
  ShowCounter(WindowText(morvane::texts::kUndoCounter) + QString::number(report.restored + report.removed));
}

int TfrmMain::UnpackPackage(const std::string& packageName) {
  return run_->FetchAndInstall(packageName);
}

std::string TfrmMain::StripChar(char c, const std::string& text) {
  return morvane::StripChar(c, text);
}

void TfrmMain::ShowCounter(const QString& text) {
  Label1->setText(text);
  // The label sits outside any layout: it grows with its text by itself.
  Label1->adjustSize();
}

// --- List commands -------------------------------------------------------------

void TfrmMain::chbSelectAllClick() {
  run_->SelectAll(chbSelectAll->isChecked());
}

void TfrmMain::sbRefreshListClick() {
  if (phase_ != TPhase::Idle && phase_ != TPhase::Created) return;
  TPhaseScope scope(*this, TPhase::ListPass);
  SetStatusText(WindowText(morvane::texts::kPleaseWait));
  const QPalette palette = lvFilesToUpdate->palette();
  QPalette red = palette;
  red.setColor(QPalette::Base, QColor(255, 0, 0));
  lvFilesToUpdate->setPalette(red);
  // The colour and the status text come back on every way out.
  struct Restore {
    TfrmMain& w;
    const QPalette& palette;
    ~Restore() {
      w.lvFilesToUpdate->setPalette(palette);
      w.SetStatusText(QString());
    }
  } restore{*this, palette};

  ShowCounter(QString());
  // Clearing the box raises its click, which clears every row.
  if (chbSelectAll->isChecked())
    chbSelectAll->setChecked(false);
  else
    chbSelectAllClick();
  QApplication::processEvents();
  if (phase_ == TPhase::Closing) return;
  BuildUpdateList();
}

void TfrmMain::SpeedButton1Click() {
  if (phase_ != TPhase::Idle && phase_ != TPhase::Created) return;
  std::string dir = RunState().programDir;
  const int r = ChooseDirectory(dir);
  if (r <= 0) return;
  const bool found = run_->ChangeDirectory(dir);
  QFont font = SpeedButton1->font();
  font.setBold(!found);
  SpeedButton1->setFont(font);
  ledProgramDir->setText(QString::fromStdString(RunState().programDir));
  downloadOn_ = found;
  UpdateCommands();
  if (downloadOn_) sbRefreshListClick();
}
