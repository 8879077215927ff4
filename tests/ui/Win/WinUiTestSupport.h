#pragma once
// What the tests of the Windows windows share: handling the GUI thread's
// messages for a while, and reading the screen.

#include <windows.h>

#include <functional>
#include <vector>

namespace morvane::wintest {

// Handles this thread's messages for `ms` milliseconds, or until `done`.
inline bool PumpUntil(DWORD ms, const std::function<bool()>& done = nullptr) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done && done()) return true;
    if (GetTickCount64() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// The colours of one row of the screen, from `left` on, `width` pixels.
inline std::vector<COLORREF> ScreenRow(int left, int y, int width) {
  std::vector<COLORREF> row;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -1;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap) {
    const HGDIOBJ old = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, width, 1, screen, left, y, SRCCOPY)) {
      GdiFlush();
      const auto* pixels = static_cast<const DWORD*>(bits);
      for (int x = 0; x < width; ++x)
        row.push_back(RGB((pixels[x] >> 16) & 0xff, (pixels[x] >> 8) & 0xff, pixels[x] & 0xff));
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return row;
}

}  // namespace morvane::wintest
