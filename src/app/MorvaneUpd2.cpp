#include "LocalFiles.h"
#include "LocalPaths.h"
#include "RunLock.h"
#include "TApplication.h"
#include "UpdateTexts.h"
#include "uInfoWindow.h"
#include "uMain.h"
#include "uMessages.h"
#include "uSplash.h"
#include "uUpDM.h"

#include <QLoggingCategory>

#include <string>
#include <vector>

int main(int argc, char** argv) {
  // The toolkit's own notes (the browser engine's start-up parameters among
  // them) are not for the user; its warnings are. QT_LOGGING_RULES still
  // wins, as Qt applies it after these.
  QLoggingCategory::setFilterRules(QStringLiteral("qt.*.info=false"));
  PrepareInfoWindowPlatform();
  TApplication app(argc, argv);  // takes Qt's own options out of argv

  TUpDM upDM;
  UpDM = &upDM;
  std::vector<std::string> args(argv + 1, argv + argc);
  upDM.ParseArguments(args);

  const std::string workDirError = morvane::EnsureWorkDir();
  if (!workDirError.empty()) ShowError(QString::fromStdString(workDirError), 0);
  // Two runs on one working folder would delete each other's downloads.
  morvane::TRunLock runLock;
  if (runLock.Take(morvane::WorkDir()) == morvane::TRunLock::TResult::Busy) {
    ShowError(QString::fromUtf8(morvane::texts::kAlreadyRunning), 0);
    return 1;
  }
  morvane::ClaimWorkDir(morvane::WorkDir(), morvane::WorkDirIsDedicated());

  TfrmMain mainWindow;
  frmMain = &mainWindow;
  TfrmSplash splash;
  frmSplash = &splash;
  mainWindow.show();
  const int rc = app.exec();
  DestroyInfoWindows();
  frmSplash = nullptr;
  frmMain = nullptr;
  UpDM = nullptr;
  return rc;
}
