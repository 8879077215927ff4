/*
 * Checks how index text becomes a list of entries, first from strings in memory and then from
 * files on disk. A table of named cases fixes the rules for line ends, blanks, duplicates and NUL
 * bytes, and a second table fixes the limit on the number of entries. The file tests write into
 * scratch folders and also cover paths that cannot be opened.
 */
#include "UpdateIndex.h"

#include <gtest/gtest.h>

#include "CatalogueErrors.h"
#include "CatalogueTestSupport.h"

namespace morvane {
namespace {

using Entries = std::vector<std::string>;

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. The text is a std::string so that it can carry NUL bytes.
struct IndexCase {
  const char* name;
  std::string text;
  Entries entries;
};

class ParseUpdateIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(ParseUpdateIndexTest, SplitsLikeTheIndexRules) {
  EXPECT_EQ(ParseUpdateIndex(GetParam().text), GetParam().entries);
}

using namespace std::string_literals;

// A line end closes an entry and does not open another: "a\r\n\r\n" gives "a" and one empty entry,
// not two. The texts with a NUL need the s suffix, because a plain literal would be cut at the NUL
// and the case would test less than it shows.
INSTANTIATE_TEST_SUITE_P(
    LineRules, ParseUpdateIndexTest,
    ::testing::Values(IndexCase{"Empty", "", {}}, IndexCase{"NoFinalLineEnd", "a.dll", {"a.dll"}},
                      IndexCase{"CrLf", "a.dll\r\nb.dll\r\n", {"a.dll", "b.dll"}},
                      IndexCase{"Lf", "a.dll\nb.dll\n", {"a.dll", "b.dll"}},
                      IndexCase{"Cr", "a.dll\rb.dll\r", {"a.dll", "b.dll"}},
                      IndexCase{"Mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
                      IndexCase{"EmptyLineInMiddle", "a.dll\r\n\r\nb.dll\r\n", {"a.dll", "", "b.dll"}},
                      IndexCase{"LoneLineEnd", "\n", {""}},
                      IndexCase{"LfThenCrIsTwoEnds", "a\n\r", {"a", ""}},
                      IndexCase{"TwoFinalCrLf", "a\r\n\r\n", {"a", ""}},
                      IndexCase{"NulEndsText", "a.dll\nb\0c.dll\nd.dll\n"s, {"a.dll", "b"}},
                      IndexCase{"NulFirst", "\0a.dll"s, {}},
                      IndexCase{"BlanksKept", " a.dll\na.dll \n\ta.dll\n", {" a.dll", "a.dll ", "\ta.dll"}},
                      IndexCase{"DuplicatesAndOrderKept", "b.dll\na.dll\nb.dll", {"b.dll", "a.dll", "b.dll"}},
                      IndexCase{
                          "Windows1250BytesKept", "\xb3\xf3\x64\x9f.dll\r\n", {"\xb3\xf3\x64\x9f.dll"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The cap here is 3 and empty entries count towards it. "a\nb\n\n" makes "a", "b" and "" and
// passes; one more "\n" makes a fourth entry and raises. A final line end adds nothing, so
// "a\nb\nc\r\n" still fits.
TEST(ParseUpdateIndexCapTest, EntriesBeyondTheCapRaiseBeforeTheyAreStored) {
  const struct {
    const char* text;
    bool refused;
  } cases[] = {
      {"a\nb\nc", false},   {"a\nb\nc\r\n", false}, {"a\nb\n\n", false},
      {"a\nb\n\n\n", true}, {"a\nb\nc\nd", true},   {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.refused) {
      EXPECT_THROW(ParseUpdateIndex(c.text, 3), EIndexTooLong);
    } else {
      EXPECT_NO_THROW(ParseUpdateIndex(c.text, 3));
    }
  }
}

TEST(LoadUpdateIndexTest, ReadsWholeFile) {
  test::ScratchDir dir;
  test::WriteBytes(dir / "MorvaneUpd.info", "abc.dll\r\nMorvaneUpd2Txt.html\r\n\r\nx.exe\r\n");
  EXPECT_EQ(LoadUpdateIndex(dir / kUpdateIndexName),
            (Entries{"abc.dll", "MorvaneUpd2Txt.html", "", "x.exe"}));
}

TEST(LoadUpdateIndexTest, FileThatCannotBeOpenedRaisesFileError) {
  test::ScratchDir dir;
  // A folder is tried as well as a missing file, since some systems let a folder be opened for
  // reading and fail only later.
  for (const auto& path : {dir / "missing.info", dir.path()}) {
    SCOPED_TRACE(path);
    try {
      LoadUpdateIndex(path);
      ADD_FAILURE() << "no error";
    } catch (const EFOpenError& e) {
      // Only the start of the message is compared, so that further text after the path does not
      // matter.
      EXPECT_NE(std::string(e.what()).find("Cannot open file \"" + path.string() + "\""), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace morvane
