// The wait splash on the offscreen platform, where the animation thread
// hands its frames to the GUI thread.
#include "TAnimationPanel.h"
#include "TAnimationThread.h"
#include "uSplash.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <stdexcept>

namespace {

const QColor kNavy(0, 0, 128);

// Width of the navy run from the left edge of the drawing area, on its middle row.
int BarWidth(TAnimationPanel* panel) {
  const QImage image = panel->grab().toImage();
  const QRect area = panel->AnimationRect();
  const int y = area.center().y();
  int width = 0;
  while (area.left() + width <= area.right() && QColor(image.pixel(area.left() + width, y)) == kNavy) ++width;
  return width;
}

void PumpFor(int ms) {
  const QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents();
    QThread::msleep(10);
  }
}

struct TWorkFailed : std::runtime_error {
  explicit TWorkFailed(int c) : std::runtime_error("work failed"), code(c) {}
  int code;
};

}  // namespace

TEST(Splash, LayoutAsDesigned) {
  TfrmSplash splash;
  EXPECT_EQ(splash.size(), QSize(375, 69));
  EXPECT_EQ(splash.Label1->text(), QStringLiteral("Proszę czekać..."));
  EXPECT_FALSE(splash.ProgressBar1->isVisibleTo(&splash));
  splash.show();
  EXPECT_EQ(splash.Panel2->geometry(), QRect(0, 54, 375, 15));
  EXPECT_EQ(splash.Panel2->AnimationRect(), QRect(1, 1, 373, 13));
  EXPECT_EQ(splash.Panel1->palette().color(QPalette::Window), QColor(255, 0, 0));
  // In its own bold Verdana, or whatever stands in for it.
  EXPECT_TRUE(splash.Label1->font().bold());
  EXPECT_EQ(splash.Label1->pos(), QPoint(111, 20));
  EXPECT_GE(splash.Label1->width(),
            QFontMetrics(splash.Label1->font()).horizontalAdvance(splash.Label1->text()))
      << "the caption is not cut off";
}

TEST(Splash, ThrowingProcedureHidesSplashStopsThreadAndPassesTheErrorOn) {
  TfrmSplash splash;
  QString seenMessage;
  bool visibleDuringWork = false;
  QPointer<TAnimationThread> thread;
  try {
    splash.Czekaj(
        [&] {
          seenMessage = splash.Label2->text();
          visibleDuringWork = splash.isVisible();
          thread = splash.LastAnimationThread();
          throw TWorkFailed(42);
        },
        QStringLiteral("Sprawdzanie połączenia"));
    FAIL() << "the error was swallowed";
  } catch (const TWorkFailed& e) {
    EXPECT_EQ(e.code, 42);
  }
  EXPECT_TRUE(visibleDuringWork);
  EXPECT_EQ(seenMessage, QStringLiteral("Sprawdzanie połączenia"));
  EXPECT_FALSE(splash.isVisible());
  ASSERT_TRUE(thread);
  EXPECT_TRUE(thread->wait(200));

  // The next call replaces the message and reuses the same window.
  splash.Czekaj([&] { seenMessage = splash.Label2->text(); }, QStringLiteral("Pobieranie"));
  EXPECT_EQ(seenMessage, QStringLiteral("Pobieranie"));
  EXPECT_EQ(splash.Label1->text(), QStringLiteral("Proszę czekać..."));
  EXPECT_FALSE(splash.isVisible());
}

TEST(Splash, QueuedFramesGrowTheBarAndThePanelIsWipedAfterwards) {
  if (QGuiApplication::platformName() == QLatin1String("xcb")) GTEST_SKIP() << "frames go straight to X11";
  TfrmSplash splash;
  int first = 0, later = 0;
  splash.Czekaj(
      [&] {
        // The work pumps events now and then, as the transfers do.
        const QDeadlineTimer deadline(5000);
        while (first == 0 && !deadline.hasExpired()) {
          PumpFor(20);
          first = BarWidth(splash.Panel2);
        }
        while (later <= first && !deadline.hasExpired()) {
          PumpFor(20);
          later = BarWidth(splash.Panel2);
        }
      },
      QStringLiteral("Praca"));
  EXPECT_GT(first, 0);
  EXPECT_GT(later, first);
  EXPECT_EQ(first % 7, 0);
  EXPECT_EQ(later % 7, 0);

  const QPointer<TAnimationThread> thread = splash.LastAnimationThread();
  if (thread) {
    ASSERT_TRUE(thread->wait(1000));
  }
  PumpFor(50);
  EXPECT_EQ(BarWidth(splash.Panel2), 0);
  EXPECT_FALSE(splash.LastAnimationThread()) << "the thread frees itself";
}
