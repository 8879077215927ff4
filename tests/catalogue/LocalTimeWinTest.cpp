// Local time on Windows comes from the system's time zone, never from TZ.
// Wine takes the system's zone from the TZ it is started with; the test is
// started with TZ=Europe/Warsaw and clears it for the run-time inside.
#include <gtest/gtest.h>

#include "CatalogueTestSupport.h"
#include "WarsawDates.h"

namespace morvane {
namespace {

TEST(LocalTimeWin, UsesTheSystemZoneWithTheOffsetOfTheDateItself) {
  testplatform::UnsetEnv("TZ");
  testplatform::ResetTimeZone();
  test::ExpectWarsawOffsetOfEachDate();
}

}  // namespace
}  // namespace morvane
