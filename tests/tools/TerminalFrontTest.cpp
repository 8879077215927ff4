// The progress line of morvane-update on a terminal: bytes, bar, rate and
// time left, within the width it is given.
#include <gtest/gtest.h>

#include "TerminalFront.h"

namespace morvane::cli {
namespace {

TEST(TerminalFront, ByteText) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},          {999, "999 B"}, {1000, "1,0 kB"},
               {1234567, "1,2 MB"}, {-5, "-5 B"},   {5'000'000'000, "5,0 GB"},
               {999'999, "1,0 MB"}};
  for (const auto& c : cases) EXPECT_EQ(ByteText(c.bytes), c.text) << c.bytes;
}

TEST(TerminalFront, ProgressLine) {
  const struct {
    std::int64_t position, maximum;
    double seconds;
    int width;
    const char* line;
  } cases[] = {
      // Half of 2 MB in 2 s: 500 kB/s, 2 s to go.
      {1'000'000, 2'000'000, 2.0, 80,
       "abc.dll [#################.................]  1,0 MB / 2,0 MB  500,0 kB/s  0:02"},
      // No length yet, no time yet: bytes alone.
      {0, 0, 0.0, 80, "abc.dll [........................................]  0 B"},
      // Too narrow for a bar.
      {500, 1000, 1.0, 30, "abc.dll  500 B / 1,0 kB  500 B/s  0:01"},
      // An hour and more to go.
      {1000, 10'000'000, 1.0, 120,
       "abc.dll [........................................]  1,0 kB / 10,0 MB  1,0 kB/s  2:46:39"},
      // A position past the length keeps the bar full.
      {3000, 2000, 1.0, 80, "abc.dll [########################################]  3,0 kB / 2,0 kB  3,0 kB/s"},
  };
  for (const auto& c : cases) {
    const std::string line = ProgressLine("abc.dll", c.position, c.maximum, c.seconds, c.width);
    EXPECT_EQ(line, c.line);
    EXPECT_LE(static_cast<int>(line.size()), std::max(c.width, 40)) << line;
  }
}

}  // namespace
}  // namespace morvane::cli
