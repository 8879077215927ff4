#pragma once
// Draws the splash animation into an X11 window from a thread other than
// the GUI thread, through an xcb connection of its own (Qt's connection
// belongs to the GUI thread). Each frame is built in a server-side pixmap
// created once, then copied onto the window in one request.

#include <cstdint>
#include <memory>
#include <string>

namespace morvane {

struct TDrawArea {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

class TX11PanelPainter {
 public:
  // `display` empty means $DISPLAY; colours are 0xRRGGBB. Ok() tells whether
  // the connection and the pixmap could be set up.
  TX11PanelPainter(const std::string& display, std::uint32_t window, TDrawArea area, std::uint32_t backRgb,
                   std::uint32_t barRgb);
  ~TX11PanelPainter();
  TX11PanelPainter(const TX11PanelPainter&) = delete;
  TX11PanelPainter& operator=(const TX11PanelPainter&) = delete;

  bool Ok() const;
  // Background over the whole area, then the bar from the left edge.
  void Draw(int barWidth);

 private:
  struct TState;
  std::unique_ptr<TState> s_;
};

}  // namespace morvane
