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

namespace Ui {
class TfrmMain;
}
namespace morvane {
struct UpdateListRow;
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

 public:
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Controls, named as in the form.
  QProgressBar* ProgressBar1;
  QTreeWidget* lvFilesToUpdate;
  morvane::TNorvStreams Norv;  // package reader: Compressed true, Encrypted false, no key
  QFrame* Panel1;
  QLineEdit* ledDownloadFrom;
  QLineEdit* ledProgramDir;
  QToolButton* SpeedButton1;
  QFrame* Panel2;
  QPushButton* bbtPobierz;
  QLabel* Label1;
  QCheckBox* chbSelectAll;
  QToolButton* sbRefreshList;
  QStatusBar* StatusBar;

  // Run state.
  std::string InfoPageName;
  std::string ProgramDir;  // empty: TaRoN not found; else ends with the delimiter
  std::string SourceUrl;   // ends with "/"
  bool ShowInfoPage = false;
  std::optional<TDateTime> ServerDate;  // of the row filled last; every row keeps its own
  bool Aborted = false;
  bool Connected = false;
  std::unique_ptr<std::vector<std::string>> UpdateFiles;  // exists once the probe succeeded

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

  // The user asked to close the window while work was running.
  bool CloseRequested() const { return closeRequested_; }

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
  // Temporary files that an installation killed mid-file left in ProgramDir.
  void RemoveInstallLeftovers();
  void RunBehindSplash(const std::function<void()>& procedure, const QString& message);
  void EndProgram();
  void CenterOnScreen();
  morvane::TransferSession& Transfer();
  void SetProgress(std::int64_t position, std::int64_t maximum);
  std::filesystem::path WorkFile(const std::string& name) const;
  void OpenInfoPage();
  void ApplyListRow(QTreeWidgetItem& item, const morvane::UpdateListRow& row);
  bool PumpEvents();
  class CommandScope;
  void ConnectCommands();
  void ShowCounter(const QString& text);

  std::unique_ptr<Ui::TfrmMain> ui_;
  std::unique_ptr<morvane::TransferSession> transfer_;  // keeps the connection between files
  QLabel* statusLabel_ = nullptr;
  bool shown_ = false;
  bool listPassRunning_ = false;
  // A list command or an installation is running; a close asked for
  // meanwhile waits until it ends.
  bool commandRunning_ = false;
  bool startPassRunning_ = false;
  bool closeRequested_ = false;
};

// Installs the ticked rows of frmMain; run by the splash.
void InstallSelected();

extern TfrmMain* frmMain;

// Runs on frmMain, so that the wait splash can run it.
void BuildUpdateList();
