#pragma once
// The wait splash: a borderless window with a message and a bar that a
// second thread draws straight onto its panel (GetDC, BitBlt) while the
// GUI thread is busy in the work.

#include <functional>
#include <string>

#include <windows.h>

class TfrmSplash {
 public:
  TfrmSplash();  // hidden until Czekaj
  ~TfrmSplash();
  TfrmSplash(const TfrmSplash&) = delete;
  TfrmSplash& operator=(const TfrmSplash&) = delete;

  // Shows the splash with `message` (UTF-8), starts an animation thread,
  // runs `procedure` on this thread, hides the splash and asks the thread to
  // stop (without waiting for it), also when `procedure` throws.
  void Czekaj(const std::function<void()>& procedure, const std::string& message);

  HWND Handle() const { return hwnd_; }
  HWND Panel2() const { return panel2_; }
  // The window of the splash's close request (Alt+F4, Escape) that the
  // program turns into its own close: called on the GUI thread.
  void OnCloseAsked(std::function<void()> handler) { closeAsked_ = std::move(handler); }

 private:
  static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
  HWND hwnd_ = nullptr;
  HWND panel1_ = nullptr;
  HWND label1_ = nullptr;
  HWND label2_ = nullptr;
  HWND panel2_ = nullptr;
  HFONT bigFont_ = nullptr;
  HFONT smallFont_ = nullptr;
  std::function<void()> closeAsked_;
};

extern TfrmSplash* frmSplash;
