// MorvaneUpd2.exe: the updater's window on Windows.
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "LocalFiles.h"
#include "LocalPaths.h"
#include "RunLock.h"
#include "UpdateTexts.h"
#include "WinText.h"
#include "uInfoWindowWin.h"
#include "uMainWin.h"
#include "uMessagesWin.h"
#include "uSplashWin.h"
#include "uUpDM.h"

namespace {

// The positional arguments, without the program's path, as UTF-8.
std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; wide && i < count; ++i) args.push_back(morvane::win::Narrow(wide[i]));
  if (wide) LocalFree(wide);
  return args;
}

int RunMessageLoop(TfrmMain& window) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (window.PreTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  // The browser control of the information window lives in this apartment.
  const bool ole = SUCCEEDED(OleInitialize(nullptr));

  TUpDM upDM;
  UpDM = &upDM;
  upDM.ParseArguments(Arguments());

  const std::string workDirError = morvane::EnsureWorkDir();
  if (!workDirError.empty()) ShowError(workDirError, 0);
  // Two runs on one working folder would delete each other's downloads.
  morvane::TRunLock runLock;
  if (runLock.Take(morvane::WorkDir()) == morvane::TRunLock::TResult::Busy) {
    ShowError(morvane::texts::kAlreadyRunning, 0);
    if (ole) OleUninitialize();
    return 1;
  }
  morvane::ClaimWorkDir(morvane::WorkDir(), morvane::WorkDirIsDedicated());

  int rc = 0;
  {
    TfrmMain mainWindow;
    frmMain = &mainWindow;
    TfrmSplash splash;
    frmSplash = &splash;
    SetMessageOwner(mainWindow.Handle());
    mainWindow.ShowFirst(showCommand);
    if (!mainWindow.Ended()) rc = RunMessageLoop(mainWindow);
    DestroyInfoWindows();
    SetMessageOwner(nullptr);
    frmSplash = nullptr;
    frmMain = nullptr;
  }
  UpDM = nullptr;
  if (ole) OleUninitialize();
  return rc;
}
