// The start pass on the real main window against a real nginx: probe,
// clean-up, TaRoN guard, index, rows and ticks, and when the information
// page opens.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "../catalogue/CatalogueTestSupport.h"
#include "Cp1250.h"
#include "DateTime.h"
#include "LocaleFormat.h"
#include "MainWindowTestSupport.h"
#include "Minisign.h"
#include "RunLock.h"
#include "SourceManifest.h"
#include "SourceTrust.h"
#include "UpdateTexts.h"
#include "XvfbServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using morvane::test::DescriptorBytes;

const QString kNoConnection = QString::fromUtf8("Nie można uzyskać połączenia z serwerem aktualizacji!");
const QString kNoIndex = QString::fromUtf8("Nie można pobrać informacji o aktualizacjach!");
const QString kTaronRuns = QString::fromUtf8("Przed pobraniem aktualizacji należy zamknąć program TaRoN");

int InfoWindows() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<TfrmMorvaneUpd2Info*>(w) != nullptr;
  return n;
}

// The paths the source was asked for, in order.
std::vector<std::string> RequestedPaths(const NginxServer& source) {
  std::vector<std::string> paths;
  for (const auto& r : source.requests()) {
    const auto from = r.request.find(' ') + 1;
    paths.push_back(r.request.substr(from, r.request.rfind(' ') - from));
  }
  return paths;
}

// Waits for the browser of the information window to ask for `path`.
bool PageRequested(const NginxServer& source, const std::string& path) {
  for (int i = 0; i < 300; ++i) {
    const auto paths = RequestedPaths(source);
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) return true;
    QTest::qWait(50);
  }
  return false;
}

struct Row {
  std::string caption, server, local;
  bool ticked;
  bool dated;
};

std::vector<Row> Rows(const TfrmMain& w) {
  std::vector<Row> rows;
  for (int i = 0; i < w.lvFilesToUpdate->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = w.lvFilesToUpdate->topLevelItem(i);
    rows.push_back({item->text(0).toStdString(), item->text(1).toStdString(), item->text(2).toStdString(),
                    item->checkState(0) == Qt::Checked, w.RowServerDate(i).has_value()});
  }
  return rows;
}

// The local date text as the probe writes it in this locale.
std::string LocalDate(int day, int hour, int minute) {
  const morvane::LocaleSeparators s = morvane::SystemSeparators();
  char text[32];
  std::snprintf(text, sizeof text, "2005%c03%c%02d %02d%c%02d", s.date, s.date, day, hour, s.time, minute);
  return text;
}

// A copy of a PE fixture in TaRoN's folder, last written on a March 2005 day.
void Install(const std::string& program, const std::string& name, const char* fixture, int day, int hour,
             int minute) {
  const fs::path file = fs::path(program) / name;
  fs::copy_file(morvane::test::FixturePath(fixture), file);
  morvane::test::SetModificationTime(file, morvane::test::LocalInstant(2005, 3, day, hour, minute, 40));
}

// Leaves the information page due without opening it: a settle that allows
// the page and a read of the index, as the start pass begins, without the
// list pass whose end would open it.
void MakePageDue(TfrmMain& w, const std::string& program) {
  w.Job().Settle({program, "MorvaneUpd2Txt.html", true});
  std::vector<std::string> entries;
  ASSERT_EQ(w.GetUpdateInfo(entries), 0);
  ASSERT_TRUE(w.RunState().infoPageDue);
}

// Counts the activations of a window.
struct ActivationCounter : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::WindowActivate) ++count;
    return false;
  }
};

// The main window of one start, closed and forgotten at the end.
struct Started {
  TfrmMain w;
  ActivationCounter activations;
  explicit Started(bool show = true) {
    frmMain = &w;
    w.installEventFilter(&activations);
    if (show) {
      w.show();
      Activate();
    }
  }
  ~Started() {
    if (w.isVisible()) w.close();
    frmMain = nullptr;
  }
  // Activates the window and waits until it has been active; an information
  // window opened by the activation may take the focus from it at once.
  void Activate() {
    const int before = activations.count;
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return activations.count > before; }));
    QApplication::processEvents();
  }
};

