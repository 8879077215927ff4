// The update job with a front of its own against a real nginx: what each
// step of the start pass tells the front and leaves behind, the information
// page rule, and the installation's rows, stops and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "CatalogueTestSupport.h"
#include "NginxServer.h"
#include "PackageTestSupport.h"
#include "TempDir.h"
#include "UpdateIndex.h"
#include "UpdateRun.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::Collection;
using test::DescriptorBytes;
using test::Package;
using test::ToBytes;

// Writes down what the job asks of it.
class RecordingFront final : public UpdateFront {
 public:
  std::vector<std::string> boxes, waits, events;
  bool taron = false;
  std::function<bool()> stop = [] { return false; };
  // What the user does as the installation comes to a row.
  std::function<void(std::size_t)> onFetch;
  // What the user sees as a row is reported installed.
  std::function<void(std::size_t)> onInstalled;
  const TRunState* state = nullptr;

  void ShowError(const std::string& text) override { boxes.push_back(text); }
  void RunBehindWait(const std::function<void()>& work, const std::string& message) override {
    waits.push_back(message);
    work();
  }
  void Progress(std::int64_t, std::int64_t) override {}
  void FilesProgress(std::size_t, std::size_t) override {}
  void RowsReplaced() override { events.push_back("rows " + std::to_string(state->rows.size())); }
  void RowChanged(std::size_t index) override {
    events.push_back("listed " + std::to_string(index) + (state->rows[index].ticked ? " ticked" : ""));
  }
  void TicksChanged(std::size_t first, std::size_t last) override {
    events.push_back("ticks " + std::to_string(first) + "-" + std::to_string(last));
  }
  void RowInstalled(std::size_t index) override {
    events.push_back("installed " + std::to_string(index));
    if (onInstalled) onInstalled(index);
  }
  void RowInstalling(std::size_t index) override {
    events.push_back("fetch " + std::to_string(index));
    if (onFetch) onFetch(index);
  }
  void ListPassStarting() override { events.push_back("pass"); }
  void ListPassEnded(bool finished) override { events.push_back(finished ? "passed" : "pass raised"); }
  bool TaronIsRunning() override { return taron; }
  bool StopAsked() override { return stop(); }
};

struct Surroundings {
  TempDir tmp;
  NginxServer source;
  ScopedEnv work{"MORVANE_UPD_WORKDIR", tmp / "work"};
  ScopedEnv state{"XDG_STATE_HOME", tmp / "state"};
  test::ScopedTimeZone zone{"Europe/Warsaw"};
  RecordingFront front;
  UpdateRun run{front};

  Surroundings() {
    fs::create_directories(tmp / "work");
    fs::create_directories(dir());
    front.state = &run.State();
    run.UseSource(source.url());
    run.UseProgramDir(dir());
  }
  const std::vector<TRowState>& rows() const { return run.State().rows; }
  std::string dir() const { return tmp / "TaRoN/"; }
  void offer(const std::string& entry, const std::string& date, const std::string& content) {
    const std::string stem = entry.substr(0, entry.find('.') + 1);
    source.put(stem + "info", DescriptorBytes("", "", date));
    const test::Bytes package = Package(' ', ' ', Collection({{entry, ToBytes(content)}}));
    source.put(stem + "trn", std::string(package.begin(), package.end()));
  }
};

