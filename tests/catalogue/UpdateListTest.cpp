#include "UpdateList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "CatalogueErrors.h"
#include "CatalogueNames.h"
#include "CatalogueTestSupport.h"
#include "Cp1250.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

constexpr LocaleSeparators kDash{'-', ':'};
const char* const kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// The server side of descriptor bytes, as the job reads what it fetched.
std::optional<TServerSide> Server(std::string_view bytes) {
  return ReadServerSide(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), kDash);
}
std::optional<TServerSide> Descriptor(std::string_view version, std::string_view date) {
  return Server(test::DescriptorBytes("", version, date));
}

// A Wine-style prefix with TaRoN's folder.
class UpdateListTest : public ::testing::Test {
 protected:
  UpdateListTest() {
    fs::create_directories(program);
    place = {root / "work", program.string() + "/", "MorvaneUpd2Txt.html", kDash};
  }

  // An installed copy of a fixture, last written at a local time.
  void Install(std::string_view cp1250Name, std::string_view fixture, int day, int hour, int minute) {
    const fs::path file = program / LocalPath(cp1250Name);
    fs::copy_file(test::FixturePath(fixture), file);
    test::SetModificationTime(file, test::LocalInstant(2005, 3, day, hour, minute, 30));
  }

  // One row as the job judges it: the entry's descriptor bytes (none: not
  // fetched) and its installed file as probed.
  UpdateListRow Judge(std::string_view entry, const std::optional<std::string>& descriptor) {
    return JudgeRow(place, entry, descriptor ? Server(*descriptor) : std::nullopt,
                    ProbeInstalled(place, entry));
  }

  test::ScopedTimeZone zone_{kZone};
  test::ScratchDir root;
  fs::path program = root / "wine/drive_c/Program Files/Morvane/TaRoN";
  UpdateListPlace place;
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
  const auto descriptor = [&](std::string_view version) {
    return test::DescriptorBytes("", version, kServerDate);
  };
  Install("older.dll", "polish64.dll", 1, 10, 0);
  Install("higher.dll", "polish64.dll", 2, 0, 0);
  Install("lower.dll", "polish32.dll", 2, 0, 0);
  Install("equal.dll", "polish64.dll", 1, 14, 25);
  Install("plain.dll", "noversion.dll", 1, 14, 25);
  Install("plainempty.dll", "noversion.dll", 3, 9, 5);
  Install(kPolish, "polish64.exe", 1, 14, 24);

  const std::string server = "; Data: 2005-03-01  14:25";
  const std::string none = PlaceholderRowText();
  const struct {
    std::string entry;
    std::optional<std::string> descriptor;
    std::string serverText, localText;
    bool tick;
  } cases[] = {
      {"missing.dll", descriptor("1.0"), "Wer.:1.0" + server, none, true},
      {"older.dll", descriptor("2.5.0.17"), "Wer.:2.5.0.17" + server, "Wer.:2.5.0.17; Data: 2005-03-01 10:00",
       true},
      {"higher.dll", descriptor("2.5.0.18"), "Wer.:2.5.0.18" + server,
       "Wer.:2.5.0.17; Data: 2005-03-02 00:00", true},
      {"lower.dll", descriptor("2.5.0.100"), "Wer.:2.5.0.100" + server,
       "Wer.:2.5.0.17; Data: 2005-03-02 00:00", false},
      {"equal.dll", descriptor("2.5.0.17"), "Wer.:2.5.0.17" + server, "Wer.:2.5.0.17; Data: 2005-03-01 14:25",
       false},
      {"plain.dll", descriptor("1.0"), "Wer.:1.0" + server, "Wer.:; Data: 2005-03-01 14:25", true},
      {"plainempty.dll", descriptor(""), "Wer.:" + server, "Wer.:; Data: 2005-03-03 09:05", false},
      // Older by a minute; characters past the sixteenth are not read.
      {kPolish, test::DescriptorBytes("", "2.5.0.17", "2005.03.01 14:25 and more"), "Wer.:2.5.0.17" + server,
       "Wer.:2.5.0.17; Data: 2005-03-01 14:24", true},
      // The empty entry: descriptor "info", and the folder itself is no file.
      {"", test::DescriptorBytes("", "7", "2005-03-01"), "Wer.:7; Data: 2005-03-01 ", none, true},
      // The information page has no descriptor and nothing installed.
      {"MorvaneUpd2Txt.html", std::nullopt, none, none, true},
  };
  std::vector<std::string> entries;
  for (const auto& c : cases) {
    SCOPED_TRACE(Cp1250ToUtf8(c.entry));
    entries.push_back(c.entry);
    const UpdateListRow row = Judge(c.entry, c.descriptor);
    EXPECT_EQ(row.serverText, c.serverText);
    EXPECT_EQ(row.localText, c.localText);
    EXPECT_EQ(row.tick, c.tick);
    // The decision on its own agrees with the tick wherever a server side
    // was read.
    if (c.descriptor) {
      EXPECT_EQ(IsOutdated(place, *Server(*c.descriptor), ProbeInstalled(place, c.entry)), c.tick);
    }
  }
  EXPECT_EQ(Judge("missing.dll", descriptor("1.0")).serverDate, EncodeDateTime({2005, 3, 1, 14, 25, 0, 0}));
  EXPECT_EQ(Judge("", cases[8].descriptor).serverDate, EncodeDateTime({2005, 3, 1, 0, 0, 0, 0}));
  EXPECT_FALSE(Judge("MorvaneUpd2Txt.html", std::nullopt).serverDate);

