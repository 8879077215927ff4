// Names and texts of any origin as the tools print them.
#include <gtest/gtest.h>

#include <string>

#include "ToolText.h"

namespace morvane::tools {
namespace {

TEST(ToolText, ControlCharactersAndBrokenUtf8AreEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"zażółć gęślą jaźń.dll", "zażółć gęślą jaźń.dll"},
      {"\x1b]0;title\x07.dll", "\\x1B]0;title\\x07.dll"},
      {"a\x7f", "a\\x7F"},
      {"\xc2\x90"
       "b\xc2\x9b"
       "2J",
       "\\xC2\\x90b\\xC2\\x9B2J"},                         // C1 controls DCS and CSI
      {"\xc2\xa0|\xe2\x82\xac", "\xc2\xa0|\xe2\x82\xac"},  // the first characters past them
      {"bad\xb1.dll", "bad\\xB1.dll"},
      {"\xc0\x9b", "\\xC0\\x9B"},           // an overlong ESC-like form
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"cut\xe2\x82", "cut\\xE2\\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.in), c.out) << c.in;
}

TEST(ToolText, Cp1250BytesOfControlCharactersAreEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Za\xbf\xf3\xb3\xe6.dll", "Zażółć.dll"},
      {"\x1b[31m", "\\x1B[31m"},
      // The five bytes without a character stand for C1 controls; 0x9B is "›".
      {"\x81\x83\x88\x90\x98\x9b", "\\x81\\x83\\x88\\x90\\x98›"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrintableCp1250(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace morvane::tools
