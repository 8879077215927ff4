// GUI tests of the windows run inside a plain application object named as
// the program, so that boxes carry the program's title.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "uInfoWindow.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery runs at build time, where there may be no display.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Chromium refuses to run as root with its sandbox on; tests only.
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  PrepareInfoWindowPlatform();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("MorvaneUpd2"));
  const int rc = RUN_ALL_TESTS();
  DestroyInfoWindows();
  return rc;
}
