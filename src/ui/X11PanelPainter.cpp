#include "X11PanelPainter.h"

#include <xcb/xcb.h>

#include <bit>
#include <cstdlib>

namespace morvane {
namespace {

template <typename T>
struct TFreeReply {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using TReply = std::unique_ptr<T, TFreeReply<T>>;

std::uint32_t ScaleToMask(std::uint32_t channel8, std::uint32_t mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const std::uint32_t max = mask >> shift;
  return ((channel8 * max + 127) / 255) << shift;
}

const xcb_visualtype_t* FindVisual(xcb_connection_t* c, xcb_visualid_t id) {
  for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(c)); screens.rem; xcb_screen_next(&screens))
    for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem; xcb_depth_next(&depths))
      for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == id) return v.data;
  return nullptr;
}

}  // namespace

struct TX11PanelPainter::TState {
  xcb_connection_t* conn = nullptr;
  xcb_window_t window = 0;
  xcb_pixmap_t pixmap = 0;
  xcb_gcontext_t gc = 0;
  TDrawArea area;
  std::uint32_t backPixel = 0;
  std::uint32_t barPixel = 0;

  std::uint32_t PixelOf(std::uint32_t rgb, const xcb_visualtype_t* visual, xcb_colormap_t colormap) {
    const std::uint32_t r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    if (visual &&
        (visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR || visual->_class == XCB_VISUAL_CLASS_DIRECT_COLOR))
      return ScaleToMask(r, visual->red_mask) | ScaleToMask(g, visual->green_mask) |
             ScaleToMask(b, visual->blue_mask);
    TReply<xcb_alloc_color_reply_t> reply(xcb_alloc_color_reply(
        conn,
        xcb_alloc_color(conn, colormap, static_cast<std::uint16_t>(r * 257),
                        static_cast<std::uint16_t>(g * 257), static_cast<std::uint16_t>(b * 257)),
        nullptr));
    return reply ? reply->pixel : 0;
  }

  void Fill(std::uint32_t pixel, int width) {
    xcb_change_gc(conn, gc, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t r{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(area.Height)};
    xcb_poly_fill_rectangle(conn, pixmap, gc, 1, &r);
  }
};

TX11PanelPainter::TX11PanelPainter(const std::string& display, std::uint32_t window, TDrawArea area,
                                   std::uint32_t backRgb, std::uint32_t barRgb)
    : s_(std::make_unique<TState>()) {
  s_->conn = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (xcb_connection_has_error(s_->conn) || area.Width <= 0 || area.Height <= 0) return;
  s_->window = window;
  s_->area = area;
  auto geometryCookie = xcb_get_geometry(s_->conn, window);
  auto attributesCookie = xcb_get_window_attributes(s_->conn, window);
  TReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(s_->conn, geometryCookie, nullptr));
  TReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(s_->conn, attributesCookie, nullptr));
  if (!geometry || !attributes) return;
  const xcb_visualtype_t* visual = FindVisual(s_->conn, attributes->visual);
  s_->backPixel = s_->PixelOf(backRgb, visual, attributes->colormap);
  s_->barPixel = s_->PixelOf(barRgb, visual, attributes->colormap);

  s_->pixmap = xcb_generate_id(s_->conn);
  xcb_create_pixmap(s_->conn, geometry->depth, s_->pixmap, window, static_cast<std::uint16_t>(area.Width),
                    static_cast<std::uint16_t>(area.Height));
  s_->gc = xcb_generate_id(s_->conn);
  const std::uint32_t noExposures = 0;
  xcb_create_gc(s_->conn, s_->gc, s_->pixmap, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
}

TX11PanelPainter::~TX11PanelPainter() {
  if (s_->gc) xcb_free_gc(s_->conn, s_->gc);
  if (s_->pixmap) xcb_free_pixmap(s_->conn, s_->pixmap);
  xcb_disconnect(s_->conn);  // flushes; also frees a connection that failed
}

bool TX11PanelPainter::Ok() const {
  return s_->gc != 0 && !xcb_connection_has_error(s_->conn);
}

void TX11PanelPainter::Draw(int barWidth) {
  if (!Ok()) return;  // no drawing context: the frame is skipped
  s_->Fill(s_->backPixel, s_->area.Width);
  if (barWidth > 0) s_->Fill(s_->barPixel, barWidth);
  xcb_copy_area(s_->conn, s_->pixmap, s_->window, s_->gc, 0, 0, static_cast<std::int16_t>(s_->area.Left),
                static_cast<std::int16_t>(s_->area.Top), static_cast<std::uint16_t>(s_->area.Width),
                static_cast<std::uint16_t>(s_->area.Height));
  xcb_flush(s_->conn);
  // Errors (such as a window gone meanwhile) arrive as events; nobody waits for them.
  while (xcb_generic_event_t* event = xcb_poll_for_event(s_->conn)) std::free(event);
}

}  // namespace morvane
