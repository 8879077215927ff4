#include "SplashFrames.h"

#include <gtest/gtest.h>

#include <vector>

using morvane::TSplashFrames;

namespace {

std::vector<int> Widths(int areaWidth, int count) {
  TSplashFrames frames(areaWidth);
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(frames.Next());
  return out;
}

}  // namespace

TEST(SplashFrames, SplashAreaGrowsBySevenAndRestartsWithOneEmptyFrame) {
  const std::vector<int> w = Widths(373, 2 * 54 + 1);
  for (int i = 0; i < 53; ++i) EXPECT_EQ(w[i], 7 * (i + 1)) << i;
  EXPECT_EQ(w[52], 371);
  EXPECT_EQ(w[53], 0);
  // The second cycle repeats the first.
  for (int i = 0; i < 54; ++i) EXPECT_EQ(w[54 + i], w[i]) << i;
  EXPECT_EQ(w[108], 7);
}

TEST(SplashFrames, EdgeWidths) {
  struct {
    int width;
    std::vector<int> expected;
  } cases[] = {
      // Narrower than 50: step 0, never a bar.
      {49, {0, 0, 0}},
      {0, {0, 0}},
      {-5, {0, 0}},
      // A bar as wide as the area is still drawn; only a wider one restarts.
      {100, {2, 4}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Widths(c.width, static_cast<int>(c.expected.size())), c.expected) << c.width;

  const std::vector<int> w50 = Widths(50, 52);
  EXPECT_EQ(w50[49], 50);
  EXPECT_EQ(w50[50], 0);
  EXPECT_EQ(w50[51], 1);
}
