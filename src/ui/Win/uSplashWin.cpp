#include "uSplashWin.h"

#include <algorithm>

#include "ControlIds.h"
#include "SplashFrames.h"
#include "WinLayout.h"
#include "WinText.h"
#include "WindowTexts.h"
#include "uMessagesWin.h"

TfrmSplash* frmSplash = nullptr;

namespace {

using namespace morvane::win;

constexpr int kWidth = 375;
constexpr int kHeight = 69;
constexpr int kPanel2Height = 15;
constexpr int kPanel2Bevel = 1;
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kCream = RGB(255, 251, 240);
constexpr COLORREF kNavy = RGB(0, 0, 128);
constexpr int kFrameDelay = 200;

// The panels keep their brush and whether they draw a lowered bevel in the
// window's extra bytes.
constexpr int kBrushSlot = 0;
constexpr int kBevelSlot = sizeof(LONG_PTR);

HBRUSH RedBrush() {
  static const HBRUSH brush = CreateSolidBrush(kRed);
  return brush;
}

LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const auto brush = reinterpret_cast<HBRUSH>(GetWindowLongPtrW(hwnd, kBrushSlot));
  switch (msg) {
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(hwnd, &ps);
      if (GetWindowLongPtrW(hwnd, kBevelSlot)) {
        RECT r;
        GetClientRect(hwnd, &r);
        DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      // The labels: cream on the panel's own red.
      const auto dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, kCream);
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
    }
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

void RegisterClasses(WNDPROC splashProc) {
  static const bool registered = [splashProc] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_WAIT);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpfnWndProc = splashProc;
    wc.lpszClassName = kSplashClass;
    RegisterClassExW(&wc);
    wc.lpfnWndProc = PanelProc;
    wc.cbWndExtra = 2 * sizeof(LONG_PTR);
    wc.lpszClassName = kSplashPanelClass;
    RegisterClassExW(&wc);
    return true;
  }();
  (void)registered;
}

HWND MakeChild(const wchar_t* cls, const wchar_t* text, DWORD style, HWND parent, int id) {
  return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                         nullptr);
}

// Handles what is waiting for the GUI thread once, without waiting for more.
void ProcessPendingMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The program's own loop ends on it, not this one.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

TfrmSplash::TfrmSplash() {
  RegisterClasses(&TfrmSplash::Proc);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // A tool window: the splash belongs to the work of the main window and
  // gets no task bar button of its own.
  hwnd_ =
      CreateWindowExW(WS_EX_TOOLWINDOW, kSplashClass, Wide(morvane::texts::kSplashCaption).c_str(),
                      WS_POPUP | WS_CLIPCHILDREN, 0, 0, kWidth, kHeight, nullptr, nullptr, instance, this);
  if (!hwnd_) return;
  panel1_ = MakeChild(kSplashPanelClass, L"", WS_CLIPCHILDREN, hwnd_, idSplashPanel1);
  SetWindowLongPtrW(panel1_, kBrushSlot, reinterpret_cast<LONG_PTR>(RedBrush()));
  SetWindowLongPtrW(panel1_, kBevelSlot, 1);
  label1_ = MakeChild(L"STATIC", Wide(morvane::texts::kSplashWait).c_str(), SS_LEFT | SS_NOPREFIX, panel1_,
                      idSplashLabel1);
  label2_ = MakeChild(L"STATIC", L"", SS_CENTER | SS_NOPREFIX, panel1_, idSplashLabel2);
  // Panel2 paints its button face itself; the animation thread draws over it.
  panel2_ = MakeChild(kSplashPanelClass, L"", 0, hwnd_, idSplashPanel2);
  Layout();
}

TfrmSplash::~TfrmSplash() {
  // Animation threads still running find the panel gone: GetDC fails and
  // their frames are skipped until they stop.
  if (hwnd_) DestroyWindow(hwnd_);
  if (bigFont_) DeleteObject(bigFont_);
  if (smallFont_) DeleteObject(smallFont_);
}

