// GUI tests run inside the program's own application object, so that errors
// reach the same handler as in the program.
#include "TApplication.h"
#include "uInfoWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test discovery runs at build time, where there may be no display.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Chromium refuses to run as root with its sandbox on; tests only.
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  PrepareInfoWindowPlatform();
  TApplication app(argc, argv);
  const int rc = RUN_ALL_TESTS();
  DestroyInfoWindows();
  return rc;
}
