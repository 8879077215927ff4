#include "AsciiCase.h"
#include "ByteOrder.h"
#include "TextParse.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

using namespace morvane;

TEST(ByteOrder, FieldsAreLittleEndianWhateverTheHost) {
  const std::uint8_t b[4] = {0x78, 0x56, 0x34, 0xF2};
  EXPECT_EQ(LoadLE16(b), 0x5678);
  EXPECT_EQ(LoadLE32(b), 0xF2345678u);
  std::uint8_t out[4] = {};
  StoreLE32(out, 0xF2345678u);
  EXPECT_EQ(std::memcmp(out, b, 4), 0);
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(SameTextAscii("MorvaneUpd.INFO", "morvaneupd.info"));
  EXPECT_FALSE(SameTextAscii("a", "ab"));
  // Windows-1250 letters are not ASCII and stay apart, in any locale.
  EXPECT_FALSE(SameTextAscii("\xA5", "\xB9"));
  EXPECT_EQ(AsciiLower('@'), '@');
  EXPECT_EQ(AsciiLower('['), '[');
  EXPECT_EQ(AsciiLower(U'\u0104'), U'\u0104');
  EXPECT_EQ(AsciiLower(U'Z'), U'z');
}

TEST(TextParse, NumbersAreDigitsOnlyAndWhole) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> plain, canonical;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"042", 42, std::nullopt},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", std::nullopt, std::nullopt},  // overflow
      {"", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1x", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNumber<std::uint64_t>(c.text), c.plain) << c.text;
    EXPECT_EQ(ParseCanonicalNumber<std::uint64_t>(c.text), c.canonical) << c.text;
  }
  EXPECT_EQ(ParseNumber<unsigned>("fF", 16), 255u);
  EXPECT_EQ(ParseNumber<std::uint8_t>("256"), std::nullopt);
}

TEST(TextParse, LinesKeepAnUnfinishedLastOneAndSayIt) {
  bool unfinished = false;
  auto lines = SplitLines("a\r\nb\n\nc", true, &unfinished);
  EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_TRUE(unfinished);
  lines = SplitLines("a\r\n", false, &unfinished);
  EXPECT_EQ(lines, (std::vector<std::string_view>{"a\r"}));
  EXPECT_FALSE(unfinished);
  EXPECT_TRUE(SplitLines("", true, &unfinished).empty());
  EXPECT_FALSE(unfinished);
}
