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

#include "NorvStreamCol.h"
#include "TransferSession.h"
#include "UpdateRun.h"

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

  // The window as the update job's front; first, so that the run state
  // below can refer to the job's.
  class TWindowFront;
  std::unique_ptr<TWindowFront> front_;
  std::unique_ptr<morvane::UpdateRun> run_;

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

  // Run state: the update job's (UpdateRun.h).
  std::string& InfoPageName;
  std::string& ProgramDir;
  std::string& SourceUrl;
  bool& ShowInfoPage;
  std::optional<TDateTime>& ServerDate;
  bool& Aborted;
  bool& Connected;
  std::unique_ptr<std::vector<std::string>>& UpdateFiles;

  // What the window is doing; it alone decides which commands are on.
  enum class TPhase {
    Created,    // not shown yet
    StartPass,  // the first show's pass, the window not yet visible
    Idle,
    ListPass,  // a refresh
    Installing,
    Undoing,
    Closing,  // a close was asked for while work ran: the work stops at its next file
  };

  void FormCreate();
  void FormShow();
  void FormActivate();
  void FormClose();

  // Deletes the working files of this and earlier runs (LocalFiles.h).
  void DeleteLocalFiles();
  void WriteSetting(const std::string& text);
  void ReadSetting(std::string& text);
  void ResolveProgramDir(std::string& result);

  // Downloads `name` (a bare Windows-1250 file name) from SourceUrl into the
  // working folder, resuming a partial copy: 0 complete, -1 not complete
  // (after the connection error box when the source did not answer), -2
  // unusable answer, write error, or a file larger than its kind can be
  // (then deleted). Throws EInOutError when the local file
  // cannot be opened or created.
  int GetFileFromServer(const std::string& name);
  // The same for many files at once over parallel connections: one result
  // per name, and one connection error box for the call when any file got no
  // answer. A local file that cannot be opened is raised after all others
  // are done.
  std::vector<morvane::TransferResult> GetFilesFromServer(const std::vector<std::string>& names);
  // Probes SourceUrl: any HTTP answer sets Connected; no answer shows the
  // connection error box and clears it.
  void CheckConnection();
  // Update list: the catalogue decides, these turn its results into rows.
  int GetUpdateInfo(std::vector<std::string>& list);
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
  // installation into ProgramDir behind the splash and builds the list again.
  void bbtCofnijClick();
  // Loads the package `packageName` (bare, Windows-1250) from the working
  // folder with Norv and writes every entry into ProgramDir: 0 when all were
  // written, non-zero when the load or a write failed.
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
  void ApplyListRow(QTreeWidgetItem& item, const morvane::UpdateListRow& row);
  void ApplyInstalledRow(QTreeWidgetItem& item, const morvane::UpdateRow& row);
  void ReadRow(std::size_t index, morvane::UpdateRow& row) const;
  void ConnectCommands();
  void ShowCounter(const QString& text);
  class TPhaseScope;
  // The one place that turns the phase into enabled commands.
  void UpdateCommands();

  std::unique_ptr<Ui::TfrmMain> ui_;
  QLabel* statusLabel_ = nullptr;
  TPhase phase_ = TPhase::Created;
  // What the commands show when the window is idle: the refresh once a list
  // was built; the download as the last activation or installation left it.
  bool listBuilt_ = false;
  bool downloadOn_ = true;
};

// Installs the ticked rows of frmMain; run by the splash.
void InstallSelected();

extern TfrmMain* frmMain;

// Runs on frmMain, so that the wait splash can run it.
void BuildUpdateList();