TEST(StartPass, FillsTheRowsTicksWhatIsOutdatedAndOpensThePage) {
  RunEnv run;
  const std::string program = run.installDefault();
  const std::string date = "2005-03-01 14:25";
  run.source.put("missing.info", DescriptorBytes("", "1.0", date));
  run.source.put("older.info", DescriptorBytes("", "2.5.0.17", date));
  run.source.put("higher.info", DescriptorBytes("", "2.5.0.18", date));
  run.source.put("lower.info", DescriptorBytes("", "2.5.0.100", date));
  run.source.put("plain.info", DescriptorBytes("", "1.0", date));
  run.source.put("baddate.info", DescriptorBytes("", "9.9", "20xx-07-15 12:34"));
  run.source.put("after.info", DescriptorBytes("", "2.5.0.17", date));
  // Worth a request if anything asked for them.
  run.source.put(".info", DescriptorBytes("", "9", date));
  run.source.put("a\\b.info", DescriptorBytes("", "9", date));
  Install(program, "older.dll", "polish64.dll", 1, 10, 0);
  Install(program, "higher.dll", "polish64.dll", 1, 14, 25);  // the server's minute
  Install(program, "lower.dll", "polish32.dll", 1, 14, 25);
  Install(program, "plain.dll", "noversion.dll", 2, 9, 0);
  Install(program, "nodesc.dll", "polish64.dll", 1, 10, 0);
  Install(program, "baddate.dll", "polish64.dll", 1, 10, 0);
  Install(program, "after.dll", "polish64.dll", 1, 10, 0);
  Install(program, "a\\b.dll", "polish64.dll", 1, 10, 0);
  const std::vector<std::string> entries = {
      "missing.dll", "older.dll", "higher.dll", "lower.dll", "plain.dll", "nodesc.dll",
      "baddate.dll", "after.dll", "/tmp/x.dll", "../x.dll",  "a\\b.dll",  "MorvaneUpd2Txt.html"};
  std::string index;
  for (const std::string& e : entries) index += e + "\r\n";
  run.source.put("MorvaneUpd.info", index);
  BoxRecorder boxes;

  Started start;
  TfrmMain& w = start.w;

  EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join('|').toStdString();
  EXPECT_TRUE(w.RunState().connected);
  std::vector<std::string> listed;
  for (const morvane::TRowState& row : w.RunState().rows) listed.push_back(row.entry);
  EXPECT_EQ(listed, entries);
  const morvane::LocaleSeparators seps = morvane::SystemSeparators();
  const std::string server = std::string("; Data: 2005") + seps.date + "03" + seps.date + "01  14:25";
  const std::string none = "Wer.:----------; Data: ----------";
  const std::string old = "Wer.:2.5.0.17; Data: " + LocalDate(1, 10, 0);
  const std::string same = "Wer.:2.5.0.17; Data: " + LocalDate(1, 14, 25);
  const std::vector<Row> expected = {
      {"missing.dll", "Wer.:1.0" + server, none, true, true},
      {"older.dll", "Wer.:2.5.0.17" + server, old, true, true},
      {"higher.dll", "Wer.:2.5.0.18" + server, same, true, true},
      {"lower.dll", "Wer.:2.5.0.100" + server, same, false, true},
      {"plain.dll", "Wer.:1.0" + server, "Wer.:; Data: " + LocalDate(2, 9, 0), true, true},
      // The source's "not found" page is no descriptor.
      {"nodesc.dll", none, old, false, false},
      {"baddate.dll", none, old, false, false},
      {"after.dll", "Wer.:2.5.0.17" + server, old, true, true},
      {"/tmp/x.dll", none, none, false, false},
      {"../x.dll", none, none, false, false},
      {"a\\b.dll", none, none, false, false},
      {"MorvaneUpd2Txt.html", none, none, true, false},
  };
  const std::vector<Row> rows = Rows(w);
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].caption);
    EXPECT_EQ(rows[i].caption, expected[i].caption);
    EXPECT_EQ(rows[i].server, expected[i].server);
    EXPECT_EQ(rows[i].local, expected[i].local);
    EXPECT_EQ(rows[i].ticked, expected[i].ticked);
    EXPECT_EQ(rows[i].dated, expected[i].dated);
  }
  EXPECT_EQ(w.RowServerDate(0), morvane::EncodeDateTime({2005, 3, 1, 14, 25, 0, 0}));
  EXPECT_TRUE(w.sbRefreshList->isEnabled());
  // A row that shows nothing known of the server's file says why as its
  // tooltip, without a box.
  const std::map<int, const char*> reasons{{5, morvane::texts::kUnjudgedNotFound},
                                           {6, morvane::texts::kUnjudgedUnreadable}};
  for (int i = 0; i < w.lvFilesToUpdate->topLevelItemCount(); ++i) {
    const auto reason = reasons.find(i);
    EXPECT_EQ(w.lvFilesToUpdate->topLevelItem(i)->toolTip(1).toStdString(),
              reason == reasons.end() ? "" : reason->second)
        << i;
  }

  // One probe, the index, each descriptor once, nothing for the page entry
  // or the hostile ones; then the page itself, from the browser.
  EXPECT_EQ(InfoWindows(), 1);
  EXPECT_FALSE(w.RunState().infoPageDue);
  EXPECT_TRUE(PageRequested(run.source, "/MorvaneUpd2Txt.html"));
  std::vector<std::string> paths = RequestedPaths(run.source);
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 2),
            (std::vector<std::string>{"/", "/MorvaneUpd.info"}));
  std::set<std::string> descriptors;
  for (const std::string& p : paths)
    if (p.size() > 5 && p.ends_with(".info") && p != "/MorvaneUpd.info") descriptors.insert(p);
  EXPECT_EQ(descriptors,
            (std::set<std::string>{"/missing.info", "/older.info", "/higher.info", "/lower.info",
                                   "/plain.info", "/nodesc.info", "/baddate.info", "/after.info"}));

  EXPECT_TRUE(fs::exists(run.tmp / "work/older.info"));
  w.close();
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(fs::exists(run.tmp / "work/older.info"));
  EXPECT_FALSE(fs::exists(run.tmp / "work/MorvaneUpd.info"));
}

