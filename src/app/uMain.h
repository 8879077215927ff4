#pragma once
// The main window and the state of one run.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>

#include "UpdateRun.h"
#include "WindowCommands.h"

namespace Ui {
class TfrmMain;
}
class QLabel;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;
class QFrame;
class QLineEdit;
class QToolButton;
class QPushButton;
class QCheckBox;
class QStatusBar;

using TDateTime = double;

class TfrmMain : public QMainWindow {
  Q_OBJECT

  // The window as the update job's front; first, so that the package
  // reader below can refer to the job's.
  class TWindowFront;
  std::unique_ptr<TWindowFront> front_;
  std::unique_ptr<morvane::UpdateRun> run_;
  // The widgets as the commands see them, and the commands.
  class TView;
  std::unique_ptr<TView> view_;
  morvane::TWindowCommands commands_;

 public:
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Controls, named as in the form.
  QProgressBar* ProgressBar1;
  QTreeWidget* lvFilesToUpdate;
  morvane::TNorvStreams& Norv;  // the job's package reader
  QFrame* Panel1;
  QLineEdit* ledDownloadFrom;
  QLineEdit* ledProgramDir;
  QToolButton* SpeedButton1;
  QFrame* Panel2;
  QPushButton* bbtPobierz;
  QPushButton* bbtCofnij;  // undoes the last installation
  QLabel* Label1;
  QCheckBox* chbSelectAll;
  QToolButton* sbRefreshList;
  QStatusBar* StatusBar;

  // The run's state, as the job keeps it, and the job itself (for the
  // program's tools and tests; the window sends it commands).
  const morvane::TRunState& RunState() const { return run_->State(); }
  morvane::UpdateRun& Job() { return *run_; }

  void FormCreate();
  void FormShow();
  void FormActivate();
  void FormClose();

  // Deletes the working files of this and earlier runs (LocalFiles.h).
  void DeleteLocalFiles();
  void WriteSetting(const std::string& text);
  void ReadSetting(std::string& text);
  void ResolveProgramDir(std::string& result);

  // Downloads `name` (a bare Windows-1250 file name) from the source into
  // the working folder through the job, resuming a partial copy: 0
  // complete, -1 not complete (after the connection error box when the
  // source did not answer), -2 unusable answer, write error, a file larger
  // than its kind can be, or one a signed source does not vouch for. Throws
  // EInOutError when the local file cannot be opened or created.
  int GetFileFromServer(const std::string& name);
  // The same for many files at once over parallel connections.
  std::vector<morvane::TFetchOutcome> GetFilesFromServer(const std::vector<std::string>& names);
  // Probes the source: any HTTP answer counts as connected; no answer shows
  // the connection error box.
  void CheckConnection();
  // The index into `list` and a row per entry; 0 or -1.
  int GetUpdateInfo(std::vector<std::string>& list);
  // The last list pass's decision for an entry (UpdateRun::ListedAsOutdated).
  bool NeedsUpdate(const std::string& entry);
  // The server date kept with a row; none when its descriptor gave none, and
  // then the installer leaves the file's date alone.
  std::optional<TDateTime> RowServerDate(int row) const;
  // BuildUpdateList on this window.
  void RunListPass();

  void SetStatusText(const QString& text);
  QString StatusText() const;

  // The download command: installs the ticked rows behind the splash.
  void bbtPobierzClick();
  // The list commands: tick or clear every row, build the list again, and
  // choose another installation directory ("Zmień").
  void chbSelectAllClick();
  void sbRefreshListClick();
  void SpeedButton1Click();
  // The work of InstallSelected, on this window.
  void RunInstallSelected();
  // The undo command: asks, then puts back the files from before the last
  // installation into the program directory behind the splash and builds the list again.
  void bbtCofnijClick();
  // Fetches the package `packageName` (bare, Windows-1250) through the job,
  // resuming what the working folder holds, and writes every entry into the
  // program directory: 0 when all were written, non-zero when the fetch,
  // the load or a write failed.
  int UnpackPackage(const std::string& packageName);
  static std::string StripChar(char c, const std::string& text);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void StartPass();
  void RunBehindSplash(const std::function<void()>& procedure, const QString& message);
  void EndProgram();
  void CenterOnScreen();
  void SetProgress(std::int64_t position, std::int64_t maximum);
  void OpenInfoPage();
  void ShowRow(QTreeWidgetItem& item, const morvane::TRowState& row);
  void ShowTicks(std::size_t first, std::size_t last);
  void ConnectCommands();
  void ShowCounter(const QString& text);
  void ShowCommands(const morvane::TCommandStates& states);
  void ShowListBusy(bool busy);

  std::unique_ptr<Ui::TfrmMain> ui_;
  QLabel* statusLabel_ = nullptr;
  QPalette listPalette_;      // the list's colours before it went red
  std::string infoPageName_;  // UTF-8, as the command line gives it
};

// Installs the ticked rows of frmMain; run by the splash.
void InstallSelected();

extern TfrmMain* frmMain;

// Runs on frmMain, so that the wait splash can run it.
void BuildUpdateList();
