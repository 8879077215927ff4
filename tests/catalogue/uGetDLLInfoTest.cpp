#include "uGetDLLInfo.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "CatalogueTestSupport.h"
#include "Cp1250.h"
#include "DateTime.h"
#include "PeVersionResource.h"

namespace morvane {
namespace {

constexpr LocaleSeparators kDash{'-', ':'};
const char* const kOld = "old";

struct ProbeCase {
  const char* file;
  bool found;
  // UTF-8 here, Windows-1250 in the record; nullptr: not found, keeps kOld.
  const char* productName;
  const char* fileVersion;
  const char* legalCopyright;
  const char* companyName;
};

const ProbeCase kPolish[] = {
    {"polish64.dll", true, "TaRoN – zażółć gęślą jaźń", "2.5.0.17", "© 2005 Morvane, Łódź",
     "Morvane Sp. z o.o."},
    {"polish32.dll", true, "TaRoN – zażółć gęślą jaźń", "2.5.0.17", "© 2005 Morvane, Łódź",
     "Morvane Sp. z o.o."},
    {"polish64.exe", true, "TaRoN – zażółć gęślą jaźń", "2.5.0.17", "© 2005 Morvane, Łódź",
     "Morvane Sp. z o.o."},
    {"polish32.exe", true, "TaRoN – zażółć gęślą jaźń", "2.5.0.17", "© 2005 Morvane, Łódź",
     "Morvane Sp. z o.o."},
};

const ProbeCase kOthers[] = {
    // First translation 0409/04B0, table filed under 040904E4.
    {"wrongkey.dll", false, nullptr, nullptr, nullptr, nullptr},
    // Translations 0415/04E2 then 0409/04B0; only the first counts.
    {"multi.dll", true, "TaRoN", "3.1.0.0", nullptr, nullptr},
    {"noversion.dll", false, nullptr, nullptr, nullptr, nullptr},
    {"plain.txt", false, nullptr, nullptr, nullptr, nullptr},
    {"truncated.dll", false, nullptr, nullptr, nullptr, nullptr},
    {"looped.dll", false, nullptr, nullptr, nullptr, nullptr},
    {"badblock.dll", false, nullptr, nullptr, nullptr, nullptr},
};

std::string Expected(const char* utf8) {
  return utf8 ? Utf8ToCp1250(utf8) : kOld;
}

void ExpectRecord(const RecFileVerTypeInfoRec& rec, const ProbeCase& c) {
  EXPECT_EQ(rec.ProductName, Expected(c.productName));
  EXPECT_EQ(rec.FileVersion, Expected(c.fileVersion));
  EXPECT_EQ(rec.LegalCopyright, Expected(c.legalCopyright));
  EXPECT_EQ(rec.CompanyName, Expected(c.companyName));
}

class ReadVersionInfoTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ReadVersionInfoTest, FromFile) {
  const ProbeCase& c = GetParam();
  RecFileVerTypeInfoRec rec{kOld, kOld, kOld, kOld};
  EXPECT_EQ(ReadVersionInfo(test::FixturePath(c.file), rec), c.found);
  ExpectRecord(rec, c);
}

TEST_P(ReadVersionInfoTest, FromMemoryAgreesWithFile) {
  const ProbeCase& c = GetParam();
  const auto image = test::ReadBytes(test::FixturePath(c.file));
  ASSERT_FALSE(image.empty());
  RecFileVerTypeInfoRec rec{kOld, kOld, kOld, kOld};
  EXPECT_EQ(ReadVersionInfoFromImage(image, rec), c.found);
  ExpectRecord(rec, c);
}

INSTANTIATE_TEST_SUITE_P(Polish, ReadVersionInfoTest, ::testing::ValuesIn(kPolish));
INSTANTIATE_TEST_SUITE_P(Others, ReadVersionInfoTest, ::testing::ValuesIn(kOthers));

TEST(ReadVersionInfoTest, MissingFileFolderAndFifoHaveNoVersion) {
  test::ScratchDir dir;
  RecFileVerTypeInfoRec rec;
  EXPECT_FALSE(ReadVersionInfo(dir / "missing.dll", rec));
  EXPECT_FALSE(ReadVersionInfo(dir.path(), rec));
  test::WriteBytes(dir / "empty.dll", "");
  EXPECT_FALSE(ReadVersionInfo(dir / "empty.dll", rec));
  // A FIFO with no writer must not block the probe.
  ASSERT_EQ(::mkfifo((dir / "fifo.dll").c_str(), 0600), 0);
  EXPECT_FALSE(ReadVersionInfo(dir / "fifo.dll", rec));
}

// Every prefix of a good image is a damaged image and none may crash. A
// prefix reads exactly when it still holds the whole version block: the
// reader takes only what it needs, so the padding after the block may go.
TEST(ReadVersionInfoTest, EveryTruncationFailsCleanly) {
  const auto image = test::ReadBytes(test::FixturePath("polish32.dll"));
  const auto block = VersionResourceOfImage(image);
  ASSERT_TRUE(block);
  const auto at = std::search(image.begin(), image.end(), block->begin(), block->end());
  ASSERT_NE(at, image.end());
  const auto blockEnd = static_cast<std::size_t>(at - image.begin()) + block->size();
  ASSERT_LT(blockEnd, image.size());
  for (std::size_t n = 0; n <= image.size(); ++n) {
    RecFileVerTypeInfoRec rec;
    EXPECT_EQ(ReadVersionInfoFromImage(std::span(image).first(n), rec), n >= blockEnd) << n;
  }
}

// Little builder of VS_VERSIONINFO nodes for cases no resource compiler makes.
struct Node {
  std::u16string key;
  std::vector<std::uint8_t> value;
  bool text = false;
  std::vector<Node> children;
  int valueLengthOverride = -1;
};

void Pad4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4) out.push_back(0);
}

