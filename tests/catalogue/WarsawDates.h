#pragma once
// Dates of 2005 in Europe/Warsaw, each converting with its own offset: CET
// in winter, CEST in summer.

#include <gtest/gtest.h>

#include <ctime>

#include "DateTime.h"

namespace morvane::test {

inline void ExpectWarsawOffsetOfEachDate() {
  const struct {
    std::time_t utc;
    DateTimeParts local;
  } cases[] = {
      {1105795500, {2005, 1, 15, 14, 25}},  // 13:25 UTC
      {1120220700, {2005, 7, 1, 14, 25}},   // 12:25 UTC
      {1111885200, {2005, 3, 27, 3, 0}},    // 01:00 UTC, the first instant of summer time
      {1130626800, {2005, 10, 30, 1, 0}},   // 23:00 UTC the day before, still summer time
  };
  for (const auto& c : cases) {
    const auto local = UnixToLocalDateTime(c.utc);
    ASSERT_TRUE(local);
    EXPECT_EQ(DecodeDateTime(*local), c.local) << c.utc;
    EXPECT_EQ(LocalDateTimeToUnix(EncodeDateTime(c.local)), c.utc) << c.utc;
  }
}

}  // namespace morvane::test
