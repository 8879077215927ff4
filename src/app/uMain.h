#pragma once
// The main window and the state of one run.

#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>

#include "NorvStreamCol.h"

namespace Ui {
class TfrmMain;
}
class QLabel;
class QProgressBar;
class QTreeWidget;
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
  TDateTime* ServerDate = nullptr;
  bool Aborted = false;
  bool Connected = false;
  std::unique_ptr<std::vector<std::string>> UpdateFiles;  // exists once the probe succeeded

  void FormCreate();
  void FormShow();
  void FormActivate();
  void FormClose();

  void DeleteLocalFiles(const std::string& mask);
  void WriteSetting(const std::string& text);
  void ReadSetting(std::string& text);
  void ResolveProgramDir(std::string& result);

  void SetStatusText(const QString& text);
  QString StatusText() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void StartPass();
  void CenterOnScreen();

  std::unique_ptr<Ui::TfrmMain> ui_;
  QLabel* statusLabel_ = nullptr;
  bool shown_ = false;
};

extern TfrmMain* frmMain;
