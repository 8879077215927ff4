#include "InstallNames.h"

#include <gtest/gtest.h>

#include <set>

#include "CatalogueNames.h"

namespace morvane {
namespace {

TEST(InstallNames, StripCharRemovesEveryOccurrence) {
  EXPECT_EQ(StripChar('\\', "\\a\\b\\"), "ab");
  EXPECT_EQ(StripChar('x', "abc"), "abc");
  EXPECT_EQ(StripChar('x', ""), "");
  EXPECT_EQ(StripChar('x', "xxx"), "");
}

TEST(InstallNames, UpdatedCaptionKeepsPPlusFourCharacters) {
  const std::string s(kUpdatedSuffix);
  struct Case {
    const char* caption;
    std::string updated;
  } cases[] = {
      {"abc.dll", "abc.dll" + s},
      {"a.b.dll", "a.b.dll" + s},
      {"abc.dllx", "abc.dllx" + s},  // the character after ".dll" stays
      {"abc.dll.bak", "abc.dll." + s},
      {"abc.exe", "abc." + s},  // no ".dll": the first four characters
      {"ABC.DLL", "ABC." + s},  // the search is case-sensitive
      {"ab", "ab" + s},
      {"", s},
      // Updated again: the blank after ".dll" stays, so two blanks.
      {"abc.dll - zaktualizowano", "abc.dll  - zaktualizowano"},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdatedCaption(c.caption), c.updated) << c.caption;
}

TEST(InstallNames, PackageNameOfACaption) {
  EXPECT_EQ(PackageName("abc.dll"), "abc.trn");
  EXPECT_EQ(PackageName("a.b.dll"), "a.trn");
  EXPECT_EQ(PackageName("abc.dll - zaktualizowano"), "abc.trn");
  EXPECT_EQ(PackageName("noext"), "trn");
}

TEST(InstallNames, OutputNameIsTheLastComponent) {
  struct Case {
    const char* entry;
    const char* output;
    bool writable;
  } cases[] = {
      {"abc.dll", "abc.dll", true},
      {"bin\\abc.dll", "abc.dll", true},
      {"a\\b\\c.dll", "c.dll", true},
      {"sub/y.dll", "y.dll", true},
      {"a\\b/c.dll", "c.dll", true},
      {"a/b\\c.dll", "c.dll", true},
      {"..\\..\\x.dll", "x.dll", true},
      {"/etc/x.dll", "x.dll", true},
      {"C:x.dll", "C:x.dll", true},  // a colon is a character like any other here
      {"", "", false},
      {"dir\\", "", false},
      {"dir/", "", false},
      {"..", "..", false},
      {"a\\..", "..", false},
      {"sub/.", ".", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(EntryOutputName(c.entry), c.output);
    EXPECT_EQ(IsWritableOutputName(EntryOutputName(c.entry)), c.writable);
  }
  EXPECT_FALSE(IsWritableOutputName(std::string("a\0b", 3)));
}

TEST(InstallNames, TheInstallersTemporaryNamesAreReservedInAnyCase) {
  struct Case {
    const char* name;
    bool reserved;
  } cases[] = {
      {".morvane-upd-0123456789.tmp", true},
      {".MORVANE-UPD-abcdefghij.TMP", true},
      {".morvane-upd-ąęśźż.tmp", true},  // ten bytes
      {".morvane-upd-012345678.tmp", false},
      {".morvane-upd-0123456789a.tmp", false},
      {".morvane-upd-0123456789.tmp2", false},
      {"morvane-upd-01234567890.tmp", false},
      {"x.dll", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsInstallerTempName(c.name), c.reserved) << c.name;
}

// The clean-up finds a killed run's temporary files by the form the maker
// gives them; the two must not drift apart.
TEST(InstallNames, FreshTemporaryNamesHaveTheReservedForm) {
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) {
    const std::string name = InstallerTempName();
    EXPECT_TRUE(IsInstallerTempName(name)) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 100u);
}

}  // namespace
}  // namespace morvane
