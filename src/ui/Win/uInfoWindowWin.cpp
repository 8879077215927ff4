#include "uInfoWindowWin.h"

#include <commctrl.h>
#include <exdisp.h>
#include <ole2.h>
#include <shellapi.h>

#include <algorithm>

#include "ControlIds.h"
#include "WinLayout.h"
#include "WinText.h"
#include "WindowTexts.h"

namespace {

using namespace morvane::win;

// At 96 DPI: the outer size, as the window was designed.
constexpr SIZE kOuter{800, 600};
constexpr int kStatusHeight = 19;
constexpr int kStripHeight = 5;
// The window's controls.
enum : int { idStatusBar1 = 1, idWebBrowser1 = 2 };

// The document object of the system's HTML engine (MSHTML).
constexpr CLSID kHtmlDocument = {
    0x25336920, 0x03f9, 0x11cf, {0x8f, 0xd0, 0x00, 0xaa, 0x00, 0x68, 0x6f, 0x13}};

bool (*engineCheck)() = nullptr;

struct TfrmMorvaneUpd2Info {
  HWND hwnd = nullptr;
  HWND StatusBar1 = nullptr;
  HWND WebBrowser1 = nullptr;
  IWebBrowser2* browser = nullptr;
  HHOOK keys = nullptr;
};

TfrmMorvaneUpd2Info* frmMorvaneUpd2Info = nullptr;

bool EndsWithNoCase(const std::wstring& text, const wchar_t* tail) {
  const std::size_t n = wcslen(tail);
  return text.size() >= n && CompareStringOrdinal(text.c_str() + text.size() - n, static_cast<int>(n), tail,
                                                  static_cast<int>(n), TRUE) == CSTR_EQUAL;
}

bool StartsWithNoCase(const std::wstring& text, const wchar_t* head) {
  const std::size_t n = wcslen(head);
  return text.size() > n && CompareStringOrdinal(text.c_str(), static_cast<int>(n), head, static_cast<int>(n),
                                                 TRUE) == CSTR_EQUAL;
}

// Web pages and local HTML files only: the shell would run a program or
// open a document in its own application as readily as it opens a page.
bool IsPageAddress(const std::wstring& address) {
  if (StartsWithNoCase(address, L"http://") || StartsWithNoCase(address, L"https://")) return true;
  return StartsWithNoCase(address, L"file://") &&
         (EndsWithNoCase(address, L".htm") || EndsWithNoCase(address, L".html"));
}

bool RealEngineCheck() {
  // The browser control renders nothing without its HTML engine; where it is
  // missing (or switched off) making its document fails.
  IUnknown* document = nullptr;
  const HRESULT hr = CoCreateInstance(kHtmlDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&document));
  if (FAILED(hr) || !document) return false;
  document->Release();
  return true;
}

bool EnsureOle() {
  // Once for the thread and for the program's whole run: the browser
  // control needs OLE, the shell at least COM.
  static const bool ready = SUCCEEDED(OleInitialize(nullptr));
  return ready;
}

// The host of ActiveX controls in the system's ATL library, taken when
// needed: a system without it opens pages in the default browser.
struct TAtl {
  using TInit = BOOL(WINAPI*)();
  using TGetControl = HRESULT(WINAPI*)(HWND, IUnknown**);
  TInit init = nullptr;
  TGetControl getControl = nullptr;
};

const TAtl& Atl() {
  static const TAtl atl = [] {
    TAtl found;
    if (const HMODULE dll = LoadLibraryW(L"atl.dll")) {
      found.init =
          reinterpret_cast<TAtl::TInit>(reinterpret_cast<void*>(GetProcAddress(dll, "AtlAxWinInit")));
      found.getControl = reinterpret_cast<TAtl::TGetControl>(
          reinterpret_cast<void*>(GetProcAddress(dll, "AtlAxGetControl")));
      if (!found.init || !found.getControl || !found.init()) found = TAtl{};
    }
    return found;
  }();
  return atl;
}