  // The probe gives the installed file's date as a value too, and nothing
  // for a file that is not there.
  const TLocalSide older = ProbeInstalled(place, "older.dll");
  EXPECT_TRUE(older.present);
  EXPECT_EQ(older.date, EncodeDateTime({2005, 3, 1, 10, 0, 30, 0}));
  const TLocalSide missing = ProbeInstalled(place, "missing.dll");
  EXPECT_FALSE(missing.present);
  EXPECT_EQ(missing.versionText + missing.dateText, "");
  EXPECT_FALSE(missing.date);

  // Each descriptor fetched once, none for the information page.
  EXPECT_TRUE(ListsInfoPage(entries, place.infoPageName));
  EXPECT_EQ(DescriptorsToFetch(entries, place.infoPageName),
            (std::vector<std::string>{"missing.info", "older.info", "higher.info", "lower.info", "equal.info",
                                      "plain.info", "plainempty.info", "\xBF\xF3\xB3w.info", "info"}));
}

// A bad descriptor spoils its own row only: an installed file without a
// usable server side is not ticked, one that is not installed still is.
TEST_F(UpdateListTest, UnreadableDescriptorsShowThePlaceholder) {
  const std::string badDate = test::DescriptorBytes("", "2.5.0.99", "20xx-07-15 12:34");
  const std::string polishDate = test::DescriptorBytes("", "2.5.0.99", "2005-07-15 1\xBF:34");
  const std::string good = test::DescriptorBytes("", "2.5.0.99", "2005-07-15 12:34");
  const std::string shortOne(767, '\x05');
  const std::string none = PlaceholderRowText();
  const std::string local = "Wer.:2.5.0.17; Data: 2005-03-01 10:00";
  const struct {
    const char* entry;
    std::optional<std::string> descriptor;
    bool installed;
    std::string serverText, localText;
    bool tick;
  } cases[] = {
      {"nodesc.dll", std::nullopt, true, none, local, false},
      {"empty.dll", "", true, none, local, false},
      {"baddate.dll", badDate, true, none, local, false},
      {"polishdate.dll", polishDate, true, none, local, false},
      {"short.dll", shortOne, true, none, local, false},
      {"gone.dll", good, false, "Wer.:2.5.0.99; Data: 2005-07-15  12:34", none, true},
      {"gonenodesc.dll", std::nullopt, false, none, none, true},
      {"gonebaddate.dll", badDate, false, none, none, true},
      {"after.dll", good, true, "Wer.:2.5.0.99; Data: 2005-07-15  12:34", local, true},
  };
  for (const auto& c : cases) {
    if (c.installed) Install(c.entry, "polish64.dll", 1, 10, 0);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const UpdateListRow row = Judge(c.entry, c.descriptor);
    EXPECT_EQ(row.serverText, c.serverText);
    EXPECT_EQ(row.localText, c.localText);
    EXPECT_EQ(row.tick, c.tick);
    EXPECT_EQ(row.serverDate.has_value(), c.serverText != none);
  }
}

// The decision on its own still reports why it cannot decide, in UTF-8; a
// descriptor missing or short has no server side to decide with.
TEST_F(UpdateListTest, IsOutdatedRaisesReadableErrors) {
  Install("good.dll", "polish64.dll", 1, 14, 26);
  Install("polishdate.dll", "polish64.dll", 1, 10, 0);

  EXPECT_FALSE(
      IsOutdated(place, *Descriptor("2.5.0.17", "2005-03-01 14:25"), ProbeInstalled(place, "good.dll")));
  EXPECT_FALSE(Server(""));
  EXPECT_FALSE(Server(std::string(767, '\x05')));
  try {
    IsOutdated(place, *Descriptor("1", "2005-07-15 1\xBF:34"), ProbeInstalled(place, "polishdate.dll"));
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'2005-07-15  1ż:34' is not a valid date and time");
  }
  // An installed file whose date was not found.
  EXPECT_THROW(
      IsOutdated(place, *Descriptor("1", "2005-03-01 14:25"), TLocalSide{true, "1", "", std::nullopt}),
      EConvertError);
}

