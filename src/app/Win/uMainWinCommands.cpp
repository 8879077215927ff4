// The user's commands on the list: download and install the ticked files,
// undo, select all, refresh, and change the installation directory.
#include <windows.h>

#include <commctrl.h>
#include <windowsx.h>

#include <string>

#include "UpdateTexts.h"
#include "WinText.h"
#include "WindowTexts.h"
#include "uMainWin.h"
#include "uMainWinFront.h"
#include "uMessagesWin.h"
#include "uUstalKatWin.h"

namespace texts = morvane::texts;

// --- Download and install ----------------------------------------------------

void TfrmMain::bbtPobierzClick() {
  if (phase_ != TPhase::Idle) return;
  // The button stays off when the run raises, until the window is
  // activated again.
  downloadOn_ = false;
  morvane::TInstallReport report;
  {
    TPhaseScope scope(*this, TPhase::Installing);
    report = run_->Install();
  }
  downloadOn_ = true;
  UpdateCommands();
  if (!report.taronRunning && !report.missingRights)
    ShowCounter(texts::kCounter + std::to_string(report.installed));
}

// --- Undo the last installation -------------------------------------------------

void TfrmMain::bbtCofnijClick() {
  if (phase_ != TPhase::Idle) return;
  if (!AskQuestion(texts::kUndoQuestion)) return;
  morvane::TUndoReport report;
  {
    TPhaseScope scope(*this, TPhase::Undoing);
    report = run_->Undo();
  }
  if (report.result != morvane::TUndoResult::Restored || phase_ != TPhase::Idle) return;
  if (!report.changed.empty()) {
    std::string text = texts::kUndoChanged;
    for (const std::string& name : report.changed) text += "\n" + name;
    ShowError(text, 0);
  }
  // The list shows the files as they are now; the refresh empties the
  // counter, so the count of files put back comes after it.
  sbRefreshListClick();
  ShowCounter(texts::kUndoCounter + std::to_string(report.restored + report.removed));
}

// --- List commands -------------------------------------------------------------

void TfrmMain::chbSelectAllClick() {
  run_->SelectAll(Button_GetCheck(chbSelectAll) == BST_CHECKED);
}

void TfrmMain::sbRefreshListClick() {
  if (phase_ != TPhase::Idle && phase_ != TPhase::Created) return;
  TPhaseScope scope(*this, TPhase::ListPass);
  SetStatusText(texts::kPleaseWait);
  const auto background = static_cast<COLORREF>(SendMessageW(lvFilesToUpdate, LVM_GETBKCOLOR, 0, 0));
  const auto textBackground = static_cast<COLORREF>(SendMessageW(lvFilesToUpdate, LVM_GETTEXTBKCOLOR, 0, 0));
  SendMessageW(lvFilesToUpdate, LVM_SETBKCOLOR, 0, RGB(255, 0, 0));
  SendMessageW(lvFilesToUpdate, LVM_SETTEXTBKCOLOR, 0, RGB(255, 0, 0));
  InvalidateRect(lvFilesToUpdate, nullptr, TRUE);
  // The colour and the status text come back on every way out.
  struct Restore {
    TfrmMain& w;
    COLORREF background, textBackground;
    ~Restore() {
      if (w.phase_ == TPhase::Ended) return;
      SendMessageW(w.lvFilesToUpdate, LVM_SETBKCOLOR, 0, background);
      SendMessageW(w.lvFilesToUpdate, LVM_SETTEXTBKCOLOR, 0, textBackground);
      InvalidateRect(w.lvFilesToUpdate, nullptr, TRUE);
      w.SetStatusText(std::string());
    }
  } restore{*this, background, textBackground};

  ShowCounter(std::string());
  // Clearing the box is its click, which clears every row.
  Button_SetCheck(chbSelectAll, BST_UNCHECKED);
  chbSelectAllClick();
  PumpEvents();
  if (phase_ == TPhase::Closing || phase_ == TPhase::Ended) return;
  run_->Refresh();
}

void TfrmMain::SpeedButton1Click() {
  if (phase_ != TPhase::Idle && phase_ != TPhase::Created) return;
  std::string dir = RunState().programDir;
  const int r = ChooseDirectory(hwnd_, dir);
  if (r <= 0) return;
  const bool found = run_->ChangeDirectory(dir);
  SetChangeBold(!found);
  ShowProgramDir();
  downloadOn_ = found;
  UpdateCommands();
  if (downloadOn_) sbRefreshListClick();
}
