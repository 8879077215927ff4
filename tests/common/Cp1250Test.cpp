#include "Cp1250.h"

#include <gtest/gtest.h>

using namespace morvane;

TEST(Cp1250, PolishLettersRoundTrip) {
  const std::string cp = "\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF";
  const std::string utf8 = "ĄĆĘŁŃÓŚŹŻąćęłńóśźż";
  EXPECT_EQ(Cp1250ToUtf8(cp), utf8);
  EXPECT_EQ(Utf8ToCp1250(utf8), cp);
  EXPECT_EQ(Utf16ToCp1250(u"Zmień"), "Zmie\xF1");
}

TEST(Cp1250, EveryByteRoundTripsAndForeignCharactersAreReplaced) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp1250(Cp1250ToUtf8(all)), all);
  EXPECT_EQ(Utf8ToCp1250("a\xE2\x82\xAC"
                         "b\xE6\x97\xA5"
                         "c\xFF"),
            "a\x80"
            "b?c?");
  EXPECT_EQ(Utf16ToCp1250(u"\U0001F600x", '_'), "_x");
}
