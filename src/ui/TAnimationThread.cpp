#include "TAnimationThread.h"

#include "ErrorGuard.h"
#include "SplashFrames.h"
#include "TAnimationPanel.h"
#ifdef MORVANE_HAVE_XCB
#include "X11PanelPainter.h"
#endif

#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <memory>

namespace {

// Draws one frame of the bar somewhere.
class TFrameSink {
 public:
  virtual ~TFrameSink() = default;
  virtual void Draw(int barWidth) = 0;
};

#ifdef MORVANE_HAVE_XCB
class TX11Sink final : public TFrameSink {
 public:
  explicit TX11Sink(std::unique_ptr<morvane::TX11PanelPainter> painter) : painter_(std::move(painter)) {}
  void Draw(int barWidth) override { painter_->Draw(barWidth); }

 private:
  std::unique_ptr<morvane::TX11PanelPainter> painter_;
};
#endif

// Where no thread may draw into a window: each frame goes to the GUI thread
// as a queued update and shows whenever events are handled.
class TQueuedSink final : public TFrameSink {
 public:
  TQueuedSink(TAnimationPanel* panel, const void* owner, QRect area, QColor back, QColor bar)
      : panel_(panel),
        owner_(owner),
        at_(area.topLeft()),
        image_(area.size(), QImage::Format_RGB32),
        back_(back),
        bar_(bar) {}

  void Draw(int barWidth) override {
    if (image_.isNull()) return;
    image_.fill(back_);
    if (barWidth > 0) QPainter(&image_).fillRect(0, 0, barWidth, image_.height(), bar_);
    QMetaObject::invokeMethod(
        panel_,
        [panel = panel_, owner = owner_, frame = image_.copy(), at = at_] {
          Guarded([&] { panel->ShowFrame(owner, frame, at); });
        },
        Qt::QueuedConnection);
  }

 private:
  TAnimationPanel* panel_;
  const void* owner_;
  QPoint at_;
  QImage image_;
  QColor back_, bar_;
};

QRect ToNativePixels(QRect r, qreal scale) {
  return {QPoint(qRound(r.left() * scale), qRound(r.top() * scale)), (QSizeF(r.size()) * scale).toSize()};
}

}  // namespace

TAnimationThread::TAnimationThread(TAnimationPanel* panel, QRect drawRect, QColor backColor, QColor barColor,
                                   int frameDelay, std::string x11Display)
    : PanelHandle(panel),
      DrawRect(drawRect),
      BackColor(backColor),
      BarColor(barColor),
      FrameDelay(frameDelay),
      panelWindow_(panel->winId()),
      nativeRect_(ToNativePixels(drawRect, panel->devicePixelRatioF())),
      x11Display_(std::move(x11Display)) {
  connect(this, &QThread::finished, this, &QObject::deleteLater);
  start();
}

void TAnimationThread::run() {
  // Nothing may escape a thread body; a frame that cannot be drawn is skipped.
  try {
    Animate();
  } catch (...) {
  }
  // Wipe the last frame: the GUI thread repaints the panel when it next runs.
  QMetaObject::invokeMethod(
      PanelHandle,
      [panel = PanelHandle, owner = static_cast<const void*>(this)] {
        Guarded([&] { panel->EndFrames(owner); });
      },
      Qt::QueuedConnection);
}

void TAnimationThread::Animate() {
  std::unique_ptr<TFrameSink> sink;
#ifdef MORVANE_HAVE_XCB
  if (!x11Display_.empty()) {
    auto painter = std::make_unique<morvane::TX11PanelPainter>(
        x11Display_, static_cast<std::uint32_t>(panelWindow_),
        morvane::TDrawArea{nativeRect_.left(), nativeRect_.top(), nativeRect_.width(), nativeRect_.height()},
        BackColor.rgb() & 0xffffff, BarColor.rgb() & 0xffffff);
    if (painter->Ok()) sink = std::make_unique<TX11Sink>(std::move(painter));
  }
#endif
  if (!sink) sink = std::make_unique<TQueuedSink>(PanelHandle, this, DrawRect, BackColor, BarColor);

  morvane::TSplashFrames frames(DrawRect.width());
  while (!isInterruptionRequested()) {
    sink->Draw(frames.Next());
    SleepFrameDelay();
  }
}

void TAnimationThread::SleepFrameDelay() {
  // Short naps, so that a stop takes effect at once rather than after a whole delay.
  const QDeadlineTimer deadline(FrameDelay);
  while (!isInterruptionRequested() && !deadline.hasExpired())
    QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(deadline.remainingTime(), 0, 10)));
}
