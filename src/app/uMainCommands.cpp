// The user's commands on the list: download and install the ticked files,
// select all, refresh, and change the installation directory.
#include "CatalogueNames.h"
#include "Cp1250.h"
#include "ErrorGuard.h"
#include "InstallNames.h"
#include "RunningTaron.h"
#include "UpdateTexts.h"
#include "uMain.h"
#include "uMainFront.h"
#include "uMessages.h"
#include "uUstalKat.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char* const kPleaseWait = "Proszę czekać";
const char* const kUndoQuestion = "Przywrócić pliki sprzed ostatniej aktualizacji?";
constexpr qint64 kPumpIntervalMs = 20;

// Sets the check marks of rows [first, last) until `deadline`, and returns
// the row where it stopped (`last` when done). A row whose entry can never be installed is not
// ticked. The view hears of the rows in one notice: handling one per row
// takes it many times longer than the change itself.
std::size_t SetCheckMarks(QTreeWidget& view, const std::vector<std::string>* entries, std::size_t first,
                          std::size_t last, Qt::CheckState state, const QDeadlineTimer& deadline) {
  if (!entries) return last;
  const std::size_t end =
      std::min({last, entries->size(), static_cast<std::size_t>(view.topLevelItemCount())});
  if (first >= end) return last;
  QAbstractItemModel* model = view.model();
  std::size_t i = first;
  {
    const QSignalBlocker quiet(model);
    while (i < end) {
      QTreeWidgetItem* row = view.topLevelItem(static_cast<int>(i));
      if (state == Qt::Unchecked || morvane::IsSafeEntry((*entries)[i])) row->setCheckState(0, state);
      ++i;
      if (deadline.hasExpired()) break;
    }
  }
  emit model->dataChanged(model->index(static_cast<int>(first), 0), model->index(static_cast<int>(i - 1), 0),
                          {Qt::CheckStateRole});
  return i < end ? i : last;
}

}  // namespace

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
}

// --- Download and install ----------------------------------------------------

void TfrmMain::bbtPobierzClick() {
  if (phase_ != TPhase::Idle) return;
  if (morvane::TaronIsRunning()) {
    ShowError(QString::fromUtf8(morvane::texts::kCloseTaronFirst), 0);
    return;
  }
  RunBehindSplash(InstallSelected, QString::fromUtf8(morvane::texts::kInstalling));
}

void TfrmMain::RunInstallSelected() {
  // The button stays off when the run raises, until the window is
  // activated again.
  downloadOn_ = false;
  TPhaseScope scope(*this, TPhase::Installing);
  // The rows the view has are the rows of the run; each is read as its turn
  // comes.
  run_->Rows.resize(static_cast<std::size_t>(lvFilesToUpdate->topLevelItemCount()));
  const int counter = run_->InstallSelected();
  downloadOn_ = true;
  UpdateCommands();
  ShowCounter(QString::fromUtf8(morvane::texts::kCounter) + QString::number(counter));
}

// --- Undo the last installation -------------------------------------------------

void TfrmMain::bbtCofnijClick() {
  if (phase_ != TPhase::Idle) return;
  if (!AskQuestion(QString::fromUtf8(kUndoQuestion))) return;
  morvane::TUndoReport report;
  {
    TPhaseScope scope(*this, TPhase::Undoing);
    report = run_->UndoLastInstallation();
  }
  if (report.result != morvane::TUndoResult::Restored || phase_ != TPhase::Idle) return;
  if (!report.changed.empty()) {
    QString text = QString::fromUtf8(morvane::texts::kUndoChanged);
    for (const std::string& name : report.changed) text += "\n" + QString::fromStdString(name);
    ShowError(text, 0);
  }
  // The list shows the files as they are now; the refresh empties the
  // counter, so the count of files put back comes after it.
  sbRefreshListClick();
  ShowCounter(QString::fromUtf8(morvane::texts::kUndoCounter) +
              QString::number(report.restored + report.removed));
}

int TfrmMain::UnpackPackage(const std::string& packageName) {
  return run_->UnpackPackage(packageName);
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
  // Without an update index the list is empty.
  const std::size_t count = UpdateFiles ? UpdateFiles->size() : 0;
  const Qt::CheckState state = chbSelectAll->isChecked() ? Qt::Checked : Qt::Unchecked;
  SetCheckMarks(*lvFilesToUpdate, UpdateFiles.get(), 0, count, state,
                QDeadlineTimer(QDeadlineTimer::Forever));
}

void TfrmMain::sbRefreshListClick() {
  if (phase_ != TPhase::Idle && phase_ != TPhase::Created) return;
  TPhaseScope scope(*this, TPhase::ListPass);
  SetStatusText(QString::fromUtf8(kPleaseWait));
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
  chbSelectAll->setChecked(false);
  const std::size_t count = UpdateFiles ? UpdateFiles->size() : 0;
  // Events are handled every few milliseconds, not after every row.
  for (std::size_t i = 0; i < count && phase_ != TPhase::Closing;) {
    const Qt::CheckState state = chbSelectAll->isChecked() ? Qt::Checked : Qt::Unchecked;
    i = SetCheckMarks(*lvFilesToUpdate, UpdateFiles.get(), i, count, state, QDeadlineTimer(kPumpIntervalMs));
    QApplication::processEvents();
  }
  if (phase_ == TPhase::Closing) return;
  BuildUpdateList();
}

void TfrmMain::SpeedButton1Click() {
  if (phase_ != TPhase::Idle && phase_ != TPhase::Created) return;
  std::string dir = ProgramDir;
  const int r = ChooseDirectory(dir);
  if (r <= 0) return;
  ProgramDir = dir;
  std::string result;
  ResolveProgramDir(result);
  // What the user chose is stored, also when a command-line directory or a
  // default location won.
  if (!ProgramDir.empty()) WriteSetting(dir);
  QFont font = SpeedButton1->font();
  font.setBold(ProgramDir.empty());
  SpeedButton1->setFont(font);
  ledProgramDir->setText(QString::fromStdString(ProgramDir));
  downloadOn_ = !ProgramDir.empty();
  UpdateCommands();
  if (downloadOn_) sbRefreshListClick();
}
