#include "UpdateList.h"

#include <gtest/gtest.h>

#include <set>

#include "CatalogueErrors.h"
#include "CatalogueNames.h"
#include "CatalogueTestSupport.h"
#include "Cp1250.h"
#include "UpdateIndex.h"
#include "uGetDLLInfo.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

constexpr LocaleSeparators kDash{'-', ':'};
const char* const kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// The update source as a folder: a fetch copies the named file into the
// working folder; the probe is the real one.
class FolderSource : public UpdateListSource {
 public:
  FolderSource(fs::path served, fs::path work) : served_(std::move(served)), work_(std::move(work)) {}

  int FetchFile(const std::string& name) override {
    fetched.push_back(name);
    if (claimComplete) return 0;
    std::error_code ec;
    fs::copy_file(served_ / LocalPath(name), work_ / LocalPath(name), fs::copy_options::overwrite_existing,
                  ec);
    return ec ? -1 : 0;
  }
  void FetchFiles(std::span<const std::string> names) override {
    for (const std::string& name : names) FetchFile(name);
  }
  void ProbeLocalFile(const fs::path& file, std::string& versionText, std::string& dateText) override {
    probed.push_back(file);
    GetLocalFileInfo(file, versionText, dateText, kDash);
  }
  bool Pump() override { return ++pumps != stopAtPump; }

  bool claimComplete = false;  // report success without copying
  int stopAtPump = -1;         // the pump that asks the pass to stop
  std::vector<std::string> fetched;
  std::vector<fs::path> probed;
  int pumps = 0;

 private:
  fs::path served_, work_;
};

// A Wine-style prefix with TaRoN's folder, a working folder and the files
// the source serves.
class UpdateListTest : public ::testing::Test {
 protected:
  UpdateListTest() {
    fs::create_directories(program);
    fs::create_directories(work);
    fs::create_directories(served);
    place = {work, program.string() + "/", "MorvaneUpd2Txt.html", kDash};
  }

  // An installed copy of a fixture, last written at a local time.
  void Install(std::string_view cp1250Name, std::string_view fixture, int day, int hour, int minute) {
    const fs::path file = program / LocalPath(cp1250Name);
    fs::copy_file(test::FixturePath(fixture), file);
    test::SetModificationTime(file, test::LocalInstant(2005, 3, day, hour, minute, 30));
  }
  void Serve(std::string_view cp1250Name, std::string_view bytes) {
    test::WriteBytes(served / LocalPath(cp1250Name), bytes);
  }
  void ServeDescriptor(std::string_view stem, std::string_view version, std::string_view date) {
    Serve(std::string(stem) + ".info", test::DescriptorBytes("", version, date));
  }

  std::vector<UpdateListRow> Build(const std::vector<std::string>& entries, bool* listsInfo = nullptr) {
    std::vector<UpdateListRow> rows(entries.size());
    std::vector<bool> filled(entries.size());
    const bool listed = BuildUpdateList(place, entries, source, [&](std::size_t i, const UpdateListRow& row) {
      EXPECT_FALSE(filled.at(i)) << i;
      filled.at(i) = true;
      rows.at(i) = row;
    });
    if (listsInfo) *listsInfo = listed;
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_TRUE(filled[i]) << entries[i];
    return rows;
  }

  test::ScopedTimeZone zone_{kZone};
  test::ScratchDir root;
  fs::path program = root / "wine/drive_c/Program Files/Morvane/TaRoN";
  fs::path work = root / "work";
  fs::path served = root / "served";
  UpdateListPlace place;
  FolderSource source{served, work};
};

TEST(RowTextTest, VersionAndDateWithPlaceholder) {
  EXPECT_EQ(RowText("1.0", "2005-03-01  14:25"), "Wer.:1.0; Data: 2005-03-01  14:25");
  EXPECT_EQ(RowText("", ""), "Wer.:; Data: ");
  EXPECT_EQ(PlaceholderRowText(), "Wer.:----------; Data: ----------");
}

TEST(VersionTextTest, OrdinalByteComparison) {
  const struct {
    const char* a;
    const char* b;
    bool greater;
  } cases[] = {{"1.2.3.5", "1.2.3.4", true},
               {"1.2.3.4", "1.2.3.4", false},
               {"1.0.0.10", "1.0.0.9", false},
               {"1.0.0.9", "1.0.0.10", true},
               {"1.0", "", true},
               {"", "", false},
               {"1.0.1", "1.0", true},
               {"1.0", "1.0.1", false},
               {"\xB9", "z", true},
               {"2.5.0.100", "2.5.0.17", false}};
  for (const auto& c : cases) EXPECT_EQ(VersionTextIsGreater(c.a, c.b), c.greater) << c.a << " vs " << c.b;
}

