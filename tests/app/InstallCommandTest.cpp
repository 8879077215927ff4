// The download command on the real main window against a real nginx: what
// is written into the installation, the files' dates, and what the window
// shows afterwards.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include "CatalogueTestSupport.h"
#include "DateTime.h"
#include "Errors.h"
#include "NginxServer.h"
#include "PackageTestSupport.h"
#include "RunLock.h"
#include "TempDir.h"
#include "uMain.h"
#include "uMessages.h"
#include "uUpDM.h"

namespace fs = std::filesystem;
using morvane::test::Bytes;
using morvane::test::Collection;
using morvane::test::Package;
using morvane::test::ToBytes;

namespace {

const QString kSuffix = QString::fromUtf8(" - zaktualizowano");
const QString kFailed = QString::fromUtf8("Wystąpił błąd podczas pobierania aktualizacji dla: ");
const QString kNoConnection = QString::fromUtf8("Nie można uzyskać połączenia z serwerem aktualizacji!");

std::string AsString(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

std::time_t MTime(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim.tv_sec;
}

// A window with the rows that the list building would have made (the job's,
// shown through the window, ticked in the view as the user ticks them), a
// source on nginx and an installation in a temporary prefix.
struct Installation {
  TempDir tmp;
  ScopedEnv work{"MORVANE_UPD_WORKDIR", tmp / "work"};
  ScopedEnv state{"XDG_STATE_HOME", tmp / "state"};
  morvane::test::ScopedTimeZone zone{"Europe/Warsaw"};
  NginxServer nginx;
  TUpDM dm;
  std::unique_ptr<TfrmMain> w;
  QStringList boxes;
  std::function<void()> onBox;
  std::vector<std::string> entries;
  std::vector<std::optional<TDateTime>> dates;
  std::vector<bool> ticks;

  explicit Installation(const std::string& sourceConfig = "") : nginx(sourceConfig) {
    UpDM = &dm;
    fs::create_directories(tmp / "work");
    fs::create_directories(dir());
    w = std::make_unique<TfrmMain>();
    w->Job().UseSource(nginx.url());
    w->Job().UseProgramDir(dir());
    SetMessageBoxHook([this](QMessageBox& b) {
      boxes << b.text();
      if (onBox) onBox();
    });
  }
  ~Installation() {
    SetMessageBoxHook({});
    w.reset();
    UpDM = nullptr;
  }
  std::string dir() const { return tmp / "prefix/drive_c/Program Files/Morvane/TaRoN/"; }

  // The rows are made afresh with one more; every tick is set again.
  void addRow(const std::string& entry, bool ticked, std::optional<TDateTime> date) {
    entries.push_back(entry);
    dates.push_back(date);
    ticks.push_back(ticked);
    w->Job().UseEntries(entries, dates);
    for (std::size_t i = 0; i < ticks.size(); ++i) tick(static_cast<int>(i), ticks[i]);
  }
  void tick(int i, bool on) const {
    w->lvFilesToUpdate->topLevelItem(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
  }
  void serve(const std::string& name, const Bytes& package) { nginx.put(name, AsString(package)); }
  bool requested(const std::string& name) const {
    for (const auto& r : nginx.requests())
      if (r.request.find("/" + name + " ") != std::string::npos) return true;
    return false;
  }
  QString row(int i) const { return w->lvFilesToUpdate->topLevelItem(i)->text(0); }
  bool ticked(int i) const { return w->lvFilesToUpdate->topLevelItem(i)->checkState(0) == Qt::Checked; }
};

TDateTime Date(int y, int mo, int d, int h, int mi, int s) {
  return morvane::EncodeDateTime({y, mo, d, h, mi, s, 0});
}

TEST(InstallCommand, InstallsTheTickedRowsAndReportsEachFailure) {
  Installation in;
  const Bytes packed = morvane::test::ReadFile(std::string(MORVANE_TEST_DATA) + "/install/packed.trn");
  const std::string packedData = Slurp(std::string(MORVANE_TEST_DATA) + "/install/packed.dll");
  in.serve("stored.trn", Package(' ', ' ', Collection({{"stored.dll", ToBytes("stored, new")}})));
  in.serve("packed.trn", packed);
  in.serve("enc.trn", morvane::test::Fixture("packages/encrypted.trn"));
  in.serve("corrupt.trn", ToBytes("  this is no package"));
  in.serve("skipped.trn", Package(' ', ' ', Collection({{"skipped.dll", ToBytes("never")}})));
  in.serve("a.trn", Package(' ', ' ', Collection({{"a.b.dll", ToBytes("a.b, new")}})));
  in.serve("nodate.trn", Package(' ', ' ', Collection({{"nodate.dll", ToBytes("no date")}})));
  in.tmp.write("prefix/drive_c/Program Files/Morvane/TaRoN/stored.dll", "stored, old");
  in.tmp.write("prefix/drive_c/Program Files/Morvane/TaRoN/a.dll", "a, untouched");
  const std::time_t aDllTime = MTime(in.dir() + "a.dll");

  in.addRow("stored.dll", true, Date(2005, 3, 1, 12, 0, 59));
  in.addRow("packed.dll", true, Date(2006, 7, 15, 8, 30, 0));  // summer time
  in.addRow("enc.dll", true, Date(2005, 1, 1, 0, 0, 0));
  in.addRow("corrupt.dll", true, Date(2005, 1, 1, 0, 0, 0));
  in.addRow("missing.dll", true, Date(2005, 1, 1, 0, 0, 0));
  in.addRow("skipped.dll", false, Date(2005, 1, 1, 0, 0, 0));
  in.addRow("a.b.dll", true, Date(2007, 1, 2, 3, 4, 6));
  in.addRow("nodate.dll", true, std::nullopt);

  in.w->RunInstallSelected();

  // Bytes and dates in the installation.
  EXPECT_EQ(Slurp(in.dir() + "stored.dll"), "stored, new");
  EXPECT_EQ(MTime(in.dir() + "stored.dll"), morvane::test::LocalInstant(2005, 3, 1, 12, 0, 58));
  EXPECT_EQ(Slurp(in.dir() + "packed.dll"), packedData);
  EXPECT_EQ(MTime(in.dir() + "packed.dll"), morvane::test::LocalInstant(2006, 7, 15, 8, 30, 0));
  EXPECT_EQ(Slurp(in.dir() + "a.b.dll"), "a.b, new");
  EXPECT_EQ(MTime(in.dir() + "a.b.dll"), morvane::test::LocalInstant(2007, 1, 2, 3, 4, 6));
  EXPECT_EQ(Slurp(in.dir() + "a.dll"), "a, untouched");
  EXPECT_EQ(MTime(in.dir() + "a.dll"), aDllTime) << "the file the row stands for is dated, not stem + dll";
  EXPECT_GT(MTime(in.dir() + "nodate.dll"), morvane::test::LocalInstant(2020, 1, 1, 0, 0, 0));
  for (const char* never : {"skipped.dll", "enc.dll", "corrupt.dll", "missing.dll"})
    EXPECT_FALSE(fs::exists(in.dir() + never)) << never;
  EXPECT_FALSE(in.requested("skipped.trn"));

  // The rows: updated ones renamed and unticked, failed ones as they were.
  const QString expected[] = {"stored.dll" + kSuffix, "packed.dll" + kSuffix, "enc.dll",
                              "corrupt.dll",          "missing.dll",          "skipped.dll",
                              "a.b.dll" + kSuffix,    "nodate.dll" + kSuffix};
  const bool stillTicked[] = {false, false, true, true, true, false, false, false};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(in.row(i), expected[i]);
    EXPECT_EQ(in.ticked(i), stillTicked[i]) << i;
  }
  EXPECT_EQ(in.boxes, QStringList({kFailed + "enc.trn", kFailed + "corrupt.trn", kFailed + "missing.trn"}));
  EXPECT_EQ(in.w->StatusText(), "nodate.dll" + kSuffix);
  EXPECT_EQ(in.w->lvFilesToUpdate->currentItem(), in.w->lvFilesToUpdate->topLevelItem(7));
  EXPECT_TRUE(in.w->bbtPobierz->isEnabled());
  EXPECT_EQ(in.w->Norv.Entries().Count(), 0);

  // The counter, and a label wide enough to show it.
  const QString counter = QString::fromUtf8("Liczba zaktualizowanych plików: 4");
  EXPECT_EQ(in.w->Label1->text(), counter);
  EXPECT_GE(in.w->Label1->width(), in.w->Label1->fontMetrics().horizontalAdvance(counter));
  EXPECT_GT(in.w->Label1->height(), 0);
}

// A package the source will not give is reported once for its row, like one
// that does not unpack; the row stays ticked and the run goes on.
TEST(InstallCommand, APackageTheSourceRefusesIsReportedAndTheRunGoesOn) {
  Installation in(
      "location = /forbidden.trn { return 403; }\n"
      "location = /broken.trn { return 503; }\n");
  in.serve("good.trn", Package(' ', ' ', Collection({{"good.dll", ToBytes("good")}})));
  for (const char* entry : {"missing.dll", "forbidden.dll", "broken.dll", "good.dll"})
    in.addRow(entry, true, Date(2005, 1, 1, 0, 0, 0));
  in.w->RunInstallSelected();
  EXPECT_EQ(in.boxes,
            QStringList({kFailed + "missing.trn", kFailed + "forbidden.trn", kFailed + "broken.trn"}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(in.ticked(i)) << i;
  EXPECT_EQ(Slurp(in.dir() + "good.dll"), "good");
  EXPECT_EQ(in.w->Label1->text(), QString::fromUtf8("Liczba zaktualizowanych plików: 1"));
}

// Another run, with a working folder of its own, installs into the same
// TaRoN folder: this one installs nothing and says why, and its rows stay
// ticked for a later try.
TEST(InstallCommand, AnotherRunInTheSameFolderHoldsTheInstallationBack) {
  Installation in;
  in.serve("a.trn", Package(' ', ' ', Collection({{"a.dll", ToBytes("a, new")}})));
  in.addRow("a.dll", true, Date(2005, 1, 1, 0, 0, 0));
  {
    morvane::TRunLock other;
    ASSERT_EQ(other.TakeProgramDir(in.dir()), morvane::TRunLock::TResult::Taken);
    in.w->RunInstallSelected();
    EXPECT_EQ(in.boxes,
              QStringList{QString::fromUtf8("Inna kopia programu MorvaneUpd2 aktualizuje właśnie ten "
                                            "katalog programu TaRoN. Spróbuj ponownie, gdy skończy.")});
    EXPECT_TRUE(in.ticked(0));
    EXPECT_FALSE(in.requested("a.trn"));
    EXPECT_FALSE(fs::exists(in.dir() + "a.dll"));
    EXPECT_EQ(in.w->Label1->text(), QString::fromUtf8("Liczba zaktualizowanych plików: 0"));
  }
  in.w->RunInstallSelected();
  EXPECT_EQ(Slurp(in.dir() + "a.dll"), "a, new");
}

// The transfer tells the user that the source does not answer; the row adds
// no box of its own to that.
TEST(InstallCommand, ASourceThatDoesNotAnswerShowsOnlyTheConnectionBox) {
  Installation in;
  {
    NginxServer gone;  // its port is free again once it stops
    in.w->Job().UseSource(gone.url());
  }
  in.addRow("a.dll", true, Date(2005, 1, 1, 0, 0, 0));
  in.w->RunInstallSelected();
  EXPECT_EQ(in.boxes, QStringList{kNoConnection});
  EXPECT_TRUE(in.ticked(0));
  EXPECT_EQ(in.w->Label1->text(), QString::fromUtf8("Liczba zaktualizowanych plików: 0"));
}

// Once updated, a row's caption no longer spells its entry ("TaRoN.exe"
// reads "TaRo - zaktualizowano"); ticked again, it still fetches, installs
// and dates what its entry names.
TEST(InstallCommand, ARowUpdatedBeforeFetchesThePackageOfItsEntry) {
  Installation in;
  in.serve("TaRoN.trn", Package(' ', ' ', Collection({{"TaRoN.exe", ToBytes("MZ, first")}})));
  in.addRow("TaRoN.exe", true, Date(2005, 3, 1, 12, 0, 0));
  in.w->RunInstallSelected();
  ASSERT_EQ(in.row(0), "TaRo" + kSuffix);
  ASSERT_EQ(Slurp(in.dir() + "TaRoN.exe"), "MZ, first");
  in.serve("TaRoN.trn", Package(' ', ' ', Collection({{"TaRoN.exe", ToBytes("MZ, new")}})));
  fs::remove(in.tmp / "work/TaRoN.trn");  // fetched afresh, not resumed from the first package
  in.tick(0, true);
  in.w->RunInstallSelected();
  EXPECT_TRUE(in.requested("TaRoN.trn"));
  EXPECT_FALSE(in.requested("trn"));
  EXPECT_TRUE(in.boxes.isEmpty()) << in.boxes.join('|').toStdString();
  EXPECT_EQ(Slurp(in.dir() + "TaRoN.exe"), "MZ, new");
  EXPECT_EQ(MTime(in.dir() + "TaRoN.exe"), morvane::test::LocalInstant(2005, 3, 1, 12, 0, 0));
  EXPECT_EQ(in.row(0), "TaRo" + kSuffix);
  EXPECT_FALSE(in.ticked(0));
}

// What a broken source served instead of a package (a page answered with
// 200) is not kept: once the source is mended, the next try installs.
TEST(InstallCommand, APackageThatFailedIsFetchedAfreshNextTime) {
  Installation in;
  in.serve("pkg.trn", ToBytes("<html>Przerwa techniczna</html>"));
  in.addRow("pkg.dll", true, Date(2005, 1, 1, 0, 0, 0));
  in.w->RunInstallSelected();
  EXPECT_EQ(in.boxes, QStringList{kFailed + "pkg.trn"});
  EXPECT_FALSE(fs::exists(in.tmp / "work/pkg.trn"));

  in.serve("pkg.trn", Package(' ', ' ', Collection({{"pkg.dll", ToBytes(std::string(100, 'n'))}})));
  in.w->RunInstallSelected();
  EXPECT_EQ(in.boxes.size(), 1);
  EXPECT_EQ(Slurp(in.dir() + "pkg.dll"), std::string(100, 'n'));
  EXPECT_FALSE(in.ticked(0));
}

TEST(InstallCommand, NothingTickedStillShowsTheCounter) {
  Installation in;
  in.addRow("a.dll", false, Date(2005, 1, 1, 0, 0, 0));
  in.w->bbtPobierz->setEnabled(true);
  in.w->RunInstallSelected();
  EXPECT_EQ(in.w->Label1->text(), QString::fromUtf8("Liczba zaktualizowanych plików: 0"));
  EXPECT_TRUE(in.w->bbtPobierz->isEnabled());
  EXPECT_TRUE(in.nginx.requests().empty());
}

// Rows of entries that are no bare file names can be ticked by hand or by
// "select all"; they are passed over, and the rest are installed.
TEST(InstallCommand, AnEntryThatIsNoBareNameIsPassedOver) {
  Installation in;
  in.serve("x.trn", Package(' ', ' ', Collection({{"x.dll", ToBytes("x")}})));
  in.serve("good.trn", Package(' ', ' ', Collection({{"good.dll", ToBytes("good")}})));
  for (const char* entry : {"x.d/ll", "/tmp/morvane-y.dll", "..", "good.dll"})
    in.addRow(entry, true, Date(2005, 1, 1, 0, 0, 0));
  in.w->RunInstallSelected();
  EXPECT_FALSE(in.requested("x.trn"));
  EXPECT_FALSE(fs::exists(in.dir() + "x.dll"));
  EXPECT_EQ(Slurp(in.dir() + "good.dll"), "good");
  EXPECT_TRUE(in.boxes.isEmpty()) << in.boxes.join('|').toStdString();
  EXPECT_EQ(in.row(0), "x.d/ll");
  EXPECT_EQ(in.w->Label1->text(), QString::fromUtf8("Liczba zaktualizowanych plików: 1"));
}

TEST(InstallCommand, AWorkingFileThatCannotBeCreatedEndsTheRun) {
  Installation in;
  in.serve("first.trn", Package(' ', ' ', Collection({{"first.dll", ToBytes("1")}})));
  in.serve("later.trn", Package(' ', ' ', Collection({{"later.dll", ToBytes("2")}})));
  fs::create_directories(in.tmp / "work/first.trn");  // no file can be made there
  in.addRow("first.dll", true, Date(2005, 1, 1, 0, 0, 0));
  in.addRow("later.dll", true, Date(2005, 1, 1, 0, 0, 0));
  in.w->bbtPobierz->setEnabled(true);
  EXPECT_THROW(in.w->RunInstallSelected(), morvane::EInOutError);
  EXPECT_FALSE(fs::exists(in.dir() + "later.dll"));
  EXPECT_TRUE(in.ticked(0));
  EXPECT_TRUE(in.ticked(1));
  EXPECT_TRUE(in.w->Label1->text().isEmpty());
  // Until the window is activated again.
  EXPECT_FALSE(in.w->bbtPobierz->isEnabled());
  EXPECT_TRUE(in.w->chbSelectAll->isEnabled()) << "the other commands are free again";
}

TEST(InstallCommand, ACloseWaitsForTheRowInHandThenClosesTheWindow) {
  Installation in;
  in.serve("enc.trn", morvane::test::Fixture("packages/encrypted.trn"));
  in.serve("next.trn", Package(' ', ' ', Collection({{"next.dll", ToBytes("next")}})));
  in.tmp.write("work/old.info");
  in.addRow("enc.dll", true, Date(2005, 1, 1, 0, 0, 0));
  in.addRow("next.dll", true, Date(2005, 1, 1, 0, 0, 0));
  in.w->show();
  // The user closes the window while the first row's error box is up.
  in.onBox = [&] { in.w->close(); };
  in.w->RunInstallSelected();
  EXPECT_TRUE(in.w->isVisible()) << "not closed in the middle of the run";
  EXPECT_TRUE(fs::exists(in.tmp / "work/old.info"));
  EXPECT_FALSE(fs::exists(in.dir() + "next.dll")) << "no row is begun after the close";
  EXPECT_TRUE(in.ticked(1));
  EXPECT_TRUE(in.w->bbtPobierz->isEnabled());
  QApplication::processEvents();
  EXPECT_FALSE(in.w->isVisible()) << "closed once the run ended";
  EXPECT_FALSE(fs::exists(in.tmp / "work/old.info")) << "the close's clean-up ran";
}

// While an installation runs every list command waits, and a refresh asked
// for meanwhile does nothing; afterwards they are all back.
TEST(InstallCommand, TheCommandsWaitForTheInstallation) {
  Installation in;
  in.serve("corrupt.trn", ToBytes("  this is no package"));
  in.addRow("corrupt.dll", true, Date(2005, 1, 1, 0, 0, 0));
  struct Commands {
    bool selectAll, refresh, change, download;
    bool operator==(const Commands&) const = default;
  };
  auto commands = [&] {
    return Commands{in.w->chbSelectAll->isEnabled(), in.w->sbRefreshList->isEnabled(),
                    in.w->SpeedButton1->isEnabled(), in.w->bbtPobierz->isEnabled()};
  };
  std::optional<Commands> during;
  in.onBox = [&] {
    during = commands();
    // It would clear every tick before it lists again.
    in.w->sbRefreshListClick();
  };
  in.w->RunInstallSelected();
  ASSERT_TRUE(during);
  EXPECT_EQ(*during, (Commands{false, false, false, false}));
  // No list was built in this window: the refresh stays off.
  EXPECT_EQ(commands(), (Commands{true, false, true, true}));
  EXPECT_TRUE(in.ticked(0)) << "the refresh did not run";
}

}  // namespace
