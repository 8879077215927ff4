// The user's commands, and the window's widgets as the commands see them.
#include <windows.h>

#include <commctrl.h>
#include <windowsx.h>

#include <string>

#include "WinText.h"
#include "uMainWin.h"
#include "uMainWinFront.h"
#include "uMessagesWin.h"
#include "uUstalKatWin.h"

void TfrmMain::bbtPobierzClick() {
  commands_.Download();
}

void TfrmMain::bbtCofnijClick() {
  commands_.Undo();
}

void TfrmMain::chbSelectAllClick() {
  commands_.SelectAll();
}

void TfrmMain::sbRefreshListClick() {
  commands_.Refresh();
}

void TfrmMain::SpeedButton1Click() {
  commands_.ChangeDirectory();
}

void TfrmMain::ShowCommands(const morvane::TCommandStates& states) {
  EnableWindow(chbSelectAll, states.selectAll);
  EnableWindow(SpeedButton1, states.change);
  EnableWindow(sbRefreshList, states.refresh);
  EnableWindow(bbtPobierz, states.download);
  EnableWindow(bbtCofnij, states.undo);
}

void TfrmMain::ShowListBusy(bool busy) {
  if (busy) {
    listBackground_[0] = static_cast<COLORREF>(SendMessageW(lvFilesToUpdate, LVM_GETBKCOLOR, 0, 0));
    listBackground_[1] = static_cast<COLORREF>(SendMessageW(lvFilesToUpdate, LVM_GETTEXTBKCOLOR, 0, 0));
  }
  SendMessageW(lvFilesToUpdate, LVM_SETBKCOLOR, 0, busy ? RGB(255, 0, 0) : listBackground_[0]);
  SendMessageW(lvFilesToUpdate, LVM_SETTEXTBKCOLOR, 0, busy ? RGB(255, 0, 0) : listBackground_[1]);
  InvalidateRect(lvFilesToUpdate, nullptr, TRUE);
}

bool TfrmMain::TView::SelectAllTicked() const {
  return Button_GetCheck(w_.chbSelectAll) == BST_CHECKED;
}

void TfrmMain::TView::ClearSelectAll() {
  // Setting the state sends no click.
  Button_SetCheck(w_.chbSelectAll, BST_UNCHECKED);
}

void TfrmMain::TView::ShowProgramDir(const std::string& dir) {
  SetWindowTextW(w_.ledProgramDir, morvane::win::Wide(dir).c_str());
}

int TfrmMain::TView::ChooseDirectory(std::string& dir) {
  return ::ChooseDirectory(w_.hwnd_, dir);
}

bool TfrmMain::TView::AskQuestion(const std::string& text) {
  return ::AskQuestion(text);
}

void TfrmMain::TView::ShowError(const std::string& text) {
  ::ShowError(text, 0);
}

void TfrmMain::TView::CloseLater() {
  PostMessageW(w_.hwnd_, WM_CLOSE, 0, 0);
}
