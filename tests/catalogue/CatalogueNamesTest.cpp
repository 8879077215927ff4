/*
 * Pins how file names are derived from a catalogue entry and which names are accepted. The derived
 * names hang on the stem, the text up to and including the first dot: the descriptor adds "info"
 * to it, the package "trn", and the dated file swaps the package's ending for "dll". IsBareName
 * judges one name by itself, while IsSafeEntry also weighs the names derived from an entry.
 * Entries are Windows-1250 bytes, and LocalPath turns them into a path that reads back as UTF-8.
 */
#include "CatalogueNames.h"

#include <gtest/gtest.h>

#include "NativePath.h"

namespace morvane {
namespace {

struct NameCase {
  const char* entry;
  const char* stem;
  const char* descriptor;
  const char* package;
};

class DerivedNamesTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DerivedNamesTest, FollowFirstDot) {
  const NameCase& c = GetParam();
  EXPECT_EQ(Stem(c.entry), c.stem);
  EXPECT_EQ(DescriptorName(c.entry), c.descriptor);
  EXPECT_EQ(PackageName(c.entry), c.package);
}

// Without a dot the stem is empty, so "noext" and the empty entry both give "info" and "trn".
// Letter case and leading spaces carry over unchanged.
INSTANTIATE_TEST_SUITE_P(Entries, DerivedNamesTest,
                         ::testing::Values(NameCase{"abc.dll", "abc.", "abc.info", "abc.trn"},
                                           NameCase{"a.b.dll", "a.", "a.info", "a.trn"},
                                           NameCase{"noext", "", "info", "trn"},
                                           NameCase{"", "", "info", "trn"},
                                           NameCase{"abc.", "abc.", "abc.info", "abc.trn"},
                                           NameCase{".hidden", ".", ".info", ".trn"},
                                           NameCase{" abc.dll", " abc.", " abc.info", " abc.trn"},
                                           NameCase{"ABC.DLL", "ABC.", "ABC.info", "ABC.trn"},
                                           NameCase{"\xb3\xf3\x64\x9f.dll", "\xb3\xf3\x64\x9f.",
                                                    "\xb3\xf3\x64\x9f.info", "\xb3\xf3\x64\x9f.trn"}));

TEST(DatedFileNameTest, JoinsProgramDirAndPackageStem) {
  EXPECT_EQ(DatedFileName("C:\\Program Files\\Morvane\\TaRoN\\", "abc.trn"),
            "C:\\Program Files\\Morvane\\TaRoN\\abc.dll");
  // The package is "a.trn", whose stem "a." gives "a.dll"; the ".b" of the entry is already lost
  // by then.
  EXPECT_EQ(DatedFileName("/opt/taron/", PackageName("a.b.dll")), "/opt/taron/a.dll");
  EXPECT_EQ(DatedFileName("/opt/taron/", PackageName("noext")), "/opt/taron/dll");
}

// Both slashes count as folder separators on every platform, and a leading dot is fine as long as
// more follows it.
TEST(IsBareNameTest, RefusesFolderParts) {
  const struct {
    const char* name;
    bool bare;
  } cases[] = {{"abc.info", true},  {"info", true},        {".info", true},
               {"", false},         {".", false},          {"..", false},
               {"a/b.info", false}, {"..\\b.info", false}, {"/etc/x.trn", false}};
  for (const auto& c : cases) EXPECT_EQ(IsBareName(c.name), c.bare) << c.name;
}

// A name counts by its length on disk: Windows-1250 letters outside ASCII
// take two or three bytes in UTF-8.
TEST(IsBareNameTest, RefusesNamesNoFileCanHave) {
  // The bytes 81, 83, 88, 90 and 98 (hex) stand for no character in Windows-1250, so a name
  // holding one cannot be converted.
  const struct {
    std::string name;
    bool bare;
  } cases[] = {{std::string(255, 'a'), true},
               {std::string(256, 'a'), false},
               {std::string(127, '\xB3') + "a", true},  // "ł": two bytes each, 255 in all
               {std::string(128, '\xB3'), false},       // 256 bytes
               {std::string(85, '\x80'), true},         // "€": three bytes each, 255 in all
               {std::string(85, '\x80') + "a", false},
               {"a\x81.info", false},
               {"a\x83.info", false},
               {"a\x88.info", false},
               {"a\x90.info", false},
               {"a\x98.info", false},
               {"a\x80\x82\x84\x8A\x9A.info", true}};
  for (const auto& c : cases) EXPECT_EQ(IsBareName(c.name), c.bare) << c.name.size() << " " << c.name;
}

TEST(SafeEntryTest, BareNamesThatFitWithTheirDerivedNames) {
  // The descriptor name stem + "info" must fit too; the package name is shorter.
  const std::string fits = std::string(250, 'n') + ".dll";  // n...n.info: 255 bytes
  // The entry itself has 253 bytes and would fit, but its descriptor name needs 251 + 1 + 4 = 256.
  const std::string stemTooLong = std::string(251, 'n') + ".d";
  for (const std::string& ok :
       {std::string("abc.dll"), std::string(), std::string(" a.dll"), std::string("a.b.dll"),
        std::string("...x"), std::string("\xBF\xF3\xB3w.dll"), fits, std::string(255, 'x')}) {
    EXPECT_TRUE(IsSafeEntry(ok)) << ok;
  }
  // The explicit length 7 keeps the text after the zero byte in the view. stemTooLong is a named
  // string because a view of a temporary would dangle inside the loop.
  for (std::string_view bad :
       {std::string_view("/tmp/x.dll"), std::string_view("../x.dll"), std::string_view("a\\b.dll"),
        std::string_view("c:x.dll"), std::string_view("."), std::string_view(".."),
        std::string_view("a\0b.dll", 7), std::string_view(stemTooLong), std::string_view("\x81.dll"),
        std::string_view("x.d\x90ll"), std::string_view("abc\x98")}) {
    EXPECT_FALSE(IsSafeEntry(bad)) << bad;
  }
  EXPECT_FALSE(IsSafeEntry(std::string(256, 'x')));
  // In UTF-8 the descriptor name fits with 205 bytes, but the whole entry needs 401.
  EXPECT_FALSE(IsSafeEntry(std::string(100, '\xB3') + "." + std::string(100, '\xB3')));  // 201 + 100 ł
}

TEST(LocalPathTest, DecodesWindows1250) {
  // The d is written as \x64 because a plain d after \xf3 would be read as one more hex digit.
  EXPECT_EQ(PathToUtf8(LocalPath("\xb3\xf3\x64\x9f.info")),
            "\xc5\x82\xc3\xb3\x64\xc5\xba.info");  // łódź.info
}

}  // namespace
}  // namespace morvane