TEST_F(UpdateListTest, RowsTicksAndServerDates) {
  const std::string kServerDate = "2005.03.01 14:25";
  const std::string kPolish = "\xBF\xF3\xB3w.dll";  // "żółw.dll" in Windows-1250
  ServeDescriptor("missing", "1.0", kServerDate);
  ServeDescriptor("older", "2.5.0.17", kServerDate);
  ServeDescriptor("higher", "2.5.0.18", kServerDate);
  ServeDescriptor("lower", "2.5.0.100", kServerDate);
  ServeDescriptor("equal", "2.5.0.17", kServerDate);
  ServeDescriptor("plain", "1.0", kServerDate);
  ServeDescriptor("plainempty", "", kServerDate);
  ServeDescriptor("\xBF\xF3\xB3w", "2.5.0.17", "2005.03.01 14:25 and more");
  Serve("info", test::DescriptorBytes("", "7", "2005-03-01"));
  Install("older.dll", "polish64.dll", 1, 10, 0);
  Install("higher.dll", "polish64.dll", 2, 0, 0);
  Install("lower.dll", "polish32.dll", 2, 0, 0);
  Install("equal.dll", "polish64.dll", 1, 14, 25);
  Install("plain.dll", "noversion.dll", 1, 14, 25);
  Install("plainempty.dll", "noversion.dll", 3, 9, 5);
  Install(kPolish, "polish64.exe", 1, 14, 24);

  const std::vector<std::string> entries = {
      "missing.dll", "older.dll",      "higher.dll", "lower.dll", "equal.dll",
      "plain.dll",   "plainempty.dll", kPolish,      "",          "MorvaneUpd2Txt.html"};
  bool listsInfo = false;
  const auto rows = Build(entries, &listsInfo);
  EXPECT_TRUE(listsInfo);

  const std::string server = "; Data: 2005-03-01  14:25";
  const std::string none = PlaceholderRowText();
  const struct {
    std::string serverText, localText;
    bool tick;
  } expected[] = {
      {"Wer.:1.0" + server, none, true},
      {"Wer.:2.5.0.17" + server, "Wer.:2.5.0.17; Data: 2005-03-01 10:00", true},
      {"Wer.:2.5.0.18" + server, "Wer.:2.5.0.17; Data: 2005-03-02 00:00", true},
      {"Wer.:2.5.0.100" + server, "Wer.:2.5.0.17; Data: 2005-03-02 00:00", false},
      {"Wer.:2.5.0.17" + server, "Wer.:2.5.0.17; Data: 2005-03-01 14:25", false},
      {"Wer.:1.0" + server, "Wer.:; Data: 2005-03-01 14:25", true},
      {"Wer.:" + server, "Wer.:; Data: 2005-03-03 09:05", false},
      // Older by a minute; characters past the sixteenth are not read.
      {"Wer.:2.5.0.17" + server, "Wer.:2.5.0.17; Data: 2005-03-01 14:24", true},
      // The empty entry: descriptor "info", and the folder itself is no file.
      {"Wer.:7; Data: 2005-03-01 ", none, true},
      // The information page has no descriptor and nothing installed.
      {none, none, true},
  };
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(Cp1250ToUtf8(entries[i]));
    EXPECT_EQ(rows[i].serverText, expected[i].serverText);
    EXPECT_EQ(rows[i].localText, expected[i].localText);
    EXPECT_EQ(rows[i].tick, expected[i].tick);
  }
  const TDateTime serverDate = EncodeDateTime({2005, 3, 1, 14, 25, 0, 0});
  EXPECT_EQ(rows[0].serverDate, serverDate);
  EXPECT_EQ(rows[8].serverDate, EncodeDateTime({2005, 3, 1, 0, 0, 0, 0}));
  EXPECT_FALSE(rows[9].serverDate);

  // Each descriptor fetched once, none for the information page; the pass
  // pumps before every row.
  EXPECT_EQ(source.fetched,
            (std::vector<std::string>{"missing.info", "older.info", "higher.info", "lower.info", "equal.info",
                                      "plain.info", "plainempty.info", "\xBF\xF3\xB3w.info", "info"}));
  EXPECT_GE(source.pumps, static_cast<int>(entries.size()));
}