// When the information page opens: at the end of the list building, at the
// first activation, or not at all.
TEST(StartPass, InformationPageRules) {
  const std::string kDropIndex = "location = /MorvaneUpd.info { return 444; }";
  const struct {
    const char* what;
    std::vector<std::string> args;  // after the program folder's place
    std::string sourceConfig;
    bool sourceDown;
    QStringList boxes;
    bool pageAfterShow;  // opened by the start pass itself
    int pagesAfterActivation;
    std::string page;
  } cases[] = {
      {"no arguments", {}, "", false, {}, true, 1, "/MorvaneUpd2Txt.html"},
      {"one argument", {"dir"}, "", false, {}, false, 0, ""},
      {"two arguments, page not listed", {"dir", "Inna.html"}, "", false, {}, true, 1, "/Inna.html"},
      {"three arguments", {"dir", "Inna.html", "x"}, "", false, {}, false, 0, ""},
      {"index not fetched",
       {},
       kDropIndex,
       false,
       {kNoConnection, kNoIndex},
       false,
       1,
       "/MorvaneUpd2Txt.html"},
      {"index not fetched, one argument",
       {"dir"},
       kDropIndex,
       false,
       {kNoConnection, kNoIndex},
       false,
       0,
       ""},
      {"probe failed", {}, "", true, {kNoConnection}, false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunEnv run(c.sourceConfig);
    const std::string program = run.installDefault();
    std::vector<std::string> args = c.args;
    if (!args.empty()) args[0] = program;
    run.dm.ParseArguments(args);
    std::unique_ptr<ScopedEnv> down;
    if (c.sourceDown) {
      NginxServer gone;  // its port is free again once it stops
      down = std::make_unique<ScopedEnv>("MORVANE_UPD_SOURCE", gone.url());
    }
    run.tmp.write("work/earlier.trn");
    BoxRecorder boxes;

    Started start(false);
    TfrmMain& w = start.w;
    w.show();  // the start pass runs before the window is shown
    EXPECT_EQ(boxes.texts(), c.boxes);
    EXPECT_EQ(InfoWindows(), c.pageAfterShow ? 1 : 0);
    start.Activate();
    EXPECT_EQ(InfoWindows(), c.pagesAfterActivation);
    EXPECT_FALSE(w.RunState().infoPageDue);
    if (!c.page.empty()) {
      EXPECT_TRUE(PageRequested(run.source, c.page));
    }

    // Offline: no list, no clean-up at start.
    EXPECT_EQ(w.RunState().connected, !c.sourceDown);
    EXPECT_EQ(fs::exists(run.tmp / "work/earlier.trn"), c.sourceDown);
    EXPECT_EQ(w.sbRefreshList->isEnabled(), c.boxes.isEmpty());
    EXPECT_TRUE(w.bbtPobierz->isEnabled());
    w.close();
    EXPECT_FALSE(fs::exists(run.tmp / "work/earlier.trn"));
  }
}

// Activations after the first run the page rule and the button rule again;
// showing the window again does not repeat the start pass.
TEST(StartPass, EveryActivationRunsItsRulesAndTheStartPassRunsOnce) {
  RunEnv run;
  const std::string program = run.installDefault();
  run.dm.ParseArguments({program});  // no page at start
  Started start;
  TfrmMain& w = start.w;
  ASSERT_EQ(InfoWindows(), 0);
  QWidget other;
  other.show();

  const auto switchBack = [&] {
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    start.Activate();
  };
  MakePageDue(w, program);
  w.Job().UseProgramDir("");
  switchBack();
  EXPECT_EQ(InfoWindows(), 1);
  EXPECT_FALSE(w.RunState().infoPageDue);
  EXPECT_FALSE(w.bbtPobierz->isEnabled());

  w.Job().UseProgramDir(program);
  switchBack();
  EXPECT_EQ(InfoWindows(), 1);
  EXPECT_TRUE(w.bbtPobierz->isEnabled());

  w.hide();
  w.show();
  QTest::qWait(50);
  const auto paths = RequestedPaths(run.source);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/"), 1);
  // The start pass's index and the one MakePageDue read.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/MorvaneUpd.info"), 2);
}

// An error inside the list building reaches the error box through the
// entry point's guard; the window is shown with what was built.
TEST(StartPass, AnErrorInTheListBuildingIsShownAndTheWindowOpens) {
  RunEnv run;
  run.installDefault();
  run.source.put("MorvaneUpd.info", "a.dll\r\nb.dll\r\n");
  run.source.put("a.info", DescriptorBytes("", "1", "2005-03-01 14:25"));
  fs::create_directories(run.tmp / "work/b.info/x");  // no file can be made there
  BoxRecorder boxes;
  Started start;
  TfrmMain& w = start.w;
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_FALSE(boxes.boxes[0].text.isEmpty());
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.lvFilesToUpdate->topLevelItemCount(), 2);
  EXPECT_FALSE(w.sbRefreshList->isEnabled());
  // The pass did not get to the page; the activation did.
  EXPECT_EQ(InfoWindows(), 1);
  EXPECT_FALSE(frmSplash->isVisible());
}

