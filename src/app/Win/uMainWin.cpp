#include "uMainWin.h"
#include "uMainWinFront.h"

#include <windows.h>

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <climits>

#include "AccessibleName.h"
#include "ControlIds.h"
#include "Cp1250.h"
#include "Resources.h"
#include "WinLayout.h"
#include "WinText.h"
#include "WindowTexts.h"
#include "uInfoWindowWin.h"
#include "uMessagesWin.h"
#include "uSplashWin.h"
#include "uUpDM.h"

using morvane::win::Scaled;
using morvane::win::Wide;
namespace ids = morvane::win;
namespace texts = morvane::texts;

TfrmMain* frmMain = nullptr;

namespace {

// The form's sizes, at 96 DPI.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kPanel1Height = 53;
constexpr int kProgressHeight = 16;
constexpr int kPanel2Height = 60;
constexpr int kFirstColumnWidth = 250;

HWND Child(HWND parent, const wchar_t* cls, const std::string& text, DWORD style, int id, DWORD exStyle = 0) {
  return CreateWindowExW(exStyle, cls, Wide(text).c_str(), WS_CHILD | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                         nullptr);
}

std::wstring FromCp1250(const std::string& text) {
  return Wide(morvane::Cp1250ToUtf8(text));
}

void SetItemText(HWND list, int item, int column, const std::wstring& text) {
  LVITEMW lv{};
  lv.iSubItem = column;
  lv.pszText = const_cast<wchar_t*>(text.c_str());
  SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
}

bool IsOwnWindow(HWND top, HWND hwnd) {
  return hwnd == top || IsChild(top, hwnd);
}

}  // namespace

TfrmMain::TfrmMain()
    : front_(std::make_unique<TWindowFront>(*this)),
      run_(std::make_unique<morvane::UpdateRun>(*front_)),
      view_(std::make_unique<TView>(*this)),
      commands_(*run_, *view_) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = &TfrmMain::Proc;
  cls.hInstance = instance;
  cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP));
  cls.hIconSm =
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = ids::kMainClass;
  RegisterClassExW(&cls);

  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  const UINT dpi = morvane::win::DpiOf(nullptr);
  hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, ids::kMainClass, Wide(texts::kMainCaption).c_str(), style,
                          CW_USEDEFAULT, CW_USEDEFAULT, Scaled(kWidth, dpi), Scaled(kHeight, dpi), nullptr,
                          nullptr, instance, this);
  // The window's own monitor may have another DPI than the system's.
  dpi_ = morvane::win::DpiOf(hwnd_);
  SetWindowPos(hwnd_, nullptr, 0, 0, Scaled(kWidth, dpi_), Scaled(kHeight, dpi_),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CreateControls();
  Layout();
  FormCreate();
}

TfrmMain::~TfrmMain() {
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  for (HICON icon : icons_)
    if (icon) DestroyIcon(icon);
  if (font_) DeleteObject(font_);
  if (boldFont_) DeleteObject(boldFont_);
}