void Layout(TfrmMorvaneUpd2Info& w) {
  RECT client;
  GetClientRect(w.hwnd, &client);
  const UINT dpi = DpiOf(w.hwnd);
  const int status = Scaled(kStatusHeight, dpi);
  const int strip = Scaled(kStripHeight, dpi);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  SetWindowPos(w.StatusBar1, nullptr, 0, height - status, width, status, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(w.WebBrowser1, nullptr, 0, 0, width, std::max(height - status - strip, 0),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK InfoProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  TfrmMorvaneUpd2Info* w =
      frmMorvaneUpd2Info && frmMorvaneUpd2Info->hwnd == hwnd ? frmMorvaneUpd2Info : nullptr;
  switch (msg) {
    case WM_CLOSE:
      // Closing hides: the window is made once for the run.
      ShowWindow(hwnd, SW_HIDE);
      return 0;
    case WM_SIZE:
      if (w) Layout(*w);
      return 0;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// The keys of the window go to the browser control first (Tab, arrows,
// shortcuts of the page) whatever loop handles them; Escape closes it.
LRESULT CALLBACK KeyHook(int code, WPARAM wParam, LPARAM lParam) {
  TfrmMorvaneUpd2Info* w = frmMorvaneUpd2Info;
  auto* msg = reinterpret_cast<MSG*>(lParam);
  if (code == HC_ACTION && wParam == PM_REMOVE && w && msg->message >= WM_KEYFIRST &&
      msg->message <= WM_KEYLAST && (msg->hwnd == w->hwnd || IsChild(w->hwnd, msg->hwnd))) {
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
      PostMessageW(w->hwnd, WM_CLOSE, 0, 0);
      msg->message = WM_NULL;
    } else if (w->browser) {
      IOleInPlaceActiveObject* active = nullptr;
      if (SUCCEEDED(
              w->browser->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&active)))) {
        if (active->TranslateAcceleratorW(msg) == S_OK) msg->message = WM_NULL;
        active->Release();
      }
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void Destroy(TfrmMorvaneUpd2Info* w) {
  if (!w) return;
  if (frmMorvaneUpd2Info == w) frmMorvaneUpd2Info = nullptr;
  if (w->keys) UnhookWindowsHookEx(w->keys);
  if (w->browser) w->browser->Release();
  if (w->hwnd) DestroyWindow(w->hwnd);
  delete w;
}

// The window with a browser control in it; nullptr when no control can be
// made here.
TfrmMorvaneUpd2Info* Create() {
  const TAtl& atl = Atl();
  if (!atl.init) return nullptr;
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = InfoProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    wc.lpszClassName = kInfoClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return nullptr;

  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  auto* w = new TfrmMorvaneUpd2Info;
  frmMorvaneUpd2Info = w;
  const UINT dpi = DpiOf(nullptr);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // Outer size as given: the frame is part of the 800 x 600.
  w->hwnd =
      CreateWindowExW(WS_EX_TOPMOST, kInfoClass, Wide(morvane::texts::kInfoCaption).c_str(),
                      WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                      Scaled(kOuter.cx, dpi), Scaled(kOuter.cy, dpi), nullptr, nullptr, instance, nullptr);
  if (w->hwnd && DpiOf(w->hwnd) != dpi)
    SetWindowPos(w->hwnd, nullptr, 0, 0, Scaled(kOuter.cx, DpiOf(w->hwnd)), Scaled(kOuter.cy, DpiOf(w->hwnd)),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (w->hwnd) {
    w->StatusBar1 = CreateWindowExW(
        0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP | CCS_NORESIZE | CCS_NOPARENTALIGN,
        0, 0, 0, 0, w->hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(idStatusBar1)), instance, nullptr);
    w->WebBrowser1 = CreateWindowExW(
        0, L"AtlAxWin", L"Shell.Explorer.2", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, w->hwnd,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(idWebBrowser1)), instance, nullptr);
  }
  IUnknown* control = nullptr;
  if (w->WebBrowser1 && SUCCEEDED(atl.getControl(w->WebBrowser1, &control)) && control) {
    control->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&w->browser));
    control->Release();
  }
  if (!w->browser) {
    Destroy(w);
    return nullptr;
  }
  w->browser->put_Silent(VARIANT_TRUE);
  w->keys = SetWindowsHookExW(WH_GETMESSAGE, KeyHook, nullptr, GetCurrentThreadId());
  Layout(*w);
  return w;
}

void ShowInFront(TfrmMorvaneUpd2Info& w) {
  // Where the user left it; a closed window comes back at the centre. A
  // window closed while minimised is restored first, as it is shown (the
  // place of a minimised window is not its own).
  const bool closed = !IsWindowVisible(w.hwnd);
  const bool minimised = IsIconic(w.hwnd);
  if (closed && !minimised) CentreOnScreen(w.hwnd);
  ShowWindow(w.hwnd, SW_SHOWNOACTIVATE);
  if (closed && minimised) CentreOnScreen(w.hwnd);
  SetWindowPos(w.hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

bool Navigate(TfrmMorvaneUpd2Info& w, const std::wstring& address) {
  BSTR url = SysAllocString(address.c_str());
  if (!url) return false;
  VARIANT none;
  VariantInit(&none);
  const HRESULT hr = w.browser->Navigate(url, &none, &none, &none, &none);
  SysFreeString(url);
  return SUCCEEDED(hr);
}

void OpenInDefaultBrowser(const std::wstring& address) {
  // The browser gets the address on its command line: nothing in it may end
  // the argument or start another.
  for (const wchar_t c : address)
    if (c <= L' ' || c == L'"' || c == 0x7f) return;
  ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace

void ShowInfoWindow(const std::string& address) {
  const std::wstring wide = Wide(address);
  if (!IsPageAddress(wide)) return;
  EnsureOle();
  // One window with one browser for the whole run.
  if (!frmMorvaneUpd2Info && HtmlEngineAvailable()) Create();
  if (frmMorvaneUpd2Info && Navigate(*frmMorvaneUpd2Info, wide)) {
    ShowInFront(*frmMorvaneUpd2Info);
    return;
  }
  OpenInDefaultBrowser(wide);
}

void DestroyInfoWindows() {
  Destroy(frmMorvaneUpd2Info);
}

HWND InfoWindowHandle() {
  return frmMorvaneUpd2Info ? frmMorvaneUpd2Info->hwnd : nullptr;
}

bool HtmlEngineAvailable() {
  if (engineCheck) return engineCheck();
  EnsureOle();
  static const bool available = RealEngineCheck();
  return available;
}

void SetHtmlEngineCheck(bool (*check)()) {
  engineCheck = check;
}