// A source signed with a key the run trusts.
struct SignedSource {
  morvane::update::MinisignSecretKey key = morvane::update::MinisignSecretKey::Generate();
  ScopedEnv trusted{"MORVANE_UPD_PUBLIC_KEY", key.PublicKey().Base64()};
  ScopedEnv cache;
  explicit SignedSource(const RunEnv& run) : cache("XDG_CACHE_HOME", run.tmp / "cache") {}
  // A manifest of `names` as the source has them now, signed by `signer`
  // (by default the trusted key).
  void Publish(RunEnv& run, const std::vector<std::string>& names,
               const morvane::update::MinisignSecretKey* signer = nullptr) const {
    using namespace morvane::update;
    SourceManifest manifest;
    manifest.serial = 1;
    for (const std::string& name : names) manifest.AddFile(name, run.source.root() + "/" + name);
    run.source.put(kManifestName, manifest.Format());
    run.source.put(kSignatureName, (signer ? *signer : key).Sign(manifest.Format(), "serial:1").FileText());
  }
};

// An installation and a source of one file, for the tests that act while
// the start pass runs.
void PutOneFileSource(RunEnv& run) {
  run.installDefault();
  run.source.put("MorvaneUpd.info", "a.dll\r\n");
  run.source.put("a.info", DescriptorBytes("", "1", "2005-03-01 14:25"));
}

TEST(StartPass, ACloseAskedForDuringThePassClosesTheWindowAfterIt) {
  RunEnv run;
  PutOneFileSource(run);
  run.tmp.write("work/earlier.trn");
  BoxRecorder boxes;
  TfrmMain w;
  frmMain = &w;
  // Fires at the pass's first pumping of events, as a click on the close box would.
  QTimer::singleShot(0, &w, [&w] { w.close(); });
  w.show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 5000));
  // The close ran after the pass, not before it: its clean-up took what was
  // there, and nothing the pass fetched is left.
  EXPECT_TRUE(fs::is_empty(run.tmp / "work"));
  frmMain = nullptr;
}

