#include "TAnimationPanel.h"

#include "ErrorGuard.h"

#include <QPaintEvent>
#include <QPainter>

TAnimationPanel::TAnimationPanel(QWidget* parent) : QFrame(parent) {
  // A window of its own, so that a second thread can draw into it on X11
  // while the GUI thread is busy.
  setAttribute(Qt::WA_NativeWindow);
  setAttribute(Qt::WA_DontCreateNativeAncestors);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor TAnimationPanel::Color() const {
  return palette().color(QPalette::Button);
}

QRect TAnimationPanel::AnimationRect() const {
  const int b = BevelWidth();
  return rect().adjusted(b, b, -b, -b);
}

void TAnimationPanel::ShowFrame(const void* owner, const QImage& frame, QPoint at) {
  frameOwner_ = owner;
  frame_ = frame;
  frameAt_ = at;
  update(QRect(at, frame.size()));
}

void TAnimationPanel::EndFrames(const void* owner) {
  if (owner == frameOwner_) {
    frameOwner_ = nullptr;
    frame_ = QImage();
  }
  update();
}

void TAnimationPanel::paintEvent(QPaintEvent* event) {
  Guarded([&] {
    QPainter painter(this);
    painter.fillRect(event->rect(), Color());
    if (!frame_.isNull()) painter.drawImage(frameAt_, frame_);
  });
}