// A bad descriptor spoils its own row only: the rows after it are filled and
// an installed file without a usable server side is not ticked.
TEST_F(UpdateListTest, UnreadableDescriptorsShowThePlaceholder) {
  ServeDescriptor("baddate", "2.5.0.99", "20xx-07-15 12:34");
  ServeDescriptor("polishdate", "2.5.0.99", "2005-07-15 1\xBF:34");
  Serve("short.info", std::string(767, '\x05'));
  ServeDescriptor("after", "2.5.0.99", "2005-07-15 12:34");
  ServeDescriptor("gone", "1.0", "2005-07-15 12:34");
  for (const char* name : {"nodesc.dll", "baddate.dll", "polishdate.dll", "short.dll", "after.dll"}) {
    Install(name, "polish64.dll", 1, 10, 0);
  }
  const auto rows =
      Build({"nodesc.dll", "baddate.dll", "polishdate.dll", "short.dll", "gone.dll", "after.dll"});
  const std::string none = PlaceholderRowText();
  const std::string local = "Wer.:2.5.0.17; Data: 2005-03-01 10:00";
  for (std::size_t i : {0u, 1u, 2u, 3u}) {
    EXPECT_EQ(rows[i].serverText, none) << i;
    EXPECT_EQ(rows[i].localText, local) << i;
    EXPECT_FALSE(rows[i].tick) << i;
    EXPECT_FALSE(rows[i].serverDate) << i;
  }
  // Not installed: still ticked, whatever the server side.
  EXPECT_TRUE(rows[4].tick);
  EXPECT_EQ(rows[5].serverText, "Wer.:2.5.0.99; Data: 2005-07-15  12:34");
  EXPECT_EQ(rows[5].localText, local);
  EXPECT_TRUE(rows[5].tick);
}

// The decision on its own still reports why it cannot decide, in UTF-8.
TEST_F(UpdateListTest, NeedsUpdateRaisesReadableErrors) {
  ServeDescriptor("polishdate", "1", "2005-07-15 1\xBF:34");
  ServeDescriptor("good", "2.5.0.17", "2005-03-01 14:25");
  source.FetchFiles(std::vector<std::string>{"polishdate.info", "good.info"});
  Install("polishdate.dll", "polish64.dll", 1, 10, 0);
  Install("good.dll", "polish64.dll", 1, 14, 26);
  Install("nodesc.dll", "polish64.dll", 1, 10, 0);

  EXPECT_FALSE(NeedsUpdate(place, "good.dll", source));
  EXPECT_THROW(NeedsUpdate(place, "nodesc.dll", source), EInOutError);
  try {
    NeedsUpdate(place, "polishdate.dll", source);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'2005-07-15  1ż:34' is not a valid date and time");
  }
}

// Entries that name other folders get a row and nothing else: no download,
// no probe, no tick, even where the file they point at exists.
TEST_F(UpdateListTest, HostileEntriesTouchNothing) {
  Serve("a\\b.info", test::DescriptorBytes("", "9", "2005-03-01 14:25"));
  Serve(".info", test::DescriptorBytes("", "9", "2005-03-01 14:25"));
  Install("a\\b.dll", "polish64.dll", 1, 10, 0);
  fs::copy_file(test::FixturePath("polish64.dll"), program.parent_path() / "x.dll");
  ServeDescriptor("ok", "1", "2005-03-01 14:25");

  // Too long to be a file once on disk (the descriptor name, or the UTF-8
  // form of Polish letters), or holding bytes without a character.
  const std::string longStem = std::string(252, 'n') + ".d";
  const std::string longPolish = std::string(128, '\xB3') + ".dll";
  Serve("a\x81.info", test::DescriptorBytes("", "9", "2005-03-01 14:25"));
  const std::vector<std::string> entries = {"/tmp/x.dll", "../x.dll",  "a\\b.dll", "c:x.dll",
                                            "..",         longStem,    longPolish, std::string(300, 'x'),
                                            "a\x81.dll",  "a\x98.dll", "ok.dll"};
  const auto rows = Build(entries);
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    EXPECT_EQ(rows[i].serverText, PlaceholderRowText()) << entries[i];
    EXPECT_EQ(rows[i].localText, PlaceholderRowText()) << entries[i];
    EXPECT_FALSE(rows[i].tick) << entries[i];
    EXPECT_FALSE(rows[i].serverDate) << entries[i];
  }
  EXPECT_TRUE(rows.back().tick);
  EXPECT_EQ(source.fetched, std::vector<std::string>{"ok.info"});
  EXPECT_TRUE(source.probed.empty());
}