// A source that trickles the index, or a signed source its manifest: the
// splash is on screen for that wait too, and closing it (as the window
// manager or Escape does) ends the program at once, with no box after it.
TEST(StartPass, TheSplashStandsForEveryWaitAndClosingItEndsTheProgram) {
  const struct {
    const char* what;
    std::string sourceConfig;
    bool isSigned;
  } sources[] = {
      {"index", "location = /MorvaneUpd.info { limit_rate 1k; }", false},
      {"manifest", std::string("location = /") + morvane::update::kManifestName + " { limit_rate 20; }",
       true},
  };
  for (const auto& source : sources) {
    for (const bool escape : {false, true}) {
      SCOPED_TRACE(std::string(source.what) + (escape ? ", escape" : ", close"));
      RunEnv run(source.sourceConfig);
      run.installDefault();
      run.source.put("MorvaneUpd.info", std::string(300000, 'a') + "\r\n");
      std::optional<SignedSource> signedSource;
      if (source.isSigned) {
        signedSource.emplace(run);
        signedSource->Publish(run, {"MorvaneUpd.info"});
      }
      BoxRecorder boxes;
      TfrmMain w;
      frmMain = &w;
      QString waitedWith;
      QTimer watch;
      QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!frmSplash->isVisible() || !w.RunState().connected) return;
        waitedWith = frmSplash->Label2->text();
        watch.stop();
        if (escape) {
          QTest::keyClick(frmSplash, Qt::Key_Escape);
        } else {
          frmSplash->close();
        }
      });
      watch.start(100);
      // Without a window to close, the user gives up after a while.
      QTimer::singleShot(5000, &w, [&w] { w.close(); });
      w.show();
      EXPECT_EQ(waitedWith, QString::fromUtf8("Pobieram informacje o dostępnych aktualizacjach..."));
      EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 5000));
      EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join("|").toStdString();
      EXPECT_FALSE(frmSplash->isVisible());
      EXPECT_EQ(w.lvFilesToUpdate->topLevelItemCount(), 0);
      frmMain = nullptr;
    }
  }
}

TEST(StartPass, TheDownloadButtonWaitsForTheEndOfThePass) {
  RunEnv run;
  PutOneFileSource(run);
  BoxRecorder boxes;
  TfrmMain w;
  frmMain = &w;
  bool clicked = false;
  // A click while the pass pumps events starts no installation beside it.
  QTimer::singleShot(0, &w, [&] {
    clicked = true;
    w.bbtPobierzClick();
  });
  w.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return clicked; }));
  QApplication::processEvents();
  EXPECT_TRUE(w.Label1->text().isEmpty());
  w.close();
  frmMain = nullptr;
}

TEST(StartPass, RunningTaronEndsTheProgramWithItsWorkingFilesRemoved) {
  XvfbServer x;
  ScopedEnv display("DISPLAY", x.display());
  TaronWindow taron(x.display(), "TaRoN");
  RunEnv run;
  const std::string program = run.installDefault();
  // Downloads of entries without a dot are named "info" and "trn".
  for (const char* name : {"work/earlier.info", "work/info", "work/trn"}) run.tmp.write(name);
  // What an installation killed mid-file left in TaRoN's folder.
  const std::string leftover = program + ".morvane-upd-0123456789.tmp";
  std::ofstream(leftover) << "half";
  BoxRecorder boxes;
  // Made after the start pass's clean-up: only the close takes it.
  boxes.onBox = [&] { run.tmp.write("work/during-box.trn"); };

  Started start(false);
  TfrmMain& w = start.w;
  w.show();
  EXPECT_EQ(boxes.texts(), QStringList{kTaronRuns});
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(fs::is_empty(run.tmp / "work"));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(program + "TaRoN.exe"));
  EXPECT_EQ(RequestedPaths(run.source), std::vector<std::string>{"/"});  // no index fetched
  EXPECT_EQ(InfoWindows(), 0);
}

// Runs a program with the current environment; kills it if it has not ended
// within the time. Returns its exit status, or -1 when it had to be killed.
int RunFor(const std::vector<std::string>& args, std::chrono::seconds limit) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -2;
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

xcb_atom_t Atom(xcb_connection_t* c, const std::string& name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()),
                            nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The shown top-level windows titled `title`.