void TfrmSplash::Layout() {
  if (!hwnd_) return;
  const UINT dpi = DpiOf(hwnd_);
  if (dpi != fontDpi_) {
    if (bigFont_) DeleteObject(bigFont_);
    if (smallFont_) DeleteObject(smallFont_);
    bigFont_ = MakeFont(L"Verdana", 17, true, dpi);
    smallFont_ = MakeFont(L"Verdana", 13, false, dpi);
    fontDpi_ = dpi;
    SendMessageW(label1_, WM_SETFONT, reinterpret_cast<WPARAM>(bigFont_), FALSE);
    SendMessageW(label2_, WM_SETFONT, reinterpret_cast<WPARAM>(smallFont_), FALSE);
  }
  const SIZE outer = OuterSize(WS_POPUP, WS_EX_TOOLWINDOW, kWidth, kHeight, dpi);
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  PlaceChild(panel1_, 0, 0, kWidth, kHeight - kPanel2Height, dpi);
  PlaceChild(panel2_, 0, kHeight - kPanel2Height, kWidth, kPanel2Height, dpi);
  PlaceChild(label2_, 10, 2, 360, 15, dpi);
  // The caption is shown whole, whatever font stands in for Verdana.
  int label1Width = Scaled(150, dpi);
  if (const HDC dc = GetDC(label1_)) {
    const std::wstring text = Wide(morvane::texts::kSplashWait);
    const HGDIOBJ old = SelectObject(dc, bigFont_);
    SIZE extent{};
    if (GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent))
      label1Width = std::max(label1Width, static_cast<int>(extent.cx) + 1);
    SelectObject(dc, old);
    ReleaseDC(label1_, dc);
  }
  SetWindowPos(label1_, nullptr, Scaled(111, dpi), Scaled(20, dpi), label1Width, Scaled(20, dpi),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void TfrmSplash::Czekaj(const std::function<void()>& procedure, const std::string& message) {
  // Hidden and stopped on every way out, errors included.
  TAnimationThread* thread = nullptr;
  struct TFinish {
    HWND splash;
    TAnimationThread*& thread;
    ~TFinish() {
      ShowWindow(splash, SW_HIDE);
      if (thread) thread->Stop();
    }
  } finish{hwnd_, thread};

  // The text first: showing the window may already handle messages, and
  // they must not see the message of the wait before.
  SetWindowTextW(label2_, Wide(message).c_str());
  Layout();
  CentreOnScreen(hwnd_);
  // The monitor it landed on may have another DPI than the one before.
  if (DpiOf(hwnd_) != fontDpi_) {
    Layout();
    CentreOnScreen(hwnd_);
  }
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);

  RECT area{};
  GetClientRect(panel2_, &area);
  const int bevel = Scaled(kPanel2Bevel, fontDpi_);
  InflateRect(&area, -bevel, -bevel);
  thread = TAnimationThread::Start(panel2_, area, GetSysColor(COLOR_BTNFACE), kNavy, kFrameDelay);

  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  ProcessPendingMessages();
  procedure();
}

void TfrmSplash::AskClose() {
  // The work goes on: the program decides when to stop it.
  if (closeAsked_) Guarded([this] { closeAsked_(); });
}

LRESULT CALLBACK TfrmSplash::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE)
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
  auto* self = reinterpret_cast<TfrmSplash*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_CLOSE:
      if (self) self->AskClose();
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        if (self) self->AskClose();
        return 0;
      }
      break;
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4) {
        if (self) self->AskClose();
        return 0;
      }
      break;
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) {
        if (self) self->AskClose();
        return 0;
      }
      break;
    case WM_DPICHANGED:
      if (self) self->Layout();
      return 0;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TAnimationThread::TAnimationThread(HWND panel, RECT drawRect, COLORREF backColor, COLORREF barColor,
                                   int frameDelay)
    : PanelHandle(panel),
      DrawRect(drawRect),
      BackColor(backColor),
      BarColor(barColor),
      FrameDelay(frameDelay) {}

TAnimationThread* TAnimationThread::Start(HWND panel, RECT drawRect, COLORREF backColor, COLORREF barColor,
                                          int frameDelay) {
  auto* thread = new TAnimationThread(panel, drawRect, backColor, barColor, frameDelay);
  // Nobody waits for it: the handle goes at once, the object with the thread.
  const HANDLE handle = CreateThread(nullptr, 0, &TAnimationThread::Run, thread, 0, nullptr);
  if (!handle) {
    delete thread;
    return nullptr;
  }
  CloseHandle(handle);
  return thread;
}

DWORD WINAPI TAnimationThread::Run(void* self) {
  auto* thread = static_cast<TAnimationThread*>(self);
  thread->Animate();
  // Wipe the last frame: the GUI thread repaints the panel when it next
  // handles messages.
  InvalidateRect(thread->PanelHandle, nullptr, TRUE);
  delete thread;
  return 0;
}

void TAnimationThread::Animate() {
  const int width = DrawRect.right - DrawRect.left;
  const int height = DrawRect.bottom - DrawRect.top;
  if (width <= 0 || height <= 0) {
    while (!stop_.load()) SleepFrameDelay();
    return;
  }
  // One bitmap for the thread's whole life, not one per frame.
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  ReleaseDC(nullptr, screen);
  const HGDIOBJ oldBitmap = memory && bitmap ? SelectObject(memory, bitmap) : nullptr;
  const HBRUSH back = CreateSolidBrush(BackColor);
  const HBRUSH bar = CreateSolidBrush(BarColor);

  morvane::TSplashFrames frames(width);
  while (!stop_.load()) {
    const int barWidth = frames.Next();
    if (oldBitmap) {
      const RECT whole{0, 0, width, height};
      FillRect(memory, &whole, back);
      const RECT barRect{0, 0, barWidth, height};
      if (barWidth > 0) FillRect(memory, &barRect, bar);
      // No context (the panel is gone or hidden away): this frame is skipped.
      if (const HDC dc = GetDC(PanelHandle)) {
        BitBlt(dc, DrawRect.left, DrawRect.top, width, height, memory, 0, 0, SRCCOPY);
        ReleaseDC(PanelHandle, dc);
        // Wine puts what was drawn into a window on the screen when a thread
        // looks for messages; this one has none, but looking shows the
        // frame now rather than when the busy GUI thread next does.
        MSG none;
        PeekMessageW(&none, nullptr, 0, 0, PM_NOREMOVE);
      }
    }
    SleepFrameDelay();
  }

  DeleteObject(bar);
  DeleteObject(back);
  if (oldBitmap) SelectObject(memory, oldBitmap);
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
}

void TAnimationThread::SleepFrameDelay() {
  // Short naps, so that a stop takes effect at once rather than after a
  // whole delay.
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(std::max(FrameDelay, 0));
  for (ULONGLONG now = GetTickCount64(); !stop_.load() && now < end; now = GetTickCount64())
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(end - now, 10)));
}