void TfrmMain::CreateControls() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // Created in the order Tab goes through them: as they lie on the screen,
  // top to bottom and left to right.
  lblProgramDir_ =
      Child(hwnd_, WC_STATICW, texts::kProgramDirLabel, WS_VISIBLE | SS_LEFT, ids::idLblProgramDir);
  ledProgramDir =
      Child(hwnd_, WC_EDITW, texts::kProgramDirAtDesign,
            WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY, ids::idLedProgramDir, WS_EX_CLIENTEDGE);
  SpeedButton1 = Child(hwnd_, WC_BUTTONW, std::string("&") + texts::kChange,
                       WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, ids::idSpeedButton1);
  sbRefreshList = Child(hwnd_, WC_BUTTONW, texts::kRefreshList,
                        WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_ICON, ids::idSbRefreshList);
  // The download source's field exists but is never shown.
  lblDownloadFrom_ = Child(hwnd_, WC_STATICW, texts::kDownloadFromLabel, SS_LEFT, ids::idLblDownloadFrom);
  ledDownloadFrom = Child(hwnd_, WC_EDITW, "", ES_AUTOHSCROLL, ids::idLedDownloadFrom, WS_EX_CLIENTEDGE);
  lvFilesToUpdate = Child(hwnd_, WC_LISTVIEWW, texts::kFilesListName,
                          WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL,
                          ids::idLvFilesToUpdate, WS_EX_CLIENTEDGE);
  ProgressBar1 = Child(hwnd_, PROGRESS_CLASSW, texts::kProgressName, WS_VISIBLE, ids::idProgressBar1);
  chbSelectAll = Child(hwnd_, WC_BUTTONW, texts::kSelectAll, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
                       ids::idChbSelectAll);
  bbtPobierz =
      Child(hwnd_, WC_BUTTONW, texts::kDownload, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, ids::idBbtPobierz);
  bbtCofnij = Child(hwnd_, WC_BUTTONW, texts::kUndo, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED,
                    ids::idBbtCofnij);
  Label1 = Child(hwnd_, WC_STATICW, "", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, ids::idLabel1);
  StatusBar = Child(hwnd_, STATUSCLASSNAMEW, "", WS_VISIBLE | SBARS_SIZEGRIP, ids::idStatusBar);
  SendMessageW(StatusBar, SB_SIMPLE, TRUE, 0);

  // The refresh is disabled until a list was built.
  EnableWindow(sbRefreshList, FALSE);

  // Names for assistive technology where a control has no caption of its own.
  morvane::win::SetAccessibleName(lvFilesToUpdate, texts::kFilesListName);
  morvane::win::SetAccessibleName(ProgressBar1, texts::kProgressName);
  morvane::win::SetAccessibleName(StatusBar, texts::kStatusBarName);
  morvane::win::SetAccessibleName(sbRefreshList, texts::kRefreshList);

  SendMessageW(
      lvFilesToUpdate, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
      LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_INFOTIP | LVS_EX_LABELTIP);
  const char* heads[] = {texts::kColumnFiles, texts::kColumnServer, texts::kColumnLocal};
  for (int i = 0; i < 3; ++i) {
    const std::wstring head = Wide(heads[i]);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<wchar_t*>(head.c_str());
    column.cx = Scaled(kFirstColumnWidth, dpi_);
    column.iSubItem = i;
    SendMessageW(lvFilesToUpdate, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i),
                 reinterpret_cast<LPARAM>(&column));
  }

  const int iconIds[] = {IDI_REFRESH, IDI_PACKAGE, IDI_UNDO};
  for (int i = 0; i < 3; ++i)
    icons_[i] = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(iconIds[i]), IMAGE_ICON,
                                              Scaled(32, dpi_), Scaled(32, dpi_), 0));
  SendMessageW(sbRefreshList, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icons_[0]));
  SendMessageW(bbtPobierz, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icons_[1]));
  SendMessageW(bbtCofnij, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icons_[2]));

  // The refresh button's hint, shown on hover.
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, instance, nullptr);
  const std::wstring hint = Wide(texts::kRefreshList);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(sbRefreshList);
  tool.lpszText = const_cast<wchar_t*>(hint.c_str());
  SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));

  MakeFonts();
}

