#include "LocaleFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace morvane {
namespace {

TEST(SeparatorsFromFormatsTest, FirstLiteralPunctuation) {
  const struct {
    const char* date;
    const char* time;
    char dateSep;
    char timeSep;
  } cases[] = {
      {"%d.%m.%Y", "%H:%M:%S", '.', ':'},  // pl_PL, de_DE
      {"%Y-%m-%d", "%H.%M.%S", '-', '.'},  // sv_SE date, fi_FI time
      {"%m/%d/%y", "%r", '/', ':'},        // C; %r has no literal separator
      {"%D", "%T", '/', ':'},              // composite conversions
      {"%F", "%R", '-', ':'},
      {"%-d.%-m.%Y", "%_H:%M", '.', ':'},                      // flags are part of the conversion
      {"%Ey\xe5\xb9\xb4%m\xe6\x9c\x88%d", "%Hh%M", '/', ':'},  // no ASCII separator: the defaults
      {"", "", '/', ':'},
      {nullptr, nullptr, '/', ':'},
      {"%", "%E", '/', ':'},
  };
  for (const auto& c : cases) {
    const LocaleSeparators seps = SeparatorsFromFormats(c.date, c.time);
    EXPECT_EQ(seps.date, c.dateSep) << (c.date ? c.date : "(null)");
    EXPECT_EQ(seps.time, c.timeSep) << (c.time ? c.time : "(null)");
  }
}

TEST(SystemSeparatorsTest, ComeFromTheCurrentLocale) {
  const std::string old = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const LocaleSeparators seps = SystemSeparators();
  std::setlocale(LC_ALL, old.c_str());
  EXPECT_EQ(seps.date, '/');
  EXPECT_EQ(seps.time, ':');
}

}  // namespace
}  // namespace morvane
