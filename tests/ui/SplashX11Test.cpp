// The wait splash on a real X server: the bar must move while the GUI
// thread is blocked and handles no events at all. The pixels are read back
// from the server through a connection of the test's own.
#include "TAnimationPanel.h"
#include "TAnimationThread.h"
#include "TempDir.h"
#include "XvfbServer.h"
#include "uSplash.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <spawn.h>
#include <sys/wait.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>

#include <bit>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Where the pixels are read when the program under test was given another
// display than $DISPLAY.
constexpr const char* kReadDisplay = "MORVANE_TEST_READ_DISPLAY";

// Reads one row of a window's pixels as 0xRRGGBB (true-colour visuals).
class TXcbReader {
 public:
  TXcbReader() : conn_(xcb_connect(std::getenv(kReadDisplay), nullptr)) {}
  ~TXcbReader() { xcb_disconnect(conn_); }
  bool Ok() const { return !xcb_connection_has_error(conn_); }

  std::vector<std::uint32_t> Row(xcb_window_t window, int x, int y, int width) {
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attrs(
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr),
        &std::free);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
        xcb_get_image_reply(
            conn_,
            xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width), 1, ~0u),
            nullptr),
        &std::free);
    std::vector<std::uint32_t> row;
    if (!attrs || !image) return row;
    const xcb_visualtype_t* visual = Visual(attrs->visual);
    if (!visual || xcb_get_image_data_length(image.get()) < width * 4) return row;
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
    for (int i = 0; i < width; ++i)
      row.push_back(Channel(pixels[i], visual->red_mask) << 16 | Channel(pixels[i], visual->green_mask) << 8 |
                    Channel(pixels[i], visual->blue_mask));
    return row;
  }

 private:
  static std::uint32_t Channel(std::uint32_t pixel, std::uint32_t mask) {
    const std::uint32_t max = mask >> std::countr_zero(mask);
    return ((pixel & mask) >> std::countr_zero(mask)) * 255 / max;
  }
  const xcb_visualtype_t* Visual(xcb_visualid_t id) {
    for (auto s = xcb_setup_roots_iterator(xcb_get_setup(conn_)); s.rem; xcb_screen_next(&s))
      for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
          if (v.data->visual_id == id) return v.data;
    return nullptr;
  }

  xcb_connection_t* conn_;
};

constexpr std::uint32_t kNavy = 0x000080;

int NavyRun(const std::vector<std::uint32_t>& row) {
  int n = 0;
  while (n < static_cast<int>(row.size()) && row[n] == kNavy) ++n;
  return n;
}

}  // namespace

TEST(SplashOnX11, BarGrowsWhileTheGuiThreadIsBlocked) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
  TXcbReader reader;
  ASSERT_TRUE(reader.Ok());
  TfrmSplash splash;
  std::vector<int> widths;
  xcb_window_t panelWindow = 0;
  QRect area;
  int redPixels = 0;
  splash.Czekaj(
      [&] {
        panelWindow = static_cast<xcb_window_t>(splash.Panel2->winId());
        area = splash.Panel2->AnimationRect();
        // The splash itself has been painted before the work began.
        for (std::uint32_t pixel : reader.Row(static_cast<xcb_window_t>(splash.winId()), 0, 50, 375))
          redPixels += pixel == 0xff0000;
        // Blocked: no events are handled until the procedure returns.
        const QDeadlineTimer deadline(4000);
        while (!deadline.hasExpired()) {
          const int w = NavyRun(reader.Row(panelWindow, area.left(), area.center().y(), area.width()));
          if (widths.empty() ? w > 0 : w != widths.back()) widths.push_back(w);
          if (widths.size() >= 3) break;
          QThread::msleep(40);
        }
      },
      QStringLiteral("Blokada"));
  EXPECT_GT(redPixels, 300);
  ASSERT_GE(widths.size(), 2u) << "the bar did not move";
  EXPECT_GT(widths[1], widths[0]);
  for (int w : widths) EXPECT_EQ(w % 7, 0) << w;

  // Once the thread has ended, Qt repaints the panel and the bar is gone.
  splash.show();
  const QPointer<TAnimationThread> thread = splash.LastAnimationThread();
  if (thread) {
    ASSERT_TRUE(thread->wait(1000));
  }
  int after = -1;
  const QDeadlineTimer deadline(3000);
  while (!deadline.hasExpired() && after != 0) {
    QCoreApplication::processEvents();
    QThread::msleep(20);
    after = NavyRun(reader.Row(panelWindow, area.left(), area.center().y(), area.width()));
  }
  EXPECT_EQ(after, 0);
}

// Qt's "-display" option wins over $DISPLAY, and the bar goes where the
// window is. The test above runs again in a process of its own, given a
// second X server that way while $DISPLAY names the first.
TEST(SplashOnX11, DrawsOnTheDisplayGivenOnTheCommandLine) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
  if (std::getenv(kReadDisplay)) GTEST_SKIP() << "already the process of its own";
  XvfbServer other;
  ScopedEnv read(kReadDisplay, other.display());
  ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  const std::string self = "/proc/self/exe";
  const char* argv[] = {self.c_str(), "--gtest_filter=SplashOnX11.BarGrowsWhileTheGuiThreadIsBlocked",
                        "-display", other.display().c_str(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the bar did not move on the display of the window";
}