void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::size_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Emit(const Node& n, std::vector<std::uint8_t>& out) {
  Pad4(out);
  const std::size_t start = out.size();
  out.resize(start + 6);
  const std::size_t valueLength = n.text ? n.value.size() / 2 : n.value.size();
  Put16(out, start + 2, n.valueLengthOverride >= 0 ? std::size_t(n.valueLengthOverride) : valueLength);
  Put16(out, start + 4, n.text ? 1 : 0);
  for (char16_t c : n.key + u'\0') out.insert(out.end(), {std::uint8_t(c), std::uint8_t(c >> 8)});
  Pad4(out);
  out.insert(out.end(), n.value.begin(), n.value.end());
  for (const Node& child : n.children) Emit(child, out);
  Put16(out, start, out.size() - start);
}

std::vector<std::uint8_t> Build(const Node& root) {
  std::vector<std::uint8_t> out;
  Emit(root, out);
  return out;
}

std::vector<std::uint8_t> Utf16Value(std::u16string_view s) {
  std::vector<std::uint8_t> v;
  for (char16_t c : std::u16string(s) + u'\0') v.insert(v.end(), {std::uint8_t(c), std::uint8_t(c >> 8)});
  return v;
}

Node Text(std::u16string key, std::u16string_view value) {
  return {std::move(key), Utf16Value(value), true, {}};
}

Node Translation(std::vector<std::uint8_t> bytes) {
  return {u"VarFileInfo", {}, false, {{u"Translation", std::move(bytes), false, {}}}};
}

Node Root(std::vector<Node> tables, Node translation) {
  return {u"VS_VERSION_INFO",
          std::vector<std::uint8_t>(52, 0),
          false,
          {{u"StringFileInfo", {}, false, std::move(tables)}, std::move(translation)}};
}

const std::vector<std::uint8_t> kPolishTranslation = {0x15, 0x04, 0xE2, 0x04};

TEST(VerQueryValueTest, KeysIgnoreCaseAndExtraBackslashes) {
  const auto info = Build(
      Root({{u"041504e2", {}, false, {Text(u"fileversion", u"1.2")}}}, Translation(kPolishTranslation)));
  EXPECT_EQ(FirstTranslation(info), 0x04E20415u);
  for (const char* key :
       {"\\StringFileInfo\\041504E2\\FileVersion", "\\\\stringfileinfo\\041504e2\\FILEVERSION\\",
        "StringFileInfo\\041504E2\\FileVersion"}) {
    EXPECT_EQ(QueryStringValue(info, key), "1.2") << key;
  }
  EXPECT_FALSE(QueryStringValue(info, "\\StringFileInfo\\041504E2\\FileVersio"));
  EXPECT_FALSE(QueryStringValue(info, "\\StringFileInfo\\041504E2\\FileVersionX"));
  const auto root = VerQueryValue(info, "\\");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->bytes.size(), 52u);
}

TEST(VerQueryValueTest, DamagedOrUnusualBlocks) {
  // A translation value too short to hold one entry.
  EXPECT_FALSE(FirstTranslation(Build(Root({}, Translation({0x15, 0x04})))));
  // An empty value is found and is empty.
  Node empty{u"041504E2", {}, false, {{u"FileVersion", {}, true, {}}}};
  EXPECT_EQ(QueryStringValue(Build(Root({empty}, Translation(kPolishTranslation))),
                             "\\StringFileInfo\\041504E2\\FileVersion"),
            "");
  // A value that claims more characters than its block holds is cut at the block.
  Node longValue = Text(u"FileVersion", u"1.0");
  longValue.valueLengthOverride = 0x7FFF;
  Node table{u"041504E2", {}, false, {longValue, Text(u"ProductName", u"P")}};
  const auto info = Build(Root({table}, Translation(kPolishTranslation)));
  const auto value = VerQueryValue(info, "\\StringFileInfo\\041504E2\\FileVersion");
  ASSERT_TRUE(value);
  EXPECT_LE(value->bytes.data() + value->bytes.size(), info.data() + info.size());
  EXPECT_EQ(QueryStringValue(info, "\\StringFileInfo\\041504E2\\FileVersion"), "1.0");
  // Characters without a Windows-1250 code become '?'.
  const auto cjk = Build(
      Root({{u"041504E2", {}, false, {Text(u"ProductName", u"A\u4e2dB")}}}, Translation(kPolishTranslation)));
  EXPECT_EQ(QueryStringValue(cjk, "\\StringFileInfo\\041504E2\\ProductName"), "A?B");
}

