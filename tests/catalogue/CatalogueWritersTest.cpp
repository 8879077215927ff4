// The descriptor and index writers, read back with the catalogue's readers.
#include <gtest/gtest.h>

#include "CatalogueTestSupport.h"
#include "DescriptorWriter.h"
#include "NativePath.h"
#include "UpdateIndex.h"
#include "UpdateIndexWriter.h"

namespace morvane {
namespace {

// Borrows the bytes without copying, so the record must outlive the view. The size is passed along
// because a record may hold zero bytes.
std::string_view AsText(const DescriptorRecordBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(DescriptorWriter, ReadDescriptorGetsTheRecordBack) {
  test::ScratchDir dir;
  const TDateTime date = EncodeDateTime({2005, 3, 1, 14, 25, 59});
  const std::string dateText = DescriptorDateText(date);
  EXPECT_EQ(dateText, "2005-03-01 14:25");  // seconds dropped, never rounded
  const DescriptorRecordBytes record = MakeDescriptorRecord({"za\xBF\xF3\xB3\xE6.dll", "2.5.0.17", dateText});
  // The entry is in Windows-1250 but the file is created under its UTF-8 name, so ReadDescriptor
  // finds it only if it converts the name.
  test::WriteBytes(dir.path() / PathFromUtf8("za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87.info"), AsText(record));

  const auto parsed = ParseDescriptorRecord(record);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->FirstText, "za\xBF\xF3\xB3\xE6.dll");

  // The stored date has dashes; the reader puts in the separator it is given, and ReadDateText
  // must accept the result under the same separators.
  for (const LocaleSeparators seps : {LocaleSeparators{'-', ':'}, LocaleSeparators{'.', ':'}}) {
    std::string version, assembled;
    ASSERT_EQ(ReadDescriptor(dir.path(), "za\xBF\xF3\xB3\xE6.dll", version, assembled, seps), 0);
    EXPECT_EQ(version, "2.5.0.17");
    EXPECT_EQ(assembled, std::string("2005") + seps.date + "03" + seps.date + "01  14:25");
    EXPECT_EQ(ReadDateText(assembled, seps), EncodeDateTime({2005, 3, 1, 14, 25, 0}));
  }
}

// A text's length is kept in one byte, so 255 is the longest that fits; a longer one raises an
// error instead of being cut.
TEST(DescriptorWriter, TextLengthLimits) {
  const std::string longest(255, 'v');
  const auto parsed = ParseDescriptorRecord(MakeDescriptorRecord({"", longest, ""}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->FirstText, "");
  EXPECT_EQ(parsed->VersionText, longest);
  EXPECT_THROW(MakeDescriptorRecord({std::string(256, 'n'), "", ""}), EDescriptorWriteError);
  EXPECT_THROW(MakeDescriptorRecord({"", "", std::string(256, 'd')}), EDescriptorWriteError);
}

// Order, duplicates, leading spaces and empty entries must all survive. Every entry ends in CR LF,
// the last one too, so an empty entry is a bare line end and an empty list is an empty text.
TEST(UpdateIndexWriter, ParseGivesTheEntriesBack) {
  const std::vector<std::string> entries = {"a.dll", " a.dll", "za\xBF\xF3\xB3\xE6.exe",
                                            "",      "no dot", "a.dll"};
  const std::string text = FormatUpdateIndex(entries);
  EXPECT_EQ(text.substr(0, 7), "a.dll\r\n");
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(ParseUpdateIndex(text), entries);

  test::ScratchDir dir;
  test::WriteBytes(dir / kUpdateIndexName, text);
  EXPECT_EQ(LoadUpdateIndex(dir / kUpdateIndexName), entries);
  EXPECT_EQ(FormatUpdateIndex({}), "");
}

TEST(UpdateIndexWriter, RefusesWhatALineCannotHold) {
  // CR, LF or a zero byte inside an entry would not read back as the same entry. One bad entry
  // fails the whole call, even after a good one.
  for (const std::string& bad : {std::string("a\r.dll"), std::string("a\n.dll"), std::string("a\0.dll", 6)})
    EXPECT_THROW(FormatUpdateIndex({"ok.dll", bad}), EIndexWriteError);
}

}  // namespace
}  // namespace morvane
