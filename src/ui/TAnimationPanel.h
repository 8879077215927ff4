#pragma once
// The strip of the wait splash on which the animation thread draws. On X11
// the thread draws straight into the panel's own native window; elsewhere it
// hands finished frames to the panel, which paints them when events run.

#include <QFrame>
#include <QImage>

class TAnimationPanel : public QFrame {
  Q_OBJECT

 public:
  explicit TAnimationPanel(QWidget* parent = nullptr);

  // Width of the border left free around the animation.
  int BevelWidth() const { return 1; }
  QColor Color() const;
  // The client rectangle shrunk by the bevel width on every side.
  QRect AnimationRect() const;

  // GUI thread only; `owner` tells apart the frames of overlapping threads.
  void ShowFrame(const void* owner, const QImage& frame, QPoint at);
  // The thread of `owner` has ended: drop its frame and repaint normally.
  void EndFrames(const void* owner);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const void* frameOwner_ = nullptr;
  QImage frame_;
  QPoint frameAt_;
};