std::vector<xcb_window_t> ShownWindowsTitled(xcb_connection_t* c, const std::string& title) {
  std::vector<xcb_window_t> found;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
      xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
  const xcb_window_t* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
  for (int i = 0; tree && i < xcb_query_tree_children_length(tree.get()); ++i) {
    const xcb_window_t w = children[i];
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> name(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr),
        &std::free);
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &std::free);
    if (!name || !attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    const std::string text(static_cast<const char*>(xcb_get_property_value(name.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
    if (text == title) found.push_back(w);
  }
  return found;
}

// Closes the shown top-level window titled `title` as a user does through
// the window manager, asking again while it stays up. False when no such
// window turned up, or it would not go, within the time.
bool CloseWindowTitled(const std::string& display, const std::string& title, std::chrono::seconds limit) {
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(display.c_str(), nullptr),
                                                                 &xcb_disconnect);
  if (xcb_connection_has_error(c.get())) return false;
  const auto end = std::chrono::steady_clock::now() + limit;
  bool asked = false;
  auto lastAsked = std::chrono::steady_clock::time_point();
  while (std::chrono::steady_clock::now() < end) {
    const std::vector<xcb_window_t> shown = ShownWindowsTitled(c.get(), title);
    if (shown.empty() && asked) return true;
    if (!shown.empty() && std::chrono::steady_clock::now() - lastAsked > std::chrono::seconds(2)) {
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = shown.front();
      message.type = Atom(c.get(), "WM_PROTOCOLS");
      message.data.data32[0] = Atom(c.get(), "WM_DELETE_WINDOW");
      message.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(c.get(), 0, shown.front(), XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&message));
      xcb_flush(c.get());
      asked = true;
      lastAsked = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The information window that the start pass opened does not keep the
// program alive once the user has closed the main window.
TEST(StartPass, ClosingTheMainWindowEndsTheProgramWhileThePageIsOpen) {
  XvfbServer x;
  RunEnv run;
  run.installDefault();
  run.source.put("MorvaneUpd2Txt.html", "<html><body>Nowości</body></html>");
  ScopedEnv display("DISPLAY", x.display());
  ScopedEnv platform("QT_QPA_PLATFORM", "xcb");

  int program = -3;
  std::thread user(
      [&] { program = RunFor({MORVANE_BUILD_DIR "/src/app/MorvaneUpd2"}, std::chrono::seconds(40)); });
  const bool pageShown = PageRequested(run.source, "/MorvaneUpd2Txt.html");
  const bool closed = CloseWindowTitled(x.display(), "Morvane Updater-2", std::chrono::seconds(30));
  user.join();
  EXPECT_TRUE(pageShown);
  EXPECT_TRUE(closed);
  EXPECT_EQ(program, 0) << "the program is still running";
}

// Runs the program on `x` and presses Return in the error box it shows:
// the program's exit status and xdotool's.
std::pair<int, int> RunProgramAnsweringItsBox(const XvfbServer& x) {
  ScopedEnv display("DISPLAY", x.display());
  ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  int program = -3;
  std::atomic<bool> ended{false};
  std::thread user([&] {
    program = RunFor({MORVANE_BUILD_DIR "/src/app/MorvaneUpd2"}, std::chrono::seconds(30));
    ended = true;
  });
  // Only a mapped box can take the focus: one found a moment too early makes
  // xdotool fail, and while the program still runs the box is looked for
  // again (a failure after the key press ends the program instead).
  int answered = -1;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int result = RunFor({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Error$",
                               "windowfocus", "--sync", "%1", "key", "Return"},
                              std::chrono::seconds(20));
    answered = std::max(answered, result);
    if (result == 0) break;
    for (int i = 0; i < 100 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended) break;
  }
  user.join();
  return {program, answered};
}

// The whole program: the error box is answered as a user would, and the
// program then ends on its own.
TEST(StartPass, RunningTaronEndsTheProgramProcess) {
  XvfbServer x;
  TaronWindow taron(x.display(), "taron");
  RunEnv run;
  run.installDefault();
  run.tmp.write("work/earlier.trn");
  const auto [program, answered] = RunProgramAnsweringItsBox(x);
  // xdotool may fail on the key release: the box is gone after the press.
  EXPECT_GE(answered, 0);
  EXPECT_EQ(program, 0);
  EXPECT_TRUE(fs::is_empty(run.tmp / "work"));
  EXPECT_EQ(RequestedPaths(run.source), std::vector<std::string>{"/"});
}

// A second copy on the same working folder says so and ends without
// touching a file or asking the source for anything.
TEST(StartPass, ASecondCopyOnTheSameWorkingFolderEndsAtOnce) {
  XvfbServer x;
  RunEnv run;
  run.installDefault();
  run.tmp.write("work/earlier.trn");
  morvane::TRunLock first;
  ASSERT_EQ(first.Take(run.tmp / "work"), morvane::TRunLock::TResult::Taken);
  const auto [program, answered] = RunProgramAnsweringItsBox(x);
  EXPECT_GE(answered, 0);
  EXPECT_EQ(program, 1);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(run.tmp / "work")) left.insert(e.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"earlier.trn"});
  EXPECT_TRUE(RequestedPaths(run.source).empty());
}

