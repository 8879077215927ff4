#pragma once
// Sizes of the windows are given at 96 dots per inch; the program is aware
// of each monitor's DPI and scales them to the window's.

#include <windows.h>

namespace morvane::win {

// The DPI of `hwnd`'s monitor (of the system when there is no window yet).
UINT DpiOf(HWND hwnd);
// `px` pixels at 96 DPI, at `dpi`.
int Scaled(int px, UINT dpi);
// A font `pixelHeight` pixels high at 96 DPI (the cell without leading),
// scaled to `dpi`. The caller deletes it.
HFONT MakeFont(const wchar_t* face, int pixelHeight, bool bold, UINT dpi);
// Moves `hwnd` so that its outer rectangle is centred on the work area of
// the monitor it is on (the desktop without the task bar).
void CentreOnScreen(HWND hwnd);
// Places a child at (left, top), width x height, all at 96 DPI.
void PlaceChild(HWND child, int left, int top, int width, int height, UINT dpi);
// The outer size of a window whose client area is width x height at 96 DPI.
SIZE OuterSize(DWORD style, DWORD exStyle, int width, int height, UINT dpi);

}  // namespace morvane::win
