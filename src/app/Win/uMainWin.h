#pragma once
// The main window on Windows: a front of the update job, as the Qt window
// is on Linux. The job decides; the window shows its state and sends it the
// user's commands.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <windows.h>

#include "UpdateRun.h"
#include "WindowCommands.h"

class TfrmMain {
  // The window as the job's front; first, so that the job can be made with it.
  class TWindowFront;
  std::unique_ptr<TWindowFront> front_;
  std::unique_ptr<morvane::UpdateRun> run_;
  // The widgets as the commands see them, and the commands.
  class TView;
  std::unique_ptr<TView> view_;
  morvane::TWindowCommands commands_;

 public:
  TfrmMain();
  ~TfrmMain();
  TfrmMain(const TfrmMain&) = delete;
  TfrmMain& operator=(const TfrmMain&) = delete;

  HWND Handle() const { return hwnd_; }

  // Controls, named as in the form (Panel1 and Panel2 are drawn by the
  // window itself).
  HWND ProgressBar1 = nullptr;
  HWND lvFilesToUpdate = nullptr;
  HWND ledDownloadFrom = nullptr;
  HWND ledProgramDir = nullptr;
  HWND SpeedButton1 = nullptr;
  HWND bbtPobierz = nullptr;
  HWND bbtCofnij = nullptr;  // undoes the last installation
  HWND Label1 = nullptr;
  HWND chbSelectAll = nullptr;
  HWND sbRefreshList = nullptr;
  HWND StatusBar = nullptr;

  const morvane::TRunState& RunState() const { return run_->State(); }

  // Runs the start pass while the window is still hidden, then shows it
  // (unless the pass ended the program).
  void ShowFirst(int showCommand);
  bool Ended() const { return commands_.Phase() == morvane::TWindowPhase::Ended; }
  // Keys that the window handles before the control with the focus: F5,
  // and the dialog keys (Tab, arrows, mnemonics). True when taken.
  bool PreTranslate(MSG& msg);

  void FormCreate();
  void FormShow();
  void FormActivate();
  void FormClose();

  // The commands.
  void bbtPobierzClick();
  void bbtCofnijClick();
  void chbSelectAllClick();
  void sbRefreshListClick();
  void SpeedButton1Click();

 private:
  static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void MakeFonts();
  void Layout();
  void PaintPanels(HDC dc);
  void OnNotify(const NMHDR& header, LRESULT& result, bool& handled);
  void OnCommand(int id, int code);
  void AskClose();
  void StartPass();
  void EndProgram();
  void RunBehindSplash(const std::function<void()>& procedure, const std::string& message);
  void PumpEvents();
  void SetProgress(std::int64_t position, std::int64_t maximum);
  void SetStatusText(const std::string& text);
  void ShowCounter(const std::string& text);
  void OpenInfoPage();
  void ShowRows();
  void ShowRow(std::size_t index);
  void ShowTicks(std::size_t first, std::size_t last);
  void SetTick(std::size_t index, bool ticked);
  void SetChangeBold(bool bold);
  void ShowCommands(const morvane::TCommandStates& states);
  void ShowListBusy(bool busy);

  HWND hwnd_ = nullptr;
  HWND lblProgramDir_ = nullptr;
  HWND lblDownloadFrom_ = nullptr;
  HWND tooltip_ = nullptr;
  HFONT font_ = nullptr;
  HFONT boldFont_ = nullptr;
  HICON icons_[4] = {};
  UINT dpi_ = 96;
  COLORREF listBackground_[2] = {};  // the list's colours before it went red
  // Ticks set by the program, not the user: their notices are not commands.
  int settingTicks_ = 0;
  bool changeBold_ = false;  // "Zmień" in bold: TaRoN was not found in the chosen folder
  std::string infoPageName_;
};

extern TfrmMain* frmMain;
