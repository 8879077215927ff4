#include "WinLayout.h"

namespace morvane::win {

UINT DpiOf(HWND hwnd) {
  // Both exist from Windows 10 on; older systems (and their Wine
  // counterparts) scale nothing.
  using TDpiForWindow = UINT(WINAPI*)(HWND);
  using TDpiForSystem = UINT(WINAPI*)();
  static const HMODULE user = GetModuleHandleW(L"user32.dll");
  static const auto forWindow =
      reinterpret_cast<TDpiForWindow>(reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")));
  static const auto forSystem =
      reinterpret_cast<TDpiForSystem>(reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForSystem")));
  UINT dpi = 0;
  if (hwnd && forWindow) dpi = forWindow(hwnd);
  if (!dpi && forSystem) dpi = forSystem();
  return dpi ? dpi : 96;
}

int Scaled(int px, UINT dpi) {
  return MulDiv(px, static_cast<int>(dpi), 96);
}

HFONT MakeFont(const wchar_t* face, int pixelHeight, bool bold, UINT dpi) {
  LOGFONTW font{};
  // Negative: the character height, as the designs give it.
  font.lfHeight = -Scaled(pixelHeight, dpi);
  font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = CLEARTYPE_QUALITY;
  lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
  return CreateFontIndirectW(&font);
}

void CentreOnScreen(HWND hwnd) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
  RECT r{};
  GetWindowRect(hwnd, &r);
  const RECT& area = monitor.rcWork;
  const int left = area.left + ((area.right - area.left) - (r.right - r.left)) / 2;
  const int top = area.top + ((area.bottom - area.top) - (r.bottom - r.top)) / 2;
  SetWindowPos(hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PlaceChild(HWND child, int left, int top, int width, int height, UINT dpi) {
  SetWindowPos(child, nullptr, Scaled(left, dpi), Scaled(top, dpi), Scaled(width, dpi), Scaled(height, dpi),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

SIZE OuterSize(DWORD style, DWORD exStyle, int width, int height, UINT dpi) {
  RECT r{0, 0, Scaled(width, dpi), Scaled(height, dpi)};
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

}  // namespace morvane::win