TEST(UpdateRun, StartPassOutcomes) {
  struct Case {
    const char* name;
    bool sourceDown, noIndex, taron, stopAfterProbe;
    TStartOutcome outcome;
    std::vector<std::string> boxes;
    bool connected;
  };
  const std::string noConnection = "Nie można uzyskać połączenia z serwerem aktualizacji!";
  const Case cases[] = {
      {"listed", false, false, false, false, TStartOutcome::Listed, {}, true},
      {"source down", true, false, false, false, TStartOutcome::NoConnection, {noConnection}, false},
      {"no index",
       false,
       true,
       false,
       false,
       TStartOutcome::NoIndex,
       {"Nie można pobrać informacji o aktualizacjach!"},
       true},
      {"TaRoN runs",
       false,
       false,
       true,
       false,
       TStartOutcome::TaronRunning,
       {"Przed pobraniem aktualizacji należy zamknąć program TaRoN"},
       true},
      {"stopped after the probe", false, false, false, true, TStartOutcome::Stopped, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surroundings s;
    if (!c.noIndex) s.source.put("MorvaneUpd.info", "a.dll\r\n");
    s.offer("a.dll", "2005-03-01 14:25", "a");
    if (c.sourceDown) {
      NginxServer gone;  // its port is free again once it stops
      s.run.UseSource(gone.url());
    }
    s.front.taron = c.taron;
    const std::string earlier = s.tmp.write("work/earlier.trn");
    // The probe is the first wait; a stop asked for during it ends the pass.
    s.front.stop = [&] { return c.stopAfterProbe && !s.front.waits.empty(); };
    EXPECT_EQ(s.run.StartPass(), c.outcome);
    EXPECT_EQ(s.front.boxes, c.boxes);
    EXPECT_EQ(s.run.State().connected, c.connected);
    // The working files of an earlier run go once the source answered.
    EXPECT_EQ(fs::exists(earlier), c.sourceDown || c.stopAfterProbe);
    if (c.outcome == TStartOutcome::Listed) {
      ASSERT_EQ(s.rows().size(), 1u);
      EXPECT_TRUE(s.rows()[0].ticked) << "not installed";
      EXPECT_EQ(s.rows()[0].serverDate, EncodeDateTime({2005, 3, 1, 14, 25, 0, 0}));
      EXPECT_EQ(s.front.events,
                (std::vector<std::string>{"rows 0", "rows 1", "pass", "listed 0 ticked", "passed"}));
    }
  }
}

// The information page: due at the end of the pass exactly when allowed,
// whether or not the index names it; after a failed index when allowed.
// Each row the list pass could not judge keeps its placeholder and the
// reason; the page, unsafe names and judged rows have none, and the next
// pass judges afresh.
TEST(UpdateRun, RowsThatCouldNotBeJudgedKeepTheirReason) {
  Surroundings s;
  s.source.put("MorvaneUpd.info", "a.dll\r\nb.dll\r\nc.dll\r\nMorvaneUpd2Txt.html\r\n..\\x.dll\r\n");
  s.offer("a.dll", "2005-03-01 14:25", "a");
  s.source.put("c.info", "<html>Przerwa techniczna</html>");
  ASSERT_EQ(s.run.StartPass(), TStartOutcome::Listed);
  const std::vector<TUnjudged> first{TUnjudged::None, TUnjudged::NotFound, TUnjudged::Unreadable,
                                     TUnjudged::None, TUnjudged::None};
  ASSERT_EQ(s.rows().size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(s.rows()[i].unjudged, first[i]) << i;
  EXPECT_TRUE(s.front.boxes.empty()) << "the rows say it, no box";
  EXPECT_EQ(UnjudgedText(TUnjudged::NotFound), "Na serwerze nie ma informacji o aktualizacji tego pliku!");

  s.offer("b.dll", "2005-03-01 14:25", "b");
  s.run.Refresh();
  EXPECT_EQ(s.rows()[1].unjudged, TUnjudged::None);
  EXPECT_EQ(s.rows()[2].unjudged, TUnjudged::Unreadable);
}

TEST(UpdateRun, InformationPageRule) {
  struct Case {
    bool allowed, listed, indexFails, due;
  };
  const Case cases[] = {
      {true, false, false, true},   {true, true, false, true}, {false, true, false, false},
      {false, false, false, false}, {true, false, true, true}, {false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.allowed << c.listed << c.indexFails);
    Surroundings s;
    s.run.UseInfoPage("MorvaneUpd2Txt.html", c.allowed);
    if (!c.indexFails)
      s.source.put("MorvaneUpd.info", std::string(c.listed ? "MorvaneUpd2Txt.html\r\n" : "") + "a.dll\r\n");
    s.offer("a.dll", "2005-03-01 14:25", "a");
    s.run.StartPass();
    EXPECT_EQ(s.run.State().infoPageDue, c.due);
  }
}

TEST(UpdateRun, InstallationTakesTheTickedRowsInOrder) {
  Surroundings s;
  s.source.put("MorvaneUpd.info", "a.dll\r\nb.dll\r\nc.dll\r\nd/x.dll\r\n");
  s.offer("a.dll", "2005-03-01 14:25", "a, new");
  s.offer("b.dll", "2005-03-01 14:25", "b, new");
  s.offer("c.dll", "2005-03-01 14:25", "c, new");
  s.source.put("c.trn", "no package");
  ASSERT_EQ(s.run.StartPass(), TStartOutcome::Listed);
  // The front's user unticks b.dll and ticks the unsafe entry meanwhile.
  s.front.onFetch = [&](std::size_t index) {
    if (index != 0) return;
    s.run.Tick(1, false);
    s.run.Tick(3, true);
  };
  s.front.events.clear();
  EXPECT_EQ(s.run.InstallSelected(), 1);
  // Rows are reported installed as their group is put in place: here at the
  // end, after the failed one.
  EXPECT_EQ(s.front.events, (std::vector<std::string>{"fetch 0", "fetch 2", "installed 0"}));
  EXPECT_EQ(s.front.boxes,
            std::vector<std::string>{"Wystąpił błąd podczas pobierania aktualizacji dla: c.trn"});
  EXPECT_EQ(Slurp(s.dir() + "a.dll"), "a, new");
  EXPECT_FALSE(fs::exists(s.dir() + "b.dll"));
  EXPECT_EQ(s.rows()[0].caption, "a.dll - zaktualizowano");
  EXPECT_TRUE(s.rows()[0].installed);
  EXPECT_FALSE(s.rows()[0].ticked);
  EXPECT_TRUE(s.rows()[2].ticked);
  EXPECT_FALSE(s.rows()[2].installed);
  EXPECT_NE(s.rows()[2].error.find("c.trn"), std::string::npos);
  EXPECT_FALSE(fs::exists(s.tmp / "work/c.trn")) << "a package that failed is fetched afresh next time";
}

// Packages are put in place a group at a time, and a row is reported
// installed only once its file is there and dated. A package that does not
// carry its row's file ends its group, so that the file is dated after the
// group's renames and before the next group's.
TEST(UpdateRun, RowsAreReportedInstalledOnceTheirGroupIsInPlace) {
  Surroundings s;
  s.source.put("MorvaneUpd.info", "a.dll\r\nb.dll\r\nc.dll\r\nd.dll\r\ne.dll\r\n");
  for (const char* name : {"a.dll", "b.dll", "d.dll", "e.dll"})
    s.offer(name, "2005-03-01 14:25", std::string(name) + ", new");
  s.offer("c.dll", "2005-03-01 14:25", "");
  const test::Bytes other = Package(' ', ' ', Collection({{"c.dat", ToBytes("data of c")}}));
  s.source.put("c.trn", std::string(other.begin(), other.end()));
  { std::ofstream(s.dir() + "c.dll") << "c, old"; }
  const fs::file_time_type old = fs::last_write_time(s.dir() + "c.dll") - std::chrono::hours(24 * 365 * 10);
  fs::last_write_time(s.dir() + "c.dll", old);
  ASSERT_EQ(s.run.StartPass(), TStartOutcome::Listed);
  s.run.SelectAll(true);
  s.run.UseInstallGroups({2, std::int64_t{1} << 30, std::chrono::hours(1)});

  const auto seconds = [&](const std::string& name) {
    struct stat st {};
    return ::stat((s.dir() + name).c_str(), &st) == 0 ? st.st_mtime : 0;
  };
  constexpr std::int64_t kServer = 1109683500;  // 2005-03-01 14:25 in Warsaw
  const std::vector<std::string> names = {"a.dll", "b.dll", "c.dll", "d.dll", "e.dll"};
  s.front.onFetch = [&](std::size_t index) {
    // The group before is in place; this one's files are not yet.
    for (std::size_t k = index; k < names.size(); ++k)
      EXPECT_NE(seconds(names[k]), kServer) << "fetch " << index << ": " << names[k];
  };
  s.front.onInstalled = [&](std::size_t index) {
    EXPECT_TRUE(s.rows()[index].installed);
    EXPECT_EQ(seconds(names[index]), kServer) << names[index];
  };
  s.front.events.clear();
  EXPECT_EQ(s.run.InstallSelected(), 5);
  EXPECT_EQ(s.front.events,
            (std::vector<std::string>{"fetch 0", "fetch 1", "installed 0", "installed 1", "fetch 2",
                                      "installed 2", "fetch 3", "fetch 4", "installed 3", "installed 4"}));
  EXPECT_TRUE(s.front.boxes.empty());
  EXPECT_EQ(Slurp(s.dir() + "c.dat"), "data of c");
  EXPECT_EQ(Slurp(s.dir() + "c.dll"), "c, old");

  // Undone whole: the date of the file no package carried as well.
  EXPECT_EQ(s.run.Undo().result, TUndoResult::Restored);
  for (const char* name : {"a.dll", "b.dll", "c.dat", "d.dll", "e.dll"})
    EXPECT_FALSE(fs::exists(s.dir() + name));
  EXPECT_EQ(fs::last_write_time(s.dir() + "c.dll"), old);
}

// A stop asked for while a package comes in: that row is not installed and
// no later row is begun.
TEST(UpdateRun, AStopEndsTheInstallationBeforeTheNextFile) {
  Surroundings s;
  s.source.put("MorvaneUpd.info", "a.dll\r\nb.dll\r\n");
  s.offer("a.dll", "2005-03-01 14:25", "a, new");
  s.offer("b.dll", "2005-03-01 14:25", "b, new");
  ASSERT_EQ(s.run.StartPass(), TStartOutcome::Listed);
  bool stop = false;
  s.front.stop = [&] { return stop; };
  s.front.events.clear();
  // Asked for as the first row is taken, as a close during its download is.
  s.front.onFetch = [&](std::size_t index) { stop = stop || index == 0; };
  EXPECT_EQ(s.run.InstallSelected(), 0);
  EXPECT_EQ(s.front.events, std::vector<std::string>{"fetch 0"}) << "no row begun after the stop";
  EXPECT_FALSE(fs::exists(s.dir() + "a.dll"));
  EXPECT_TRUE(s.rows()[0].ticked);
}

// --- Undo ---------------------------------------------------------------------------

// a.dll installed, b.dll offered as a new file; both listed and ticked.
void TwoUpdates(Surroundings& s) {
  test::SetModificationTime(s.tmp.write("TaRoN/a.dll", "a, old"), test::LocalInstant(2004, 1, 1, 10, 0, 0));
  s.source.put("MorvaneUpd.info", "a.dll\r\nb.dll\r\n");
  s.offer("a.dll", "2005-03-01 14:25", "a, new");
  s.offer("b.dll", "2005-03-01 14:25", "b, new");
}

TEST(UpdateRun, UndoOutcomes) {
  const std::string taronBox = "Przed pobraniem aktualizacji należy zamknąć program TaRoN!";
  struct Case {
    const char* name;
    bool install, taron, damaged;
    TUndoResult result;
    std::vector<std::string> boxes;  // only the beginning of a box is compared
    int restored, removed;
    const char* a;  // a.dll afterwards
  };
  const Case cases[] = {
      {"nothing installed", false, false, false, TUndoResult::NothingToUndo, {}, 0, 0, "a, old"},
      {"undone", true, false, false, TUndoResult::Restored, {}, 1, 1, "a, old"},
      {"TaRoN runs", true, true, false, TUndoResult::TaronRunning, {taronBox}, 0, 0, "a, new"},
      {"journal damaged",
       true,
       false,
       true,
       TUndoResult::Failed,
       {"Nie udało się cofnąć aktualizacji: Zapis kopii zapasowej"},
       0,
       0,
       "a, new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surroundings s;
    TwoUpdates(s);
    ASSERT_EQ(s.run.StartPass(), TStartOutcome::Listed);
    EXPECT_FALSE(s.run.HasUndo());
    if (c.install) {
      ASSERT_EQ(s.run.InstallSelected(), 2);
      EXPECT_TRUE(s.run.HasUndo());
    }
    if (c.damaged)
      for (const auto& backup : fs::directory_iterator(s.tmp / "state/MorvaneUpd2/undo"))
        std::ofstream(backup.path() / "journal", std::ios::app) << "more\n";
    s.front.taron = c.taron;
    s.front.waits.clear();
    const TUndoReport report = s.run.Undo();
    EXPECT_EQ(report.result, c.result);
    ASSERT_EQ(s.front.boxes.size(), c.boxes.size());
    for (std::size_t i = 0; i < c.boxes.size(); ++i)
      EXPECT_EQ(s.front.boxes[i].rfind(c.boxes[i], 0), 0u) << s.front.boxes[i];
    EXPECT_EQ(report.restored, c.restored);
    EXPECT_EQ(report.removed, c.removed);
    EXPECT_EQ(!report.error.empty(), c.result == TUndoResult::Failed) << report.error;
    // Only the work itself waits behind the splash.
    const bool worked = c.result == TUndoResult::Restored || c.result == TUndoResult::Failed;
    EXPECT_EQ(s.front.waits,
              worked ? std::vector<std::string>{"Przywracanie plików sprzed aktualizacji - proszę czekać..."}
                     : std::vector<std::string>{});
    EXPECT_EQ(Slurp(s.dir() + "a.dll"), c.a);
    EXPECT_EQ(fs::exists(s.dir() + "b.dll"), c.install && c.result != TUndoResult::Restored);
    EXPECT_EQ(s.run.HasUndo(), c.install && c.result != TUndoResult::Restored);
    // Rows of undone files no longer say they were updated.
    const bool stillInstalled = c.install && c.result != TUndoResult::Restored;
    EXPECT_EQ(s.rows()[0].caption, stillInstalled ? "a.dll - zaktualizowano" : "a.dll");
    EXPECT_EQ(s.rows()[0].installed, stillInstalled);
  }
}

// A file is never replaced without its backup: a package whose files
// cannot be kept fails as a whole, like a package that cannot be written.
TEST(UpdateRun, APackageWhoseFilesCannotBeKeptIsNotInstalled) {
  Surroundings s;
  TwoUpdates(s);
  ASSERT_EQ(s.run.StartPass(), TStartOutcome::Listed);
  // No folder can be made for the backups (the lock's folder can).
  s.tmp.write("blocked/MorvaneUpd2/undo", "a file");
  ScopedEnv state("XDG_STATE_HOME", s.tmp / "blocked");
  EXPECT_EQ(s.run.InstallSelected(), 0);
  EXPECT_EQ(s.front.boxes,
            (std::vector<std::string>{"Wystąpił błąd podczas pobierania aktualizacji dla: a.trn",
                                      "Wystąpił błąd podczas pobierania aktualizacji dla: b.trn"}));
  EXPECT_NE(s.rows()[0].error.find("Nie można utworzyć katalogu \"" + (s.tmp / "blocked/MorvaneUpd2/undo/") +
                                   "\": plik już istnieje."),
            std::string::npos)
      << s.rows()[0].error;
  EXPECT_TRUE(s.rows()[0].ticked);
  EXPECT_EQ(Slurp(s.dir() + "a.dll"), "a, old");
  EXPECT_FALSE(fs::exists(s.dir() + "b.dll"));
}

// Without the TaRoN folder's lock nothing keeps another run out of the
// folder: neither installation nor undo goes on.
TEST(UpdateRun, AFolderLockThatCannotBeHadStopsInstallationAndUndo) {
  Surroundings s;
  TwoUpdates(s);
  ASSERT_EQ(s.run.StartPass(), TStartOutcome::Listed);
  ASSERT_EQ(s.run.InstallSelected(), 2);
  s.tmp.write("TaRoN/b.dll", "b, mine");
  const std::string box =
      "Nie można założyć blokady katalogu programu TaRoN, więc nic w nim nie zmieniono. Sprawdź, czy można "
      "pisać w folderze: " +
      (s.tmp / "state/MorvaneUpd2/locks/");
  fs::remove_all(s.tmp / "state/MorvaneUpd2/locks");
  s.tmp.write("state/MorvaneUpd2/locks", "a file");
  s.front.boxes.clear();
  const TUndoReport report = s.run.Undo();
  EXPECT_EQ(report.result, TUndoResult::Failed);
  EXPECT_EQ(report.error, box);
  EXPECT_EQ(s.front.boxes, std::vector<std::string>{"Nie udało się cofnąć aktualizacji: " + box});
  EXPECT_EQ(Slurp(s.dir() + "a.dll"), "a, new");

  s.run.Tick(0, true);
  s.front.boxes.clear();
  EXPECT_EQ(s.run.InstallSelected(), 0);
  EXPECT_EQ(s.front.boxes, std::vector<std::string>{box});
  EXPECT_EQ(s.rows()[0].error, box);
  EXPECT_EQ(Slurp(s.dir() + "b.dll"), "b, mine");
  EXPECT_TRUE(s.run.HasUndo());
}

// The backup is of the last installation that changed something: one that
// replaced nothing leaves it, the next one that does starts afresh.
TEST(UpdateRun, TheBackupHoldsTheLastInstallationThatChangedFiles) {
  Surroundings s;
  TwoUpdates(s);
  ASSERT_EQ(s.run.StartPass(), TStartOutcome::Listed);
  s.run.Tick(0, true);
  s.run.Tick(1, false);
  ASSERT_EQ(s.run.InstallSelected(), 1);
  // Nothing replaced: the package is no package now, or its second file
  // cannot be kept once the first has been.
  fs::create_symlink(s.tmp.write("elsewhere.dll", "theirs"), s.dir() + "c.dll");
  const test::Bytes twoFiles =
      Package(' ', ' ', Collection({{"b.dll", ToBytes("b, new")}, {"c.dll", ToBytes("c, new")}}));
  for (const std::string& b : {std::string("no package"), std::string(twoFiles.begin(), twoFiles.end())}) {
    s.source.put("b.trn", b);
    s.run.Tick(1, true);
    EXPECT_EQ(s.run.InstallSelected(), 0);
    EXPECT_FALSE(fs::exists(s.dir() + "b.dll"));
    EXPECT_EQ(Slurp(s.dir() + "c.dll"), "theirs");
    EXPECT_TRUE(s.run.HasUndo());
  }
  EXPECT_EQ(s.run.Undo().restored, 1);
  EXPECT_EQ(Slurp(s.dir() + "a.dll"), "a, old");
  EXPECT_TRUE(fs::is_symlink(s.dir() + "c.dll"));

  // a.dll again, then b.dll alone: undo takes back b.dll only.
  s.run.Tick(0, true);
  s.run.Tick(1, false);
  ASSERT_EQ(s.run.InstallSelected(), 1);
  s.offer("b.dll", "2005-03-01 14:25", "b, new");
  s.run.Tick(0, false);
  s.run.Tick(1, true);
  ASSERT_EQ(s.run.InstallSelected(), 1);
  const TUndoReport report = s.run.Undo();
  EXPECT_EQ(report.restored, 0);
  EXPECT_EQ(report.removed, 1);
  EXPECT_EQ(Slurp(s.dir() + "a.dll"), "a, new");
  EXPECT_FALSE(fs::exists(s.dir() + "b.dll"));
}

// What a row shows is made from what it knows.
TEST(UpdateRun, RowTextsComeFromTheRowsFacts) {
  TRowState row;
  EXPECT_EQ(ServerText(row), "") << "no pass has judged it yet";
  EXPECT_EQ(LocalText(row), "");
  row.listed = true;
  EXPECT_EQ(ServerText(row), PlaceholderRowText());
  EXPECT_EQ(LocalText(row), PlaceholderRowText());
  row.server = TServerSide{"1.2", "2005-03-01 14:25"};
  EXPECT_EQ(ServerText(row), PlaceholderRowText()) << "a date that did not read shows nothing";
  row.serverDate = EncodeDateTime({2005, 3, 1, 14, 25, 0, 0});
  EXPECT_EQ(ServerText(row), RowText("1.2", "2005-03-01 14:25"));
  row.local = TLocalSide{true, "", "2004-01-01 10:00", std::nullopt};
  EXPECT_EQ(LocalText(row), RowText("", "2004-01-01 10:00"));
}

// The index as the job reads it: lines as the source wrote them, the
// earlier rows kept when it does not come or is longer than the list takes.
TEST(UpdateRun, TheIndexMakesTheRows) {
  Surroundings s;
  s.source.put("MorvaneUpd.info", "a.dll\r\n\r\n b.dll\rMorvaneUpd2Txt.html\r\n");
  ASSERT_EQ(s.run.ReadIndex(), 0);
  std::vector<std::string> entries;
  for (const TRowState& row : s.rows()) entries.push_back(row.entry);
  EXPECT_EQ(entries, (std::vector<std::string>{"a.dll", "", " b.dll", "MorvaneUpd2Txt.html"}));
  EXPECT_TRUE(s.rows()[0].installable);

  std::string longest;
  for (std::size_t i = 0; i < kMaxIndexEntries; ++i) longest += "f" + std::to_string(i) + ".dll\n";
  s.source.put("MorvaneUpd.info", longest);
  ASSERT_EQ(s.run.ReadIndex(), 0);
  EXPECT_EQ(s.rows().size(), kMaxIndexEntries);
  s.source.put("MorvaneUpd.info", longest + "one.more\n");
  EXPECT_EQ(s.run.ReadIndex(), -1);
  EXPECT_EQ(s.rows().size(), kMaxIndexEntries) << "the rows of the last index stay";
  fs::remove(s.source.root() + "/MorvaneUpd.info");
  EXPECT_EQ(s.run.ReadIndex(), -1);
  EXPECT_EQ(s.rows().size(), kMaxIndexEntries);
}

// A stop asked for in the middle of the pass leaves the rows after it as
// they were; each row is reported once.
TEST(UpdateRun, AStopEndsTheListPassAtTheNextRow) {
  Surroundings s;
  s.source.put("MorvaneUpd.info", "a.dll\r\nb.dll\r\nc.dll\r\n");
  for (const char* entry : {"a.dll", "b.dll", "c.dll"}) s.offer(entry, "2005-03-01 14:25", "x");
  ASSERT_EQ(s.run.ReadIndex(), 0);
  s.front.stop = [&] { return !s.front.events.empty() && s.front.events.back() == "listed 0 ticked"; };
  s.front.events.clear();
  s.run.Refresh();
  EXPECT_EQ(s.front.events, (std::vector<std::string>{"pass", "listed 0 ticked", "passed"}));
  EXPECT_TRUE(s.rows()[0].listed);
  EXPECT_FALSE(s.rows()[1].listed);
  EXPECT_FALSE(s.rows()[1].ticked);
}

}  // namespace
}  // namespace morvane