// The form's font at the window's DPI, for every control; "Zmień" keeps its
// weight.
void TfrmMain::MakeFonts() {
  if (font_) DeleteObject(font_);
  if (boldFont_) DeleteObject(boldFont_);
  font_ = morvane::win::MakeFont(L"MS Sans Serif", 11, false, dpi_);
  boldFont_ = morvane::win::MakeFont(L"MS Sans Serif", 11, true, dpi_);
  for (HWND child = GetWindow(hwnd_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  SetChangeBold(changeBold_);
}

void TfrmMain::Layout() {
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int width = client.right;
  const auto s = [this](int px) { return Scaled(px, dpi_); };
  const auto place = [](HWND control, int left, int top, int w, int h) {
    SetWindowPos(control, nullptr, left, top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  // The status bar sizes itself to the bottom.
  SendMessageW(StatusBar, WM_SIZE, 0, 0);
  RECT status{};
  GetWindowRect(StatusBar, &status);
  const int statusHeight = status.bottom - status.top;
  const int panel2Top = client.bottom - statusHeight - s(kPanel2Height);
  const int progressTop = panel2Top - s(kProgressHeight);

  place(lblProgramDir_, s(8), s(6), s(313), s(14));
  place(ledProgramDir, s(8), s(22), s(313), s(21));
  place(SpeedButton1, s(328), s(16), s(49), s(31));
  place(sbRefreshList, s(440), s(5), s(50), s(42));
  place(lblDownloadFrom_, s(24), s(8), s(57), s(14));
  place(ledDownloadFrom, s(24), s(24), s(57), s(21));
  place(lvFilesToUpdate, 0, s(kPanel1Height), width, std::max(0, progressTop - s(kPanel1Height)));
  place(ProgressBar1, 0, progressTop, width, s(kProgressHeight));
  place(chbSelectAll, s(16), panel2Top + s(19), s(161), s(17));
  place(bbtPobierz, s(200), panel2Top + s(7), s(228), s(43));
  place(bbtCofnij, s(436), panel2Top + s(7), s(188), s(43));
  RECT label{};
  GetWindowRect(Label1, &label);
  place(Label1, s(2), panel2Top + s(45), label.right - label.left, s(13));

  // The first column keeps its width; the other two share the rest.
  RECT listClient{};
  GetClientRect(lvFilesToUpdate, &listClient);
  const int first = static_cast<int>(SendMessageW(lvFilesToUpdate, LVM_GETCOLUMNWIDTH, 0, 0));
  const int rest = std::max(s(60), static_cast<int>(listClient.right) - first);
  SendMessageW(lvFilesToUpdate, LVM_SETCOLUMNWIDTH, 1, rest / 2);
  SendMessageW(lvFilesToUpdate, LVM_SETCOLUMNWIDTH, 2, rest - rest / 2);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void TfrmMain::PaintPanels(HDC dc) {
  RECT client{};
  GetClientRect(hwnd_, &client);
  RECT status{};
  GetWindowRect(StatusBar, &status);
  // Panel1: the inner bevel lowered; Panel2: lowered outside.
  RECT panel1{0, 0, client.right, Scaled(kPanel1Height, dpi_)};
  DrawEdge(dc, &panel1, BDR_SUNKENINNER, BF_RECT);
  const int bottom = client.bottom - (status.bottom - status.top);
  RECT panel2{0, bottom - Scaled(kPanel2Height, dpi_), client.right, bottom};
  DrawEdge(dc, &panel2, BDR_SUNKENOUTER, BF_RECT);
}

LRESULT CALLBACK TfrmMain::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  TfrmMain* self = nullptr;
  if (msg == WM_NCCREATE) {
    self = static_cast<TfrmMain*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<TfrmMain*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  LRESULT result = 0;
  // No exception may cross the system's call of the window procedure.
  Guarded([&] { result = self->Handle(msg, wParam, lParam); });
  return result;
}

LRESULT TfrmMain::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_NOTIFY: {
      LRESULT result = 0;
      bool handled = false;
      OnNotify(*reinterpret_cast<const NMHDR*>(lParam), result, handled);
      if (handled) return result;
      break;
    }
    case WM_SIZE:
      if (StatusBar) Layout();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize = POINT{Scaled(kWidth, dpi_) / 2, Scaled(kHeight, dpi_) / 2};
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = BeginPaint(hwnd_, &paint);
      PaintPanels(dc);
      EndPaint(hwnd_, &paint);
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      // The labels lie on the panels: the window's own colour behind them.
      const HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      if (reinterpret_cast<HWND>(lParam) == ledProgramDir) break;
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case 0x02E0: {  // WM_DPICHANGED
      dpi_ = HIWORD(wParam);
      MakeFonts();
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) FormActivate();
      break;
    case WM_CLOSE:
      AskClose();
      return 0;
    case WM_DESTROY:
      commands_.Ended();
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

void TfrmMain::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return;
  switch (id) {
    case ids::idBbtPobierz:
      bbtPobierzClick();
      break;
    case ids::idBbtCofnij:
      bbtCofnijClick();
      break;
    case ids::idChbSelectAll:
      chbSelectAllClick();
      break;
    case ids::idSbRefreshList:
      sbRefreshListClick();
      break;
    case ids::idSpeedButton1:
      SpeedButton1Click();
      break;
    default:
      break;
  }
}

void TfrmMain::OnNotify(const NMHDR& header, LRESULT& result, bool& handled) {
  if (header.hwndFrom != lvFilesToUpdate) return;
  const auto& rows = RunState().rows;
  switch (header.code) {
    case LVN_ITEMCHANGING: {
      // A row whose entry is not a bare file name cannot be ticked by the
      // user, as "Wybierz wszystkie" does not tick it.
      const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
      const bool tickChange =
          (change.uChanged & LVIF_STATE) && ((change.uNewState ^ change.uOldState) & LVIS_STATEIMAGEMASK);
      if (tickChange && settingTicks_ == 0 && change.iItem >= 0 &&
          static_cast<std::size_t>(change.iItem) < rows.size() &&
          !rows[static_cast<std::size_t>(change.iItem)].installable &&
          ((change.uNewState & LVIS_STATEIMAGEMASK) >> 12) == 2) {
        result = TRUE;
        handled = true;
      }
      break;
    }
    case LVN_ITEMCHANGED: {
      const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
      const bool tickChange =
          (change.uChanged & LVIF_STATE) && ((change.uNewState ^ change.uOldState) & LVIS_STATEIMAGEMASK);
      if (!tickChange || settingTicks_ > 0 || change.iItem < 0) break;
      const auto index = static_cast<std::size_t>(change.iItem);
      if (index >= rows.size()) break;
      run_->Tick(index, ((change.uNewState & LVIS_STATEIMAGEMASK) >> 12) == 2);
      // The job may keep the row as it was.
      SetTick(index, RunState().rows[index].ticked);
      break;
    }
    case LVN_GETINFOTIPW: {
      // The row shows only that nothing is known; its hint says why.
      auto& tip = const_cast<NMLVGETINFOTIPW&>(reinterpret_cast<const NMLVGETINFOTIPW&>(header));
      if (tip.iItem < 0 || static_cast<std::size_t>(tip.iItem) >= rows.size()) break;
      const morvane::TRowState& row = rows[static_cast<std::size_t>(tip.iItem)];
      std::string why = morvane::UnjudgedText(row.unjudged);
      if (!row.installable) why = texts::kNotInstallable;
      if (!row.error.empty()) why = row.error;
      if (why.empty() || !tip.pszText || tip.cchTextMax <= 0) break;
      lstrcpynW(tip.pszText, Wide(why).c_str(), tip.cchTextMax);
      break;
    }
    default:
      break;
  }
}

// --- Life of the window -------------------------------------------------------

void TfrmMain::FormCreate() {
  infoPageName_ = !UpDM->ParamInfoPage.empty() ? UpDM->ParamInfoPage : "MorvaneUpd2Txt.html";
  // The command line's page, for the passes of a window that is not shown too.
  run_->UseInfoPage(infoPageName_, UpDM->InfoPageAllowed);
}

void TfrmMain::ShowFirst(int showCommand) {
  {
    morvane::TWindowCommands::TPhaseScope pass(commands_, morvane::TWindowPhase::StartPass,
                                               morvane::TWindowPhase::Idle);
    // An error is shown in the error box; the window is shown all the same.
    Guarded([this] { FormShow(); });
  }
  if (Ended()) return;
  morvane::win::CentreOnScreen(hwnd_);
  ShowWindow(hwnd_, showCommand);
  UpdateWindow(hwnd_);
  SetForegroundWindow(hwnd_);
  SetFocus(lvFilesToUpdate);
}

void TfrmMain::FormShow() {
  run_->Settle({UpDM->ParamProgramDir, infoPageName_, UpDM->InfoPageAllowed});
  view_->ShowProgramDir(RunState().programDir);
  StartPass();
}

void TfrmMain::StartPass() {
  if (run_->StartPass() == morvane::TStartOutcome::TaronRunning) EndProgram();
}

void TfrmMain::EndProgram() {
  // The window was never shown: it goes as the user would close it.
  Guarded([this] { FormClose(); });
  DestroyWindow(hwnd_);
}

void TfrmMain::FormActivate() {
  // Taken first: an activation while the page loads opens it no second time.
  OpenInfoPage();
  commands_.Activated();
}

void TfrmMain::AskClose() {
  if (!commands_.CloseAsked()) return;
  Guarded([this] { FormClose(); });
  DestroyWindow(hwnd_);
}

void TfrmMain::FormClose() {
  run_->DeleteWorkFiles();
}

bool TfrmMain::PreTranslate(MSG& msg) {
  if (Ended() || !IsOwnWindow(hwnd_, msg.hwnd)) return false;
  // The key desktop programs use for reloading what they show.
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_F5) {
    if (IsWindowEnabled(sbRefreshList)) Guarded([this] { sbRefreshListClick(); });
    return true;
  }
  return IsDialogMessageW(hwnd_, &msg) != FALSE;
}

void TfrmMain::PumpEvents() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // For the program's own loop, once the work is done.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (PreTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void TfrmMain::RunBehindSplash(const std::function<void()>& procedure, const std::string& message) {
  if (!frmSplash) {
    procedure();
    return;
  }
  // The splash stands for the program while it waits: closing it is closing
  // the program, once the work reaches its next file.
  frmSplash->OnCloseAsked([this] { AskClose(); });
  frmSplash->Czekaj(procedure, message);
}

// --- What the window shows ----------------------------------------------------------

void TfrmMain::SetChangeBold(bool bold) {
  changeBold_ = bold;
  SendMessageW(SpeedButton1, WM_SETFONT, reinterpret_cast<WPARAM>(bold ? boldFont_ : font_), TRUE);
}

void TfrmMain::SetStatusText(const std::string& text) {
  SendMessageW(StatusBar, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(Wide(text).c_str()));
}

void TfrmMain::ShowCounter(const std::string& text) {
  const std::wstring wide = Wide(text);
  SetWindowTextW(Label1, wide.c_str());
  // The label grows with its text.
  const HDC dc = GetDC(Label1);
  const HGDIOBJ old = SelectObject(dc, font_);
  SIZE size{};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(Label1, dc);
  RECT r{};
  GetWindowRect(Label1, &r);
  MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
  SetWindowPos(Label1, nullptr, 0, 0, size.cx, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(hwnd_, &r, TRUE);
}

// The bar counts in int; lengths of 2 GiB and more are shown in coarser units.
void TfrmMain::SetProgress(std::int64_t position, std::int64_t maximum) {
  int shift = 0;
  while ((maximum >> shift) > INT_MAX) ++shift;
  if (maximum > 0) SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, static_cast<LPARAM>(maximum >> shift));
  const auto top = static_cast<std::int64_t>(SendMessageW(ProgressBar1, PBM_GETRANGE, FALSE, 0));
  // The bar keeps its position within [0, maximum].
  SendMessageW(ProgressBar1, PBM_SETPOS,
               static_cast<WPARAM>(std::clamp<std::int64_t>(position >> shift, 0, top)), 0);
}

void TfrmMain::ShowRows() {
  const auto& rows = RunState().rows;
  ++settingTicks_;
  SendMessageW(lvFilesToUpdate, WM_SETREDRAW, FALSE, 0);
  SendMessageW(lvFilesToUpdate, LVM_DELETEALLITEMS, 0, 0);
  SendMessageW(lvFilesToUpdate, LVM_SETITEMCOUNT, rows.size(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::wstring caption = FromCp1250(rows[i].caption);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(i);
    item.pszText = const_cast<wchar_t*>(caption.c_str());
    SendMessageW(lvFilesToUpdate, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    ShowRow(i);
  }
  SendMessageW(lvFilesToUpdate, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(lvFilesToUpdate, nullptr, TRUE);
  --settingTicks_;
}

void TfrmMain::ShowRow(std::size_t index) {
  const auto& rows = RunState().rows;
  if (index >= rows.size()) return;
  const morvane::TRowState& row = rows[index];
  const int item = static_cast<int>(index);
  SetItemText(lvFilesToUpdate, item, 0, FromCp1250(row.caption));
  SetItemText(lvFilesToUpdate, item, 1, FromCp1250(morvane::ServerText(row)));
  SetItemText(lvFilesToUpdate, item, 2, FromCp1250(morvane::LocalText(row)));
  SetTick(index, row.ticked);
}

void TfrmMain::SetTick(std::size_t index, bool ticked) {
  ++settingTicks_;
  LVITEMW state{};
  state.stateMask = LVIS_STATEIMAGEMASK;
  state.state = INDEXTOSTATEIMAGEMASK(ticked ? 2 : 1);
  SendMessageW(lvFilesToUpdate, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&state));
  --settingTicks_;
}

void TfrmMain::ShowTicks(std::size_t first, std::size_t last) {
  const auto& rows = RunState().rows;
  last = std::min(last, rows.size());
  for (std::size_t i = first; i < last; ++i) SetTick(i, rows[i].ticked);
}

void TfrmMain::OpenInfoPage() {
  // A signed source's page is checked first and shown from the working folder.
  const std::string address = run_->TakeInfoPage();
  if (!address.empty()) ShowInfoWindow(address);
}

// --- The window as the job's front -----------------------------------------------------

void TfrmMain::TWindowFront::ShowError(const std::string& text) {
  ::ShowError(text, 0);
}

void TfrmMain::TWindowFront::RunBehindWait(const std::function<void()>& work, const std::string& message) {
  w_.RunBehindSplash(work, message);
}

void TfrmMain::TWindowFront::Progress(std::int64_t position, std::int64_t maximum) {
  w_.SetProgress(position, maximum);
}

void TfrmMain::TWindowFront::FilesProgress(std::size_t done, std::size_t total) {
  w_.SetProgress(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
}

void TfrmMain::TWindowFront::RowsReplaced() {
  w_.ShowRows();
}

void TfrmMain::TWindowFront::RowChanged(std::size_t index) {
  w_.ShowRow(index);
}

void TfrmMain::TWindowFront::TicksChanged(std::size_t first, std::size_t last) {
  w_.ShowTicks(first, last);
}

void TfrmMain::TWindowFront::RowInstalled(std::size_t index) {
  const auto& rows = w_.RunState().rows;
  if (index >= rows.size()) return;
  SetItemText(w_.lvFilesToUpdate, static_cast<int>(index), 0, FromCp1250(rows[index].caption));
  w_.SetTick(index, false);
  w_.SetStatusText(morvane::Cp1250ToUtf8(rows[index].caption));
}

void TfrmMain::TWindowFront::RowInstalling(std::size_t index) {
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(w_.lvFilesToUpdate, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&state));
  SendMessageW(w_.lvFilesToUpdate, LVM_ENSUREVISIBLE, index, FALSE);
}

void TfrmMain::TWindowFront::ListPassEnded(bool finished) {
  if (!finished) return;
  w_.commands_.ListBuilt();
  w_.OpenInfoPage();
}

bool TfrmMain::TWindowFront::TaronIsRunning() {
  return morvane::TaronIsRunning();
}

void TfrmMain::TWindowFront::PumpEvents() {
  w_.PumpEvents();
}

bool TfrmMain::TWindowFront::StopAsked() {
  return w_.commands_.StopAsked();
}
