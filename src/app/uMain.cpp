#include "uMain.h"
#include "uMainFront.h"

#include "ErrorGuard.h"
#include "LocalPaths.h"
#include "ProgramDir.h"
#include "WindowTextsQt.h"
#include "uSplash.h"
#include "uUpDM.h"
#include "ui_uMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>

#include <algorithm>
#include <climits>
#include <utility>

TfrmMain* frmMain = nullptr;

static void InitResources() {
  Q_INIT_RESOURCE(MorvaneUpd2);
}

namespace {

// The texts are the ones the Windows window shows too.
void ShowTexts(QMainWindow& window, Ui::TfrmMain& ui) {
  namespace texts = morvane::texts;
  window.setWindowTitle(WindowText(texts::kMainCaption));
  ui.lblDownloadFrom->setText(WindowText(texts::kDownloadFromLabel));
  ui.lblProgramDir->setText(WindowText(texts::kProgramDirLabel));
  ui.ledProgramDir->setText(WindowText(texts::kProgramDirAtDesign));
  // Alt+Z.
  ui.SpeedButton1->setText(QStringLiteral("&") + WindowText(texts::kChange));
  ui.sbRefreshList->setToolTip(WindowText(texts::kRefreshList));
  ui.sbRefreshList->setAccessibleName(WindowText(texts::kRefreshList));
  ui.lvFilesToUpdate->setAccessibleName(WindowText(texts::kFilesListName));
  ui.lvFilesToUpdate->setHeaderLabels(
      {WindowText(texts::kColumnFiles), WindowText(texts::kColumnServer), WindowText(texts::kColumnLocal)});
  ui.ProgressBar1->setAccessibleName(WindowText(texts::kProgressName));
  ui.chbSelectAll->setText(WindowText(texts::kSelectAll));
  ui.bbtPobierz->setText(WindowText(texts::kDownload));
  ui.bbtCofnij->setText(WindowText(texts::kUndo));
  ui.StatusBar->setAccessibleName(WindowText(texts::kStatusBarName));
}

}  // namespace

TfrmMain::TfrmMain(QWidget* parent)
    : QMainWindow(parent),
      front_(std::make_unique<TWindowFront>(*this)),
      run_(std::make_unique<morvane::UpdateRun>(*front_)),
      view_(std::make_unique<TView>(*this)),
      commands_(*run_, *view_),
      Norv(run_->Norv),
      ui_(std::make_unique<Ui::TfrmMain>()) {
  InitResources();
  ui_->setupUi(this);
  ShowTexts(*this, *ui_);
  ProgressBar1 = ui_->ProgressBar1;
  lvFilesToUpdate = ui_->lvFilesToUpdate;
  Panel1 = ui_->Panel1;
  ledDownloadFrom = ui_->ledDownloadFrom;
  ledProgramDir = ui_->ledProgramDir;
  SpeedButton1 = ui_->SpeedButton1;
  Panel2 = ui_->Panel2;
  bbtPobierz = ui_->bbtPobierz;
  bbtCofnij = ui_->bbtCofnij;
  Label1 = ui_->Label1;
  chbSelectAll = ui_->chbSelectAll;
  sbRefreshList = ui_->sbRefreshList;
  StatusBar = ui_->StatusBar;

  // The key desktop programs use for reloading what they show.
  sbRefreshList->setShortcut(QKeySequence(Qt::Key_F5));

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

  ConnectCommands();
  FormCreate();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::FormCreate() {
  infoPageName_ = !UpDM->ParamInfoPage.empty() ? UpDM->ParamInfoPage : "MorvaneUpd2Txt.html";
  // The command line's page, for the passes of a window that is not shown too.
  run_->UseInfoPage(infoPageName_, UpDM->InfoPageAllowed);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (commands_.Phase() != morvane::TWindowPhase::Created) return;
  CenterOnScreen();
  // A close asked for while the start pass pumps events would hide a window
  // that Qt then maps all the same: it waits for the end of the pass.
  morvane::TWindowCommands::TPhaseScope pass(commands_, morvane::TWindowPhase::StartPass,
                                             morvane::TWindowPhase::Idle);
  // An error is shown in the error box; the window is shown all the same.
  Guarded([this] { FormShow(); });
}

void TfrmMain::FormShow() {
  run_->Settle({UpDM->ParamProgramDir, infoPageName_, UpDM->InfoPageAllowed});
  ledProgramDir->setText(QString::fromStdString(RunState().programDir));
  StartPass();
}

void TfrmMain::StartPass() {
  if (run_->StartPass() == morvane::TStartOutcome::TaronRunning) EndProgram();
}

void TfrmMain::RunBehindSplash(const std::function<void()>& procedure, const QString& message) {
  // A window made without the program's splash (a tool, a test) still works.
  if (frmSplash) {
    // The splash stands for the program while it waits: closing it is
    // closing the program.
    frmSplash->installEventFilter(this);
    frmSplash->Czekaj(procedure, message);
  } else {
    procedure();
  }
}

void TfrmMain::EndProgram() {
  // We are inside the show event: keep the window from being mapped after
  // this returns, then close it as the user would.
  setAttribute(Qt::WA_DontShowOnScreen);
  commands_.EndingNow();
  close();
  // The message loop may not run yet; the request waits for it.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  const bool closing =
      event->type() == QEvent::Close ||
      (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape);
  if (watched != frmSplash || !closing) return QMainWindow::eventFilter(watched, event);
  // The work behind the splash stops at its next pumping of events and the
  // window closes after it.
  event->ignore();
  close();
  return true;
}

bool TfrmMain::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  if (event->type() == QEvent::WindowActivate) Guarded([this] { FormActivate(); });
  return handled;
}

void TfrmMain::FormActivate() {
  // Taken first: an activation while the page loads opens it no second time.
  OpenInfoPage();
  commands_.Activated();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (!commands_.CloseAsked()) {
    event->ignore();
    return;
  }
  Guarded([this] { FormClose(); });
  event->accept();
}

void TfrmMain::FormClose() {
  DeleteLocalFiles();
}

void TfrmMain::DeleteLocalFiles() {
  run_->DeleteWorkFiles();
}

void TfrmMain::WriteSetting(const std::string& text) {
  morvane::StoreProgramDirSetting(morvane::SettingsFilePath(), text);
}

void TfrmMain::ReadSetting(std::string& text) {
  morvane::LoadProgramDirSetting(morvane::SettingsFilePath(), text);
}

void TfrmMain::ResolveProgramDir(std::string& result) {
  result = RunState().programDir;
  morvane::SettleProgramDir(UpDM->ParamProgramDir, result);
  run_->UseProgramDir(result);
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

// The bar counts in int; lengths of 2 GiB and more are shown in coarser units.
void TfrmMain::SetProgress(std::int64_t position, std::int64_t maximum) {
  int shift = 0;
  while ((maximum >> shift) > INT_MAX) ++shift;
  if (maximum > 0) ProgressBar1->setMaximum(static_cast<int>(maximum >> shift));
  // The bar keeps its position within [0, maximum].
  ProgressBar1->setValue(
      static_cast<int>(std::clamp<std::int64_t>(position >> shift, 0, ProgressBar1->maximum())));
}

int TfrmMain::GetFileFromServer(const std::string& name) {
  return run_->FetchFile(name).code;
}

std::vector<morvane::TFetchOutcome> TfrmMain::GetFilesFromServer(const std::vector<std::string>& names) {
  return run_->FetchFiles(names);
}

void TfrmMain::CheckConnection() {
  run_->CheckConnection();
}
