#pragma once
// The thread that keeps the wait splash's bar moving while the GUI thread is
// busy. It renders every frame off-screen and puts it on the panel by itself
// (on X11 straight into the panel's native window); it frees itself when it
// ends. The GUI thread only asks it to stop.

#include <QColor>
#include <QRect>
#include <QThread>
#include <string>

class TAnimationPanel;

class TAnimationThread final : public QThread {
  Q_OBJECT

 public:
  // Starts at once. The panel's native window is taken here, on the GUI
  // thread. `x11Display` names the X display to draw on directly; empty
  // hands the frames to the GUI thread instead.
  TAnimationThread(TAnimationPanel* panel, QRect drawRect, QColor backColor, QColor barColor, int frameDelay,
                   std::string x11Display);

  // Set once by the GUI thread, read by the animation thread.
  void Stop() { requestInterruption(); }

 protected:
  void run() override;

 private:
  void Animate();
  void SleepFrameDelay();

  TAnimationPanel* const PanelHandle;
  const QRect DrawRect;
  const QColor BackColor;
  const QColor BarColor;
  const int FrameDelay;
  const quintptr panelWindow_;
  const QRect nativeRect_;  // DrawRect in the window's own pixels
  const std::string x11Display_;
};