TEST(VerQueryValueTest, RejectsSixteenBitLayoutAndGarbage) {
  const std::vector<std::uint8_t> sixteenBit = {0x20, 0x00, 0x00, 0x00, 'V', 'S', '_', 0};
  EXPECT_FALSE(VerQueryValue(sixteenBit, "\\"));
  EXPECT_FALSE(VerQueryValue(std::vector<std::uint8_t>{}, "\\"));
  EXPECT_FALSE(VerQueryValue(std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "\\"));
  // Unterminated key.
  EXPECT_FALSE(VerQueryValue(std::vector<std::uint8_t>{0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 'A', 0}, "\\"));
}

TEST(GetFileVersionInfoTest, GivesTheVersionBlock) {
  const auto info = GetFileVersionInfo(test::FixturePath("polish64.dll"));
  ASSERT_TRUE(info);
  const auto fixed = VerQueryValue(*info, "\\");
  ASSERT_TRUE(fixed);
  ASSERT_EQ(fixed->bytes.size(), 52u);
  EXPECT_EQ(fixed->bytes[0] | fixed->bytes[1] << 8 | fixed->bytes[2] << 16 | fixed->bytes[3] << 24,
            static_cast<int>(0xFEEF04BD));
  EXPECT_EQ(GetFileVersionInfo(test::FixturePath("polish32.exe")),
            VersionResourceOfImage(test::ReadBytes(test::FixturePath("polish32.exe"))));
}

class GetLocalFileInfoTest : public ::testing::Test {
 protected:
  test::ScopedTimeZone zone_{"Europe/Warsaw"};
  test::ScratchDir dir_;

  std::filesystem::path CopyDated(const char* fixture, std::time_t mtime) {
    const auto path = dir_ / fixture;
    std::filesystem::copy_file(test::FixturePath(fixture), path);
    test::SetModificationTime(path, mtime);
    return path;
  }
};

TEST_F(GetLocalFileInfoTest, VersionAndMinuteOfModification) {
  const struct {
    const char* fixture;
    LocaleSeparators seps;
    const char* version;
    const char* date;
  } cases[] = {
      {"polish64.dll", kDash, "2.5.0.17", "2005-03-01 14:25"},
      {"polish32.exe", {'.', ':'}, "2.5.0.17", "2005.03.01 14:25"},
      {"plain.txt", kDash, "", "2005-03-01 14:25"},
      {"wrongkey.dll", kDash, "", "2005-03-01 14:25"},
      {"looped.dll", kDash, "", "2005-03-01 14:25"},
  };
  for (const auto& c : cases) {
    const auto path = CopyDated(c.fixture, test::LocalInstant(2005, 3, 1, 14, 25, 59));
    std::string version = "stale", date = "stale";
    GetLocalFileInfo(path, version, date, c.seps);
    EXPECT_EQ(version, c.version) << c.fixture;
    EXPECT_EQ(date, c.date) << c.fixture;
  }
}

// A summer date shows summer time and reads back to the same instant.
TEST_F(GetLocalFileInfoTest, DaylightSavingDateReadsBack) {
  for (const std::time_t mtime :
       {test::LocalInstant(2005, 7, 1, 14, 25, 0), test::LocalInstant(2005, 12, 1, 14, 25, 0)}) {
    std::filesystem::remove(dir_ / "polish64.dll");
    const auto path = CopyDated("polish64.dll", mtime);
    std::string version, date;
    GetLocalFileInfo(path, version, date, kDash);
    EXPECT_EQ(date.substr(10), " 14:25");
    EXPECT_EQ(LocalDateTimeToUnix(ReadDateText(date, kDash)), mtime) << date;
    EXPECT_EQ(FormatDateText(ReadDateText(date, kDash), kDash), date);
  }
}

TEST_F(GetLocalFileInfoTest, MissingFileOrFolderKeepsDate) {
  for (const auto& path : {dir_ / "missing.dll", dir_.path()}) {
    std::string version = "1.0", date = "2001-01-01 00:00";
    GetLocalFileInfo(path, version, date, kDash);
    EXPECT_EQ(version, "");
    EXPECT_EQ(date, "2001-01-01 00:00");
  }
}

}  // namespace
}  // namespace morvane