// A signed source: the window shows the checked copy of the page, which the
// browser does not fetch again; a refused source (signed by another key, or
// whose index differs from its manifest) leaves the window open with the box
// and an empty list, and its page is neither fetched nor shown.
TEST(StartPass, ASignedSourcesPageIsTheCheckedCopy) {
  using namespace morvane::update;
  const struct {
    const char* what;
    bool otherKey;
    bool indexChanged;  // after signing
    const char* box;
  } cases[] = {
      {"the trusted key", false, false, nullptr},
      {"another key", true, false, TrustFaultText(TrustFault::WrongKey)},
      {"index changed after signing", false, true, TrustFaultText(TrustFault::FileMismatch)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunEnv run;
    run.installDefault();
    run.source.put("MorvaneUpd2Txt.html", "<html><body>Nowości</body></html>");
    SignedSource source(run);
    const MinisignSecretKey other = MinisignSecretKey::Generate();
    source.Publish(run, {"MorvaneUpd.info", "MorvaneUpd2Txt.html"}, c.otherKey ? &other : nullptr);
    if (c.indexChanged) run.source.put("MorvaneUpd.info", "a.dll\r\n");
    BoxRecorder boxes;

    Started start;      // shown and activated
    QTest::qWait(500);  // time for a browser that would fetch the page
    if (c.box) {
      EXPECT_EQ(boxes.texts(), QStringList{QString::fromUtf8(c.box)});
      EXPECT_EQ(InfoWindows(), 0);
      EXPECT_EQ(start.w.lvFilesToUpdate->topLevelItemCount(), 0);
      const auto paths = RequestedPaths(run.source);
      EXPECT_EQ(std::count(paths.begin(), paths.end(), "/MorvaneUpd2Txt.html"), 0);
      continue;
    }
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join('|').toStdString();
    EXPECT_EQ(InfoWindows(), 1);
    for (const auto& r : run.source.requests()) {
      if (r.request.find("MorvaneUpd2Txt.html") != std::string::npos) {
        EXPECT_EQ(r.userAgent, "MORVANE");
      }
    }
    EXPECT_TRUE(fs::exists(run.tmp / "work/MorvaneUpd2Txt.html"));
  }
}

// The checked copy of the page downloads while the window is activated
// again: the page opens once, from one download.
TEST(StartPass, ThePageOpensOnceThoughTheWindowIsActivatedWhileItLoads) {
  RunEnv run("location = /MorvaneUpd2Txt.html { limit_rate 2k; }");
  const std::string program = run.installDefault();
  run.source.put("MorvaneUpd2Txt.html", "<html><body>" + std::string(3000, 'x') + "</body></html>");
  SignedSource source(run);
  source.Publish(run, {"MorvaneUpd.info", "MorvaneUpd2Txt.html"});
  run.dm.ParseArguments({program});  // no page at start
  BoxRecorder boxes;
  Started start;
  TfrmMain& w = start.w;
  ASSERT_EQ(InfoWindows(), 0);

  MakePageDue(w, program);
  bool again = false;
  // At the download's first pumping of events.
  QTimer::singleShot(0, &w, [&] {
    again = true;
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&w, &activate);
  });
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(&w, &activate);
  EXPECT_TRUE(again);
  EXPECT_EQ(InfoWindows(), 1);
  EXPECT_FALSE(w.RunState().infoPageDue);
  QTest::qWait(200);
  const auto paths = RequestedPaths(run.source);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/MorvaneUpd2Txt.html"), 1);
  EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join('|').toStdString();
}

}  // namespace
