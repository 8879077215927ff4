#include "uSplashWin.h"

// Placeholder until the splash is drawn: the work runs without it.
TfrmSplash* frmSplash = nullptr;

TfrmSplash::TfrmSplash() = default;
TfrmSplash::~TfrmSplash() = default;

void TfrmSplash::Czekaj(const std::function<void()>& procedure, const std::string& message) {
  (void)message;
  procedure();
}

LRESULT CALLBACK TfrmSplash::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}
