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
#include <QSignalBlocker>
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

// --- The commands ---------------------------------------------------------------

void TfrmMain::bbtPobierzClick() {
  commands_.Download();
}

void TfrmMain::RunInstallSelected() {
  commands_.InstallSelected();
}

void TfrmMain::bbtCofnijClick() {
  commands_.Undo();
}

void TfrmMain::chbSelectAllClick() {
  commands_.SelectAll();
}

void TfrmMain::sbRefreshListClick() {
  commands_.Refresh();
}

void TfrmMain::SpeedButton1Click() {
  commands_.ChangeDirectory();
}

int TfrmMain::UnpackPackage(const std::string& packageName) {
  return run_->FetchAndInstall(packageName);
}

std::string TfrmMain::StripChar(char c, const std::string& text) {
  return morvane::StripChar(c, text);
}

// --- The widgets as the commands see them -------------------------------------------

void TfrmMain::ShowCommands(const morvane::TCommandStates& states) {
  chbSelectAll->setEnabled(states.selectAll);
  SpeedButton1->setEnabled(states.change);
  sbRefreshList->setEnabled(states.refresh);
  bbtPobierz->setEnabled(states.download);
  bbtCofnij->setEnabled(states.undo);
}

void TfrmMain::ShowCounter(const QString& text) {
  Label1->setText(text);
  // The label sits outside any layout: it grows with its text by itself.
  Label1->adjustSize();
}

void TfrmMain::ShowListBusy(bool busy) {
  if (!busy) {
    lvFilesToUpdate->setPalette(listPalette_);
    return;
  }
  listPalette_ = lvFilesToUpdate->palette();
  QPalette red = listPalette_;
  red.setColor(QPalette::Base, QColor(255, 0, 0));
  lvFilesToUpdate->setPalette(red);
}

bool TfrmMain::TView::SelectAllTicked() const {
  return w_.chbSelectAll->isChecked();
}

void TfrmMain::TView::ClearSelectAll() {
  const QSignalBlocker quiet(w_.chbSelectAll);
  w_.chbSelectAll->setChecked(false);
}

void TfrmMain::TView::ShowProgramDir(const std::string& dir) {
  w_.ledProgramDir->setText(QString::fromStdString(dir));
}

void TfrmMain::TView::ShowChangeBold(bool bold) {
  QFont font = w_.SpeedButton1->font();
  font.setBold(bold);
  w_.SpeedButton1->setFont(font);
}

int TfrmMain::TView::ChooseDirectory(std::string& dir) {
  return ::ChooseDirectory(dir);
}

bool TfrmMain::TView::AskQuestion(const std::string& text) {
  return ::AskQuestion(QString::fromStdString(text));
}
