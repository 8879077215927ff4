#include "CatalogueNames.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(DatedFileName("/opt/taron/", PackageName("a.b.dll")), "/opt/taron/a.dll");
  EXPECT_EQ(DatedFileName("/opt/taron/", PackageName("noext")), "/opt/taron/dll");
}

TEST(IsBareNameTest, RefusesFolderParts) {
  const struct {
    const char* name;
    bool bare;
  } cases[] = {{"abc.info", true},  {"info", true},        {".info", true},
               {"", false},         {".", false},          {"..", false},
               {"a/b.info", false}, {"..\\b.info", false}, {"/etc/x.trn", false}};
  for (const auto& c : cases) EXPECT_EQ(IsBareName(c.name), c.bare) << c.name;
}

TEST(LocalPathTest, DecodesWindows1250) {
  EXPECT_EQ(LocalPath("\xb3\xf3\x64\x9f.info").string(), "\xc5\x82\xc3\xb3\x64\xc5\xba.info");  // łódź.info
}

}  // namespace
}  // namespace morvane
