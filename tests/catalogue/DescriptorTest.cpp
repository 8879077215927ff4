/*
 * Pins how a descriptor file becomes a version and a date text. ParseDescriptorRecord splits 768
 * bytes into three texts, and LoadDescriptorRecord throws if a file cannot supply them.
 * ReadDescriptor finds the file from an entry's stem, rebuilds the date through AssembleDateText's
 * form with the locale's separator, and returns 0, or -1 with the caller's strings untouched. The
 * rebuilt text is meant for ReadDateText under the same separators. The files are written into
 * scratch folders, one set per test.
 */
#include "Descriptor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>

#include "CatalogueErrors.h"
#include "CatalogueTestSupport.h"
#include "DateTime.h"

namespace morvane {
namespace {

// Each text takes a 256-byte slot, a length byte followed by the text, so a text may have at most
// 255 bytes.
std::string Record(std::string_view first, std::string_view version, std::string_view date) {
  return test::DescriptorBytes(first, version, date);
}

constexpr LocaleSeparators kDash{'-', ':'};

struct AssembleCase {
  const char* field;
  char separator;
  const char* assembled;
};

class AssembleDateTextTest : public ::testing::TestWithParam<AssembleCase> {};

TEST_P(AssembleDateTextTest, RebuildsWithLocaleSeparator) {
  EXPECT_EQ(AssembleDateText(GetParam().field, GetParam().separator), GetParam().assembled);
}

// The field is cut by position, whatever its own separators: characters 1-4, 6-7 and 9-10 are
// joined by the separator, then come a space and characters 11-16. Character 11 is itself a space,
// hence the two spaces before the time. Anything after 16, such as ":59", is dropped, and a short
// field leaves its missing parts empty: "2005" gives "2005-- ".
INSTANTIATE_TEST_SUITE_P(Fields, AssembleDateTextTest,
                         ::testing::Values(AssembleCase{"2005.03.01 14:25", '-', "2005-03-01  14:25"},
                                           AssembleCase{"2005-03-01 14:25", '.', "2005.03.01  14:25"},
                                           AssembleCase{"2005.03.01 14:25:59", '-', "2005-03-01  14:25"},
                                           AssembleCase{"2005.03.01 14:25WXYZ", '-', "2005-03-01  14:25"},
                                           AssembleCase{"2005/03/01", '-', "2005-03-01 "},
                                           AssembleCase{"2005/03/01 ", '-', "2005-03-01  "},
                                           AssembleCase{"2005.0", '-', "2005-0- "},
                                           AssembleCase{"2005", '-', "2005-- "},
                                           AssembleCase{"", '-', "-- "}));

TEST(ParseDescriptorRecordTest, NeedsOneWholeRecord) {
  const std::string record = Record("first", "1.2.3.4", "2005.03.01 14:25");
  auto bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  // One byte short of a record is refused as a whole, even though the texts themselves are all
  // there.
  EXPECT_FALSE(ParseDescriptorRecord(bytes(std::string_view(record).substr(0, 767))));
  const auto parsed = ParseDescriptorRecord(bytes(record));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->FirstText, "first");
  EXPECT_EQ(parsed->VersionText, "1.2.3.4");
  EXPECT_EQ(parsed->DateText, "2005.03.01 14:25");
}

TEST(ParseDescriptorRecordTest, FullLengthFieldsStayInsideTheirSlot) {
  // 1 + 255 bytes fill a slot exactly, so the version ends right before the date's length byte. An
  // offset wrong by one would pull in a neighbour's byte.
  const std::string version(255, 'v'), date(255, 'd');
  const std::string record = Record("", version, date);
  const auto parsed =
      ParseDescriptorRecord(std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->VersionText, version);
  EXPECT_EQ(parsed->DateText, date);
}

// The name becomes part of the test's name, where GoogleTest wants letters and digits. The content
// is a std::string because a record may contain zero bytes.
struct FileCase {
  const char* name;
  std::string content;  // written as "a.info"; the entry read is "a.b.dll"
  int result;
  const char* version;  // expected outputs; the old values when result is -1
  const char* date;
};

class ReadDescriptorTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(ReadDescriptorTest, ReadsFirstRecordOrLeavesOutputs) {
  const FileCase& c = GetParam();
  test::ScratchDir dir;
  // "a.b.dll" has the stem "a.", so the lookup must arrive at "a.info"; a stem cut at the last dot
  // would miss it.
  test::WriteBytes(dir / "a.info", c.content);
  // Recognisable old values show whether a failed read wrote to its outputs.
  std::string version = "old version", date = "old date";
  EXPECT_EQ(ReadDescriptor(dir.path(), "a.b.dll", version, date, kDash), c.result);
  EXPECT_EQ(version, c.version);
  EXPECT_EQ(date, c.date);
}

// Bytes after the first 768 are ignored, whether they form a second record or not. An empty
// version still counts as success, so callers must go by the result and not by the text.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadDescriptorTest,
    ::testing::Values(
        FileCase{"Exact768", Record("x", "1.0.0.10", "2005.03.01 14:25"), 0, "1.0.0.10", "2005-03-01  14:25"},
        FileCase{"TwoRecords1536",
                 Record("x", "1.0", "2005.03.01 14:25") + Record("y", "9.9", "2099.12.31 23:59"), 0, "1.0",
                 "2005-03-01  14:25"},
        FileCase{"Longer800", Record("x", "1.0", "2005.03.01 14:25") + std::string(32, 'z'), 0, "1.0",
                 "2005-03-01  14:25"},
        FileCase{"DateField20", Record("", "2", "2005.03.01 14:25:59"), 0, "2", "2005-03-01  14:25"},
        FileCase{"DateAlone10", Record("", "2", "2005.03.01"), 0, "2", "2005-03-01 "},
        FileCase{"EmptyVersion", Record("", "", "2005.03.01 14:25"), 0, "", "2005-03-01  14:25"},
        FileCase{"Short767", Record("x", "1.0", "2005.03.01 14:25").substr(0, 767), -1, "old version",
                 "old date"},
        FileCase{"Empty", "", -1, "old version", "old date"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file is reported as -1 here, where LoadDescriptorRecord would throw.
TEST(ReadDescriptorTest, MissingFileLeavesOutputs) {
  test::ScratchDir dir;
  std::string version = "v", date = "d";
  EXPECT_EQ(ReadDescriptor(dir.path(), "abc.dll", version, date, kDash), -1);
  EXPECT_EQ(version, "v");
  EXPECT_EQ(date, "d");
}

// An empty entry has an empty stem, which leaves "info" as the whole file name.
TEST(ReadDescriptorTest, EntryWithoutDotReadsInfo) {
  test::ScratchDir dir;
  test::WriteBytes(dir / "info", Record("", "7", "2005.03.01 14:25"));
  std::string version, date;
  EXPECT_EQ(ReadDescriptor(dir.path(), "", version, date, kDash), 0);
  EXPECT_EQ(version, "7");
}

TEST(ReadDescriptorTest, AssembledTextReadsAsServerDate) {
  test::ScratchDir dir;
  test::WriteBytes(dir / "abc.info", Record("", "1", "2005.03.01 14:25"));
  // With '.' as the time separator the assembled text still carries "14:25", so ReadDateText has
  // to take the colon as well.
  for (const LocaleSeparators seps : {kDash, LocaleSeparators{'.', ':'}, LocaleSeparators{'/', '.'}}) {
    std::string version, date;
    ASSERT_EQ(ReadDescriptor(dir.path(), "abc.dll", version, date, seps), 0);
    EXPECT_EQ(ReadDateText(date, seps), EncodeDateTime({2005, 3, 1, 14, 25, 0, 0})) << date;
  }
}

// The short form takes the locale's separator ("/" in C.UTF-8) and reads
// from the folder it is given, never from the current directory.
TEST(ReadDescriptorTest, NamedFolderAndLocaleSeparator) {
  test::ScratchDir dir;
  test::ScratchDir elsewhere;
  test::WriteBytes(dir / "abc.info", Record("", "1.2", "2005-03-01 14:25"));
  // A decoy with the same name: version 9.9 would show that the current directory was read.
  test::WriteBytes(elsewhere / "abc.info", Record("", "9.9", "2009-09-09 09:09"));
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  // Copied into a string because the next setlocale call may overwrite the text behind the
  // returned pointer.
  const std::string oldLocale = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  std::string version, date;
  const int result = ReadDescriptor(dir.path(), "abc.dll", version, date);
  // Locale and current directory belong to the whole process, so both go back before the results
  // are checked.
  std::setlocale(LC_ALL, oldLocale.c_str());
  std::filesystem::current_path(previous);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(version, "1.2");
  EXPECT_EQ(date, "2005/03/01  14:25");
}

TEST(LoadDescriptorRecordTest, ErrorsLeaveTheCall) {
  test::ScratchDir dir;
  // 100 bytes are less than one record, so the file opens but the read runs out.
  test::WriteBytes(dir / "short.info", std::string(100, '\0'));
  EXPECT_THROW(LoadDescriptorRecord(dir / "missing.info"), EInOutError);
  try {
    LoadDescriptorRecord(dir / "short.info");
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Read beyond end of file");
  }
  // A folder exists but cannot be read as a file; it must raise the same error type as a missing
  // file.
  EXPECT_THROW(LoadDescriptorRecord(dir.path()), EInOutError);
}

}  // namespace
}  // namespace morvane
