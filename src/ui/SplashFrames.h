#pragma once
// The growing bar of the wait splash as plain numbers: the width of the bar
// in each frame. Every frame grows the bar by a fiftieth of the drawing
// area; once it would stick out, one empty frame starts the cycle again.

namespace morvane {

class TSplashFrames {
 public:
  explicit TSplashFrames(int areaWidth) : width_(areaWidth), step_(areaWidth > 0 ? areaWidth / 50 : 0) {}

  // Bar width of the next frame; 0 draws no bar.
  int Next() {
    bar_ += step_;
    if (bar_ > width_) bar_ = 0;
    return bar_;
  }

  int Step() const { return step_; }

 private:
  int width_;
  int step_;
  int bar_ = 0;
};

}  // namespace morvane