// Entries that name other folders get a row and nothing else: no download,
// no probe, no tick, even where the file they point at exists.
TEST_F(UpdateListTest, HostileEntriesTouchNothing) {
  Install("a\\b.dll", "polish64.dll", 1, 10, 0);
  fs::copy_file(test::FixturePath("polish64.dll"), program.parent_path() / "x.dll");

  // Too long to be a file once on disk (the descriptor name, or the UTF-8
  // form of Polish letters), or holding bytes without a character.
  const std::string longStem = std::string(252, 'n') + ".d";
  const std::string longPolish = std::string(128, '\xB3') + ".dll";
  const std::vector<std::string> hostile = {"/tmp/x.dll", "../x.dll", "a\\b.dll", "c:x.dll",
                                            "..",         longStem,   longPolish, std::string(300, 'x'),
                                            "a\x81.dll",  "a\x98.dll"};
  const auto server = Descriptor("9", "2005-03-01 14:25");
  // Even a server side and an installed file handed in are not shown.
  const TLocalSide forged{true, "1", "2005-03-01 10:00", EncodeDateTime({2005, 3, 1, 10, 0, 0, 0})};
  for (const std::string& entry : hostile) {
    SCOPED_TRACE(entry);
    EXPECT_FALSE(InstalledFile(place, entry));
    EXPECT_FALSE(ProbeInstalled(place, entry).present);
    for (const TLocalSide& local : {ProbeInstalled(place, entry), forged}) {
      const UpdateListRow row = JudgeRow(place, entry, server, local);
      EXPECT_EQ(row.serverText, PlaceholderRowText());
      EXPECT_EQ(row.localText, PlaceholderRowText());
      EXPECT_FALSE(row.tick);
      EXPECT_FALSE(row.serverDate);
    }
  }
  std::vector<std::string> entries = hostile;
  entries.push_back("ok.dll");
  EXPECT_EQ(DescriptorsToFetch(entries, place.infoPageName), std::vector<std::string>{"ok.info"});
  EXPECT_TRUE(Judge("ok.dll", test::DescriptorBytes("", "1", "2005-03-01 14:25")).tick);
}

// Wine opens an installed file whatever the letter case of the entry, so
// the row probes it under its installed spelling.
TEST_F(UpdateListTest, InstalledFilesAreProbedInAnyLetterCase) {
  Install("Grafika.DLL", "polish64.dll", 1, 14, 25);
  Install("\xAF\xD3\xA3W.DLL", "polish64.dll", 1, 14, 25);  // "ŻÓŁW.DLL"
  const auto server = Descriptor("2.5.0.17", "2005-03-01 14:25");
  for (const char* entry : {"grafika.dll", "\xBF\xF3\xB3w.dll"}) {
    SCOPED_TRACE(Cp1250ToUtf8(entry));
    const TLocalSide local = ProbeInstalled(place, entry);
    EXPECT_TRUE(local.present);
    const UpdateListRow row = JudgeRow(place, entry, server, local);
    EXPECT_EQ(row.localText, "Wer.:2.5.0.17; Data: 2005-03-01 14:25");
    EXPECT_FALSE(row.tick);
  }
  EXPECT_EQ(*InstalledFile(place, "grafika.dll"), program / "Grafika.DLL");
  EXPECT_EQ(*InstalledFile(place, "\xBF\xF3\xB3w.dll"), program / "ŻÓŁW.DLL");
  EXPECT_EQ(*InstalledFile(place, "GRAFIKA.dll"), program / "Grafika.DLL");
  EXPECT_EQ(*InstalledFile(place, "nowy.dll"), program / "nowy.dll");
}

TEST_F(UpdateListTest, DuplicatesShareOneDownloadAndInstallationUnknownTicksAll) {
  Install("a.dll", "polish64.dll", 2, 10, 0);
  place.programDir.clear();
  const std::vector<std::string> entries = {"a.dll", "a.exe", "a.dll"};
  EXPECT_EQ(DescriptorsToFetch(entries, place.infoPageName), std::vector<std::string>{"a.info"});
  const auto server = Descriptor("1", "2005-03-01 14:25");
  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry);
    const TLocalSide local = ProbeInstalled(place, entry);
    EXPECT_FALSE(local.present);
    const UpdateListRow row = JudgeRow(place, entry, server, local);
    EXPECT_EQ(row.serverText, "Wer.:1; Data: 2005-03-01  14:25");
    EXPECT_EQ(row.localText, PlaceholderRowText());
    EXPECT_TRUE(row.tick);
    // Nothing installed to compare with.
    EXPECT_TRUE(IsOutdated(place, *server, local));
  }
}

TEST_F(UpdateListTest, EmptyIndexOnlyAppliesThePageRule) {
  EXPECT_TRUE(DescriptorsToFetch({}, place.infoPageName).empty());
  EXPECT_FALSE(ListsInfoPage({}, place.infoPageName));
  // The page's name is compared exactly.
  const std::vector<std::string> entries = {"a.dll", "", " b.dll", "MorvaneUpd2Txt.html"};
  EXPECT_TRUE(ListsInfoPage(entries, "MorvaneUpd2Txt.html"));
  EXPECT_FALSE(ListsInfoPage(entries, "morvaneupd2txt.html"));
  EXPECT_FALSE(ListsInfoPage(entries, "b.dll"));
}

}  // namespace
}  // namespace morvane
