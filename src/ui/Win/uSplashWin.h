#pragma once
// The wait splash: a borderless window with a message and a bar that a
// second thread draws straight onto its panel (GetDC, BitBlt) while the
// GUI thread is busy in the work.

#include <atomic>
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
  void Layout();
  void AskClose();
  HWND hwnd_ = nullptr;
  HWND panel1_ = nullptr;
  HWND label1_ = nullptr;
  HWND label2_ = nullptr;
  HWND panel2_ = nullptr;
  HFONT bigFont_ = nullptr;
  HFONT smallFont_ = nullptr;
  UINT fontDpi_ = 0;
  std::function<void()> closeAsked_;
};

extern TfrmSplash* frmSplash;

// The thread that keeps the splash's bar moving. It draws every frame on a
// bitmap of its own and copies it onto the panel through its own drawing
// context, so it needs nothing of the GUI thread. It runs from its
// construction and frees itself once asked to stop.
class TAnimationThread {
 public:
  // Starts at once; nullptr when no thread could be started (the work then
  // runs without a moving bar).
  static TAnimationThread* Start(HWND panel, RECT drawRect, COLORREF backColor, COLORREF barColor,
                                 int frameDelay);
  // Set once by the GUI thread; the thread ends within a frame and the
  // object with it, so the caller forgets it afterwards.
  void Stop() { stop_.store(true); }

 private:
  TAnimationThread(HWND panel, RECT drawRect, COLORREF backColor, COLORREF barColor, int frameDelay);
  static DWORD WINAPI Run(void* self);
  void Animate();
  void SleepFrameDelay();

  const HWND PanelHandle;
  const RECT DrawRect;
  const COLORREF BackColor;
  const COLORREF BarColor;
  const int FrameDelay;
  std::atomic<bool> stop_{false};
};