// Wine opens an installed file whatever the letter case of the entry, so
// the row probes it under its installed spelling.
TEST_F(UpdateListTest, InstalledFilesAreProbedInAnyLetterCase) {
  ServeDescriptor("grafika", "2.5.0.17", "2005-03-01 14:25");
  ServeDescriptor("\xBF\xF3\xB3w", "2.5.0.17", "2005-03-01 14:25");
  Install("Grafika.DLL", "polish64.dll", 1, 14, 25);
  Install("\xAF\xD3\xA3W.DLL", "polish64.dll", 1, 14, 25);  // "ŻÓŁW.DLL"
  const auto rows = Build({"grafika.dll", "\xBF\xF3\xB3w.dll"});
  for (const auto& row : rows) {
    EXPECT_EQ(row.localText, "Wer.:2.5.0.17; Data: 2005-03-01 14:25");
    EXPECT_FALSE(row.tick);
  }
  EXPECT_EQ(source.probed, (std::vector<fs::path>{program / "Grafika.DLL", program / "ŻÓŁW.DLL"}));
  EXPECT_EQ(*InstalledFile(place, "GRAFIKA.dll"), program / "Grafika.DLL");
  EXPECT_EQ(*InstalledFile(place, "nowy.dll"), program / "nowy.dll");
}

TEST_F(UpdateListTest, DuplicatesShareOneDownloadAndInstallationUnknownTicksAll) {
  ServeDescriptor("a", "1", "2005-03-01 14:25");
  Install("a.dll", "polish64.dll", 2, 10, 0);
  place.programDir.clear();
  const auto rows = Build({"a.dll", "a.exe", "a.dll"});
  EXPECT_EQ(source.fetched, std::vector<std::string>{"a.info"});
  for (const auto& row : rows) {
    EXPECT_EQ(row.serverText, "Wer.:1; Data: 2005-03-01  14:25");
    EXPECT_EQ(row.localText, PlaceholderRowText());
    EXPECT_TRUE(row.tick);
  }
  EXPECT_TRUE(source.probed.empty());
}

TEST_F(UpdateListTest, EmptyIndexOnlyAppliesThePageRule) {
  bool listsInfo = true;
  EXPECT_TRUE(Build({}, &listsInfo).empty());
  EXPECT_FALSE(listsInfo);
  EXPECT_TRUE(source.fetched.empty());
}

TEST_F(UpdateListTest, APumpThatAsksToStopEndsThePass) {
  source.stopAtPump = 2;
  const std::vector<std::string> entries = {"a.dll", "b.dll", "c.dll"};
  std::vector<std::size_t> filled;
  BuildUpdateList(place, entries, source, [&](std::size_t i, const UpdateListRow&) { filled.push_back(i); });
  EXPECT_EQ(filled, std::vector<std::size_t>{0});
}

TEST_F(UpdateListTest, GetUpdateInfoReadsTheFetchedIndex) {
  std::vector<std::string> entries = {"earlier"};
  EXPECT_EQ(GetUpdateInfo(place, source, entries), -1);  // nothing served
  EXPECT_EQ(entries, std::vector<std::string>{"earlier"});

  Serve("MorvaneUpd.info", "a.dll\r\n\r\n b.dll\rMorvaneUpd2Txt.html\r\n");
  EXPECT_EQ(GetUpdateInfo(place, source, entries), 0);
  EXPECT_EQ(entries, (std::vector<std::string>{"a.dll", "", " b.dll", "MorvaneUpd2Txt.html"}));
  EXPECT_TRUE(ListsInfoPage(entries, "MorvaneUpd2Txt.html"));
  EXPECT_FALSE(ListsInfoPage(entries, "morvaneupd2txt.html"));

  // Fetched, yet not a readable file.
  fs::remove(work / "MorvaneUpd.info");
  fs::create_directory(work / "MorvaneUpd.info");
  source.claimComplete = true;
  EXPECT_THROW(GetUpdateInfo(place, source, entries), EFOpenError);
}

TEST_F(UpdateListTest, GetUpdateInfoRefusesAnIndexLongerThanItsCap) {
  std::string index;
  for (std::size_t i = 0; i < kMaxIndexEntries; ++i) index += "f.dll\r\n";
  Serve("MorvaneUpd.info", index);
  std::vector<std::string> entries;
  EXPECT_EQ(GetUpdateInfo(place, source, entries), 0);
  EXPECT_EQ(entries.size(), kMaxIndexEntries);

  entries = {"earlier"};
  Serve("MorvaneUpd.info", index + "\r\n");
  EXPECT_EQ(GetUpdateInfo(place, source, entries), -1);
  EXPECT_EQ(entries, std::vector<std::string>{"earlier"});
}

}  // namespace
}  // namespace morvane
