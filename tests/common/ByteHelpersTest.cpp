#include "AsciiCase.h"
#include "ByteOrder.h"

#include <cstring>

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
