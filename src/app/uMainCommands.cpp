// The user's commands on the list: download and install the ticked files,
// select all, refresh, and change the installation directory.
#include "CatalogueNames.h"
#include "Cp1250.h"
#include "InstallNames.h"
#include "Installer.h"
#include "uMain.h"
#include "uMessages.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <optional>

namespace {

// Spelled as the users have always seen it.
const char* const kInstalling = "Pobieranie akualizacji - proszę czekać...";
const char* const kInstallFailed = "Wystąpił błąd podczas pobierania aktualizacji dla: ";
const char* const kCounter = "Liczba zaktualizowanych plików: ";

QString FromCp1250(const std::string& text) {
  return QString::fromStdString(morvane::Cp1250ToUtf8(text));
}

std::string ToCp1250(const QString& text) {
  return morvane::Utf8ToCp1250(text.toStdString());
}

std::optional<TDateTime> RowDate(const QTreeWidgetItem& row) {
  const QVariant date = row.data(0, Qt::UserRole);
  if (!date.isValid()) return std::nullopt;
  return date.toDouble();
}

}  // namespace

void InstallSelected() {
  frmMain->RunInstallSelected();
}

// While a command runs, the other list commands are held back, and a close
// asked for meanwhile waits for the command's end.
class TfrmMain::CommandScope {
 public:
  explicit CommandScope(TfrmMain& w)
      : w_(w),
        selectAll_(w.chbSelectAll->isEnabled()),
        refresh_(w.sbRefreshList->isEnabled()),
        change_(w.SpeedButton1->isEnabled()) {
    w_.commandRunning_ = true;
    w_.chbSelectAll->setEnabled(false);
    w_.sbRefreshList->setEnabled(false);
    w_.SpeedButton1->setEnabled(false);
  }
  ~CommandScope() {
    w_.commandRunning_ = false;
    w_.chbSelectAll->setEnabled(selectAll_);
    w_.sbRefreshList->setEnabled(refresh_);
    w_.SpeedButton1->setEnabled(change_);
    if (w_.closeRequested_) QMetaObject::invokeMethod(&w_, &QWidget::close, Qt::QueuedConnection);
  }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

  // A list pass enables the refresh button for good.
  void ListBuilt() { refresh_ = true; }

 private:
  TfrmMain& w_;
  bool selectAll_, refresh_, change_;
};

// --- Download and install ----------------------------------------------------

void TfrmMain::RunInstallSelected() {
  CommandScope scope(*this);
  bbtPobierz->setEnabled(false);
  int counter = 0;
  const int n = lvFilesToUpdate->topLevelItemCount();
  for (int i = 0; i < n && !closeRequested_; ++i) {
    QTreeWidgetItem* row = lvFilesToUpdate->topLevelItem(i);
    if (row == nullptr || row->checkState(0) != Qt::Checked) continue;
    const std::string caption = ToCp1250(row->text(0));
    const std::string package = morvane::PackageName(caption);
    lvFilesToUpdate->setCurrentItem(row);
    if (GetFileFromServer(package) != 0) continue;
    // A close asked for during the download: no file is begun after it.
    if (closeRequested_) break;
    if (UnpackPackage(package) != 0) {
      ShowError(QString::fromUtf8(kInstallFailed) + FromCp1250(package), 0);
      continue;
    }
    row->setText(0, FromCp1250(morvane::UpdatedCaption(caption)));
    row->setCheckState(0, Qt::Unchecked);
    SetStatusText(row->text(0));
    ++counter;
    // The file the row stands for gets the server's date; nothing is said
    // when it cannot be dated.
    const std::optional<TDateTime> date = RowDate(*row);
    if (date && UpdateFiles && static_cast<std::size_t>(i) < UpdateFiles->size())
      morvane::StampInstalledFile(ProgramDir, (*UpdateFiles)[static_cast<std::size_t>(i)], *date);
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
