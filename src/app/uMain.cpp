#include "uMain.h"

#include "AtomicFile.h"
#include "CatalogueNames.h"
#include "Cp1250.h"
#include "ErrorGuard.h"
#include "Errors.h"
#include "LocalFiles.h"
#include "LocalPaths.h"
#include "ProgramDir.h"
#include "RunningTaron.h"
#include "UpdateIndex.h"
#include "uMessages.h"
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
#include <cstdlib>

TfrmMain* frmMain = nullptr;

namespace {
constexpr int kDescriptorsInFlight = 64;

// The largest download of each kind of working file, so that a broken or
// hostile source cannot fill the disk: a descriptor is one 768-byte record,
// the index a list of names, and a package no more than the 4 GiB that its
// 32-bit decoded size can describe.
constexpr std::int64_t kIndexCap = std::int64_t{16} << 20;
constexpr std::int64_t kDescriptorCap = 4096;
constexpr std::int64_t kPackageCap = std::int64_t{4} << 30;

std::int64_t DownloadCap(std::string_view name) {
  if (name == morvane::kUpdateIndexName) return kIndexCap;
  if (name.ends_with("trn")) return kPackageCap;
  if (name.ends_with("info")) return kDescriptorCap;
  return kIndexCap;  // the information page and any other text
}
}  // namespace

static const char* const kNoConnection = "Nie można uzyskać połączenia z serwerem aktualizacji!";
static const char* const kFetchingList = "Pobieram informacje o dostępnych aktualizacjach...";

// Keeps the windows alive while a download runs; a close asked for stops
// the download (its partial file stays for a later resume).
bool TfrmMain::PumpEvents() {
  QApplication::processEvents();
  return !closeRequested_;
}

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

  ConnectCommands();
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
  // A close asked for while the start pass pumps events would hide a window
  // that Qt then maps all the same: it waits for the end of the pass.
  startPassRunning_ = true;
  // An error is shown in the error box; the window is shown all the same.
  Guarded([this] { FormShow(); });
  startPassRunning_ = false;
  if (closeRequested_) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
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
  RemoveInstallLeftovers();
  RunBehindSplash([this] { CheckConnection(); }, QStringLiteral("Sprawdzam połączenie ..."));
  // A close asked for meanwhile ends the pass here, without further boxes.
  if (!Connected || closeRequested_) return;
  DeleteLocalFiles();
  lvFilesToUpdate->clear();
  UpdateFiles = std::make_unique<std::vector<std::string>>();
  if (morvane::TaronIsRunning()) {
    ShowError(QStringLiteral("Przed pobraniem aktualizacji należy zamknąć program TaRoN"), 0);
    EndProgram();
    return;
  }
  // Behind the splash like every wait of the pass: a slow source must not
  // keep the program running with no window on screen.
  int index = -1;
  RunBehindSplash([&] { index = GetUpdateInfo(*UpdateFiles); }, QString::fromUtf8(kFetchingList));
  if (closeRequested_) return;
  if (index < 0) {
    ShowError(QStringLiteral("Nie można pobrać informacji o aktualizacjach!"), 0);
    return;
  }
  RunBehindSplash(BuildUpdateList, QString::fromUtf8(kFetchingList));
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
  startPassRunning_ = false;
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
  if (ShowInfoPage) OpenInfoPage();
  ShowInfoPage = false;
  // An error box closing in the middle of a command activates the window
  // too; the command gives the button back when it ends.
  if (!commandRunning_) bbtPobierz->setEnabled(!ProgramDir.empty());
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (commandRunning_ || startPassRunning_) {
    // Never in the middle of a file: the command ends first, and closes.
    closeRequested_ = true;
    event->ignore();
    return;
  }
  Guarded([this] { FormClose(); });
  event->accept();
}

void TfrmMain::FormClose() {
  DeleteLocalFiles();
  UpdateFiles.reset();
}

void TfrmMain::DeleteLocalFiles() {
  morvane::DeleteWorkFiles(morvane::WorkDir(), [] { QApplication::processEvents(); });
}

void TfrmMain::RemoveInstallLeftovers() {
  if (ProgramDir.empty()) return;
  // Only our own temporary files go; a folder that cannot be opened keeps
  // them until a later run, and the pass goes on.
  try {
    morvane::TTargetFolder(ProgramDir).RemoveLeftovers();
  } catch (const std::exception&) {
  }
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

morvane::TransferSession& TfrmMain::Transfer() {
  if (!transfer_) {
    morvane::TransferOptions options;
    // The descriptors of a list pass are many small independent files; at
    // internet distance each costs a round trip, so enough of them must be
    // on their way at once: over HTTP/1.1 one connection each (64 bring
    // 1000 descriptors within about 16 round trips), over HTTP/2 many more
    // on a few connections.
    options.maxParallel = kDescriptorsInFlight;
    // Certificates to trust instead of the system's, for a source with a
    // private CA (and for tests and benchmarks).
    if (const char* ca = std::getenv("MORVANE_UPD_CAFILE"); ca && *ca) options.caFile = ca;
    transfer_ = std::make_unique<morvane::TransferSession>(options);
  }
  return *transfer_;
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

std::filesystem::path TfrmMain::WorkFile(const std::string& name) const {
  // A name from the index must not lead out of the working folder.
  if (!morvane::IsBareName(name))
    throw morvane::EInOutError("Cannot open file \"" + morvane::Cp1250ToUtf8(name) + "\". Invalid file name");
  return std::filesystem::path(morvane::WorkDir()) / morvane::LocalPath(name);
}

int TfrmMain::GetFileFromServer(const std::string& name) {
  // A failed download no longer stops the next one from reading.
  Aborted = false;
  ProgressBar1->setValue(0);
  const std::filesystem::path local = WorkFile(name);
  const morvane::TransferResult result = Transfer().GetFile(
      morvane::FileAddress(SourceUrl, name), local,
      [this](std::int64_t position, std::int64_t maximum) { SetProgress(position, maximum); },
      [this] { return PumpEvents(); }, DownloadCap(name));
  if (result.noAnswer) ShowError(QString::fromUtf8(kNoConnection), 0);
  Aborted = result.noAnswer || result.code == morvane::kTransferFailed;
  return result.code;
}

std::vector<morvane::TransferResult> TfrmMain::GetFilesFromServer(const std::vector<std::string>& names) {
  std::vector<morvane::FileTarget> targets;
  for (const std::string& name : names)
    targets.push_back({morvane::FileAddress(SourceUrl, name), WorkFile(name), DownloadCap(name)});
  std::size_t finished = 0;
  SetProgress(0, static_cast<std::int64_t>(names.size()));
  std::vector<morvane::TransferResult> results = Transfer().GetFiles(
      targets, [this] { return PumpEvents(); },
      [&](std::size_t, const morvane::TransferResult&) {
        SetProgress(static_cast<std::int64_t>(++finished), static_cast<std::int64_t>(names.size()));
      });
  ProgressBar1->setValue(0);
  // A source that is gone fails every file alike: one box says it.
  if (std::any_of(results.begin(), results.end(), [](const auto& r) { return r.noAnswer; }))
    ShowError(QString::fromUtf8(kNoConnection), 0);
  for (const morvane::TransferResult& r : results)
    if (r.localFileError) std::rethrow_exception(r.localFileError);
  return results;
}

void TfrmMain::CheckConnection() {
  const morvane::TransferResult result = Transfer().Probe(SourceUrl, [this] { return PumpEvents(); });
  Connected = !result.noAnswer;
  if (!Connected) ShowError(QString::fromUtf8(kNoConnection), 0);
}
