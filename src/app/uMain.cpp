#include "uMain.h"

#include "ErrorGuard.h"
#include "LocalFiles.h"
#include "LocalPaths.h"
#include "ProgramDir.h"
#include "uUpDM.h"
#include "ui_uMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>

TfrmMain* frmMain = nullptr;

static void InitResources() {
  Q_INIT_RESOURCE(MorvaneUpd2);
}

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent), ui_(std::make_unique<Ui::TfrmMain>()) {
  InitResources();
  ui_->setupUi(this);
  ProgressBar1 = ui_->ProgressBar1;
  lvFilesToUpdate = ui_->lvFilesToUpdate;
  Panel1 = ui_->Panel1;
  ledDownloadFrom = ui_->ledDownloadFrom;
  ledProgramDir = ui_->ledProgramDir;
  SpeedButton1 = ui_->SpeedButton1;
  Panel2 = ui_->Panel2;
  bbtPobierz = ui_->bbtPobierz;
  Label1 = ui_->Label1;
  chbSelectAll = ui_->chbSelectAll;
  sbRefreshList = ui_->sbRefreshList;
  StatusBar = ui_->StatusBar;

  // The download source field exists in the form but is never shown.
  ledDownloadFrom->hide();
  ui_->lblDownloadFrom->hide();

  QHeaderView* header = lvFilesToUpdate->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Interactive);
  header->resizeSection(0, 250);
  header->setSectionResizeMode(1, QHeaderView::Stretch);
  header->setSectionResizeMode(2, QHeaderView::Stretch);

  Label1->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  statusLabel_ = new QLabel(StatusBar);
  statusLabel_->setObjectName(QStringLiteral("StatusText"));
  StatusBar->addWidget(statusLabel_, 1);

  FormCreate();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::FormCreate() {
  InfoPageName = !UpDM->ParamInfoPage.empty() ? UpDM->ParamInfoPage : "MorvaneUpd2Txt.html";
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  CenterOnScreen();
  // An error is shown in the error box; the window is shown all the same.
  Guarded([this] { FormShow(); });
}

void TfrmMain::FormShow() {
  Connected = false;
  ShowInfoPage = false;
  SourceUrl = morvane::DefaultSourceUrl();
  ReadSetting(ProgramDir);
  if (ProgramDir.empty()) ProgramDir = morvane::DefaultProgramDir();
  std::string result;
  ResolveProgramDir(result);
  ledProgramDir->setText(QString::fromStdString(ProgramDir));
  StartPass();
}

void TfrmMain::StartPass() {
  // Probe, clean-up, TaRoN guard, index and list building come here.
}

bool TfrmMain::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  if (event->type() == QEvent::WindowActivate) Guarded([this] { FormActivate(); });
  return handled;
}

void TfrmMain::FormActivate() {
  bbtPobierz->setEnabled(!ProgramDir.empty());
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  Guarded([this] { FormClose(); });
  event->accept();
}

void TfrmMain::FormClose() {
  DeleteLocalFiles("*.info");
  DeleteLocalFiles("*.trn");
  UpdateFiles.reset();
}

void TfrmMain::DeleteLocalFiles(const std::string& mask) {
  morvane::DeleteLocalFiles(morvane::WorkDir(), mask, [] { QApplication::processEvents(); });
}

void TfrmMain::WriteSetting(const std::string& text) {
  morvane::WriteSetting(morvane::SettingsFilePath(), text);
}

void TfrmMain::ReadSetting(std::string& text) {
  morvane::ReadSetting(morvane::SettingsFilePath(), text);
}

void TfrmMain::ResolveProgramDir(std::string& result) {
  morvane::ResolveProgramDir(UpDM->ParamProgramDir, ProgramDir);
  result = ProgramDir;
}

void TfrmMain::SetStatusText(const QString& text) {
  statusLabel_->setText(text);
}

QString TfrmMain::StatusText() const {
  return statusLabel_->text();
}

void TfrmMain::CenterOnScreen() {
  if (const QScreen* s = screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}
