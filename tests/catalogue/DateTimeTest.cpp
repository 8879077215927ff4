/*
 * Pins the date value, a double that counts days from 30 December 1899 with the time of day as its
 * fraction, and its conversions to and from calendar parts, locale text, DOS stamps and local file
 * times. Most checks decode the value back to parts, so that they compare exact fields instead of
 * doubles. TryEncodeDateTime, DecodeDateTime and the DOS conversions report a value out of range
 * through an empty result, while EncodeDateTime, ReadDateText and FormatDateText throw
 * EConvertError. Tests that depend on local time set the zone first, for as long as they run.
 */
#include "DateTime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "CatalogueErrors.h"
#include "CatalogueTestSupport.h"
#include "WarsawDates.h"

namespace morvane {
namespace {

constexpr LocaleSeparators kDash{'-', ':'};

struct EncodeCase {
  DateTimeParts parts;
  TDateTime value;
};

TEST(EncodeDateTimeTest, CountsDaysFromDecember1899) {
  // The whole part picks the day and the size of the fraction gives the time, also below zero:
  // -1.25 is day -1 at 06:00. So -693593.5 is noon of the first day, although it is the smaller
  // number than that day's midnight.
  const EncodeCase cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},       {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before the epoch the time still counts forwards
      {{2005, 3, 1, 0, 0, 0, 0}, 38412.0},     {{2005, 3, 1, 12, 0, 0, 0}, 38412.5},
      {{1, 1, 1, 0, 0, 0, 0}, -693593.0},      {{1, 1, 1, 12, 0, 0, 0}, -693593.5},
      {{9999, 12, 31, 0, 0, 0, 0}, 2958465.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.parts), c.value) << c.value;
    EXPECT_EQ(DecodeDateTime(c.value), c.parts) << c.value;
  }
}

TEST(EncodeDateTimeTest, RoundTripsToTheMillisecond) {
  // Most times have no exact binary fraction, so decoding has to round to the nearest millisecond;
  // cutting off could turn 999 into 998. The 1850 date covers values below zero.
  for (const DateTimeParts p :
       {DateTimeParts{2005, 3, 1, 14, 25, 59, 999}, DateTimeParts{1980, 1, 1, 0, 0, 0, 1},
        DateTimeParts{2024, 2, 29, 23, 59, 59, 999}, DateTimeParts{1850, 6, 15, 7, 8, 9, 10}}) {
    EXPECT_EQ(DecodeDateTime(EncodeDateTime(p)), p);
  }
}

TEST(EncodeDateTimeTest, RejectsFieldsOutOfRange) {
  // Years run from 1 to 9999. 1900 is no leap year, since it divides by 100 but not by 400, and
  // neither hour 24 nor second 60 is taken.
  for (const DateTimeParts p :
       {DateTimeParts{0, 1, 1}, DateTimeParts{10000, 1, 1}, DateTimeParts{2005, 0, 1},
        DateTimeParts{2005, 13, 1}, DateTimeParts{2005, 2, 29}, DateTimeParts{1900, 2, 29},
        DateTimeParts{2005, 4, 31}, DateTimeParts{2005, 1, 1, 24}, DateTimeParts{2005, 1, 1, 0, 60},
        DateTimeParts{2005, 1, 1, 0, 0, 60}, DateTimeParts{2005, 1, 1, 0, 0, 0, 1000}}) {
    EXPECT_FALSE(TryEncodeDateTime(p));
    EXPECT_THROW(EncodeDateTime(p), EConvertError);
  }
}

TEST(DecodeDateTimeTest, RejectsValuesOutOfRange) {
  // -693593.9999999999 lies about 0.01 ms short of a full day, too close for millisecond steps to
  // tell apart. The literal 2958465.9999999999 already becomes 2958466 as a double. NaN fails
  // every comparison, so a range test must be written to reject it.
  for (const double v : {-693594.0, -693593.9999999999, 2958466.0, 2958465.9999999999, 1e300, -1e300,
                         std::nan(""), HUGE_VAL}) {
    EXPECT_FALSE(DecodeDateTime(v)) << v;
  }
}

struct ReadCase {
  const char* text;
  LocaleSeparators seps;
  DateTimeParts parts;
};

class ReadDateTextTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadDateTextTest, ReadsFiveNumbers) {
  EXPECT_EQ(DecodeDateTime(ReadDateText(GetParam().text, GetParam().seps)), GetParam().parts);
}

// Numbers may lack leading zeros, spaces may surround the separators, and a date without a time
// reads as midnight.
INSTANTIATE_TEST_SUITE_P(Texts, ReadDateTextTest,
                         ::testing::Values(ReadCase{"2005-03-01  14:25", kDash, {2005, 3, 1, 14, 25}},
                                           ReadCase{"2005-03-01 14:25", kDash, {2005, 3, 1, 14, 25}},
                                           ReadCase{"2005.03.01  14:25", {'.', ':'}, {2005, 3, 1, 14, 25}},
                                           ReadCase{"2005-03-01 ", kDash, {2005, 3, 1}},
                                           ReadCase{"2005-03-01", kDash, {2005, 3, 1}},
                                           ReadCase{"  2005 - 3 - 1   9 : 5  ", kDash, {2005, 3, 1, 9, 5}},
                                           ReadCase{"2005-03-01 14.25", {'-', '.'}, {2005, 3, 1, 14, 25}},
                                           // server texts always carry ':', whatever the user's separator
                                           ReadCase{"2005-03-01  14:25", {'-', '.'}, {2005, 3, 1, 14, 25}},
                                           ReadCase{"2004/02/29 23:59", {'/', ':'}, {2004, 2, 29, 23, 59}},
                                           ReadCase{"0001-01-01 00:00", kDash, {1, 1, 1}}));

