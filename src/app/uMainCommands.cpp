// The user's commands on the list: download and install the ticked files,
// select all, refresh, and change the installation directory.
#include "CatalogueNames.h"
#include "Cp1250.h"
#include "ErrorGuard.h"
#include "InstallNames.h"
#include "Installer.h"
#include "RunningTaron.h"
#include "UpdateList.h"
#include "uMain.h"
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
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

const char* const kCloseTaronFirst = "Przed pobraniem aktualizacji należy zamknąć program TaRoN!";
const char* const kPleaseWait = "Proszę czekać";
// Spelled as the users have always seen it.
const char* const kInstalling = "Pobieranie akualizacji - proszę czekać...";
const char* const kInstallFailed = "Wystąpił błąd podczas pobierania aktualizacji dla: ";
const char* const kCounter = "Liczba zaktualizowanych plików: ";
constexpr qint64 kPumpIntervalMs = 20;

QString FromCp1250(const std::string& text) {
  return QString::fromStdString(morvane::Cp1250ToUtf8(text));
}

std::string ToCp1250(const QString& text) {
  return morvane::Utf8ToCp1250(text.toStdString());
}

// A transfer answers -1 with Aborted set only when the source could not be
// reached at all.
bool SourceGaveNoAnswer(const TfrmMain& w, int transferResult) {
  return transferResult == morvane::kTransferIncomplete && w.Aborted;
}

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

// While a command runs, the other list commands are held back, and a close
// asked for meanwhile waits for the command's end. The download button is
// the installation's own business; a refresh holds it back too.
class TfrmMain::CommandScope {
 public:
  enum class Download { Keep, HoldBack };
  explicit CommandScope(TfrmMain& w, Download download = Download::Keep)
      : w_(w),
        download_(download),
        selectAll_(w.chbSelectAll->isEnabled()),
        refresh_(w.sbRefreshList->isEnabled()),
        change_(w.SpeedButton1->isEnabled()),
        pobierz_(w.bbtPobierz->isEnabled()) {
    w_.commandRunning_ = true;
    w_.chbSelectAll->setEnabled(false);
    w_.sbRefreshList->setEnabled(false);
    w_.SpeedButton1->setEnabled(false);
    if (download_ == Download::HoldBack) w_.bbtPobierz->setEnabled(false);
  }
  ~CommandScope() {
    w_.commandRunning_ = false;
    w_.chbSelectAll->setEnabled(selectAll_);
    w_.sbRefreshList->setEnabled(refresh_);
    w_.SpeedButton1->setEnabled(change_);
    if (download_ == Download::HoldBack) w_.bbtPobierz->setEnabled(pobierz_);
    if (w_.closeRequested_) QMetaObject::invokeMethod(&w_, &QWidget::close, Qt::QueuedConnection);
  }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

  // A list pass enables the refresh button for good.
  void ListBuilt() { refresh_ = true; }

 private:
  TfrmMain& w_;
  Download download_;
  bool selectAll_, refresh_, change_, pobierz_;
};

// Binds the commands to their controls. Each runs inside the error guard.
void TfrmMain::ConnectCommands() {
  connect(bbtPobierz, &QPushButton::clicked, this, [this] { Guarded([this] { bbtPobierzClick(); }); });
  // Every change of the box, by the user or by the program, is its click.
  connect(chbSelectAll, &QCheckBox::toggled, this, [this] { Guarded([this] { chbSelectAllClick(); }); });
  connect(sbRefreshList, &QToolButton::clicked, this, [this] { Guarded([this] { sbRefreshListClick(); }); });
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton1Click(); }); });
}

// --- Download and install ----------------------------------------------------

void TfrmMain::bbtPobierzClick() {
  if (commandRunning_ || startPassRunning_) return;
  if (morvane::TaronIsRunning()) {
    ShowError(QString::fromUtf8(kCloseTaronFirst), 0);
    return;
  }
  RunBehindSplash(InstallSelected, QString::fromUtf8(kInstalling));
}

void TfrmMain::RunInstallSelected() {
  CommandScope scope(*this);
  bbtPobierz->setEnabled(false);
  int counter = 0;
  const int n = lvFilesToUpdate->topLevelItemCount();
  for (int i = 0; i < n && !closeRequested_; ++i) {
    QTreeWidgetItem* row = lvFilesToUpdate->topLevelItem(i);
    if (row == nullptr || row->checkState(0) != Qt::Checked) continue;
    // The row's index entry names the package and the file to date; the
    // caption changes once the row is updated.
    if (!UpdateFiles || static_cast<std::size_t>(i) >= UpdateFiles->size()) continue;
    const std::string entry = (*UpdateFiles)[static_cast<std::size_t>(i)];
    // An entry that is no bare file name may have been ticked by hand; nothing
    // is fetched or written for it.
    if (!morvane::IsSafeEntry(entry)) continue;
    const std::string package = morvane::PackageName(entry);
    lvFilesToUpdate->setCurrentItem(row);
    const int fetched = GetFileFromServer(package);
    // A close asked for during the download: no file is begun after it.
    if (closeRequested_) break;
    if (fetched != 0) {
      // A source that did not answer has had its connection box already.
      if (!SourceGaveNoAnswer(*this, fetched))
        ShowError(QString::fromUtf8(kInstallFailed) + FromCp1250(package), 0);
      continue;
    }
    if (UnpackPackage(package) != 0) {
      // What failed would only be resumed by the next try: it starts afresh.
      std::error_code ignored;
      std::filesystem::remove(WorkFile(package), ignored);
      ShowError(QString::fromUtf8(kInstallFailed) + FromCp1250(package), 0);
      continue;
    }
    const std::string caption = ToCp1250(row->text(0));
    row->setText(0, FromCp1250(morvane::UpdatedCaption(caption)));
    row->setCheckState(0, Qt::Unchecked);
    SetStatusText(row->text(0));
    ++counter;
    // The file the row stands for gets the server's date; nothing is said
    // when it cannot be dated.
    if (const std::optional<TDateTime> date = RowServerDate(i))
      morvane::StampInstalledFile(ProgramDir, entry, *date);
  }
  bbtPobierz->setEnabled(true);
  ShowCounter(QString::fromUtf8(kCounter) + QString::number(counter));
}

int TfrmMain::UnpackPackage(const std::string& packageName) {
  if (!morvane::IsBareName(packageName)) return -1;
  return morvane::UnpackPackage(Norv, WorkFile(packageName).string(), ProgramDir,
                                [] { QApplication::processEvents(); });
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
  if (commandRunning_ || startPassRunning_) return;
  CommandScope scope(*this, CommandScope::Download::HoldBack);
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
  for (std::size_t i = 0; i < count && !closeRequested_;) {
    const Qt::CheckState state = chbSelectAll->isChecked() ? Qt::Checked : Qt::Unchecked;
    i = SetCheckMarks(*lvFilesToUpdate, UpdateFiles.get(), i, count, state, QDeadlineTimer(kPumpIntervalMs));
    QApplication::processEvents();
  }
  if (closeRequested_) return;
  BuildUpdateList();
  scope.ListBuilt();
}

void TfrmMain::SpeedButton1Click() {
  if (commandRunning_ || startPassRunning_) return;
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
  bbtPobierz->setEnabled(!ProgramDir.empty());
  if (bbtPobierz->isEnabled()) sbRefreshListClick();
}