TEST(ReadDateTextTest, InvalidTextsRaiseConversionError) {
  // All are read with dashes for the date, so the dotted date fails here although it is valid
  // under other separators. A time needs both hour and minute, and seconds are refused. "-- " is
  // what AssembleDateText makes of an empty field.
  const char* texts[] = {"",
                         "xyz",
                         "-- ",
                         "2005-13-01",
                         "2005-02-29",
                         "2005-00-10",
                         "0000-01-01",
                         "2005-03-01 24:00",
                         "2005-03-01 14:60",
                         "2005-03-01 14",
                         "2005-03-01 14:",
                         "2005-03-01 14:25:59",
                         "2005.03.01 14:25",
                         "20050-03-01",
                         "2005-03-01x",
                         "2005-03-01T14:25",
                         "2005-03-01 14-25",
                         "2005-03",
                         "-2005-03-01"};
  for (const char* text : texts) {
    try {
      ReadDateText(text, kDash);
      // Reached only if nothing was thrown; it records the failure and lets the remaining texts
      // run.
      ADD_FAILURE() << "read: " << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.what(), "'" + std::string(text) + "' is not a valid date and time");
    }
  }
}

// Rounding 59.999 seconds would give 14:26, so the expected 14:25 proves that they are cut off.
// Years are padded to four digits.
TEST(FormatDateTextTest, UsesLocaleSeparatorsAndDropsSeconds) {
  const struct {
    DateTimeParts parts;
    LocaleSeparators seps;
    const char* text;
  } cases[] = {{{2005, 3, 1, 14, 25, 59, 999}, kDash, "2005-03-01 14:25"},
               {{2005, 3, 1, 14, 25, 59, 0}, {'.', ':'}, "2005.03.01 14:25"},
               {{2005, 3, 1, 0, 0, 0, 0}, {'/', '.'}, "2005/03/01 00.00"},
               {{987, 12, 31, 23, 59, 0, 0}, kDash, "0987-12-31 23:59"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDateText(EncodeDateTime(c.parts), c.seps), c.text);
  EXPECT_THROW(FormatDateText(1e12, kDash), EConvertError);
}

TEST(DosDateTimeTest, TwoSecondStepsFrom1980To2107) {
  // The date fills the upper 16 bits as year minus 1980, month and day: 0 * 512 + 1 * 32 + 1 =
  // 0x21. The lower 16 bits hold the time, zero at midnight.
  EXPECT_EQ(DateTimeToDosDateTime(EncodeDateTime({1980, 1, 1})), 0x00210000u);
  const auto noon = DateTimeToDosDateTime(EncodeDateTime({2005, 3, 1, 12, 0, 59}));
  ASSERT_TRUE(noon);
  // Seconds are stored halved: 59 becomes 29 and comes back as 58.
  EXPECT_EQ(DecodeDateTime(*DosDateTimeToDateTime(*noon)), (DateTimeParts{2005, 3, 1, 12, 0, 58}));
  // Seven bits hold the year, so the last one is 1980 + 127 = 2107.
  EXPECT_TRUE(DateTimeToDosDateTime(EncodeDateTime({2107, 12, 31, 23, 59, 59})));
  EXPECT_FALSE(DateTimeToDosDateTime(EncodeDateTime({1979, 12, 31, 23, 59, 59})));
  EXPECT_FALSE(DateTimeToDosDateTime(EncodeDateTime({2108, 1, 1})));
  EXPECT_FALSE(DosDateTimeToDateTime(0));  // month 0, day 0
}

// Each date converts with its own offset: CET in winter, CEST in summer.
TEST(LocalTimeTest, UsesTheOffsetOfTheDateItself) {
  test::ScopedTimeZone zone("Europe/Warsaw");
  test::ExpectWarsawOffsetOfEachDate();
  EXPECT_FALSE(LocalDateTimeToUnix(std::nan("")));
}

TEST(FileAgeTest, LocalTimeAtTwoSecondResolution) {
  test::ScopedTimeZone zone("Europe/Warsaw");
  test::ScratchDir dir;
  test::WriteBytes(dir / "f.dll", "x");
  // The same wall-clock time in March and July must come back unchanged, which needs the offset of
  // the file's date and not today's. Second 59 drops to 58, and the even 58 stays.
  for (const DateTimeParts p : {DateTimeParts{2005, 3, 1, 14, 25, 59}, DateTimeParts{2005, 7, 1, 14, 25, 59},
                                DateTimeParts{2005, 7, 1, 14, 25, 58}}) {
    test::SetModificationTime(dir / "f.dll",
                              test::LocalInstant(p.year, p.month, p.day, p.hour, p.minute, p.second));
    DateTimeParts expected = p;
    expected.second = 58;
    EXPECT_EQ(DecodeDateTime(*FileAge(dir / "f.dll")), expected);
  }
  // A missing file and a folder both have no age; neither raises an error.
  EXPECT_FALSE(FileAge(dir / "missing.dll"));
  EXPECT_FALSE(FileAge(dir.path()));
}

}  // namespace
}  // namespace morvane
