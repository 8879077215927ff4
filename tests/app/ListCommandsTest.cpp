// The download button and the list commands on the real main window after a
// real start pass, with the splash, against an update source on nginx and a
// fake installation in a temporary Wine prefix.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <fstream>
#include <iterator>
#include <optional>

#include "../catalogue/CatalogueTestSupport.h"
#include "MainWindowTestSupport.h"
#include "PackageTestSupport.h"
#include "ProgramDir.h"
#include "RunLock.h"
#include "XvfbServer.h"
#include "uUstalKat.h"

namespace {

namespace fs = std::filesystem;
using morvane::test::Bytes;
using morvane::test::Collection;
using morvane::test::Package;
using morvane::test::ToBytes;

const QString kSuffix = QString::fromUtf8(" - zaktualizowano");

std::time_t MTime(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim.tv_sec;
}

Bytes Stored(const std::string& name, const std::string& content) {
  return Package(' ', ' ', Collection({{name, ToBytes(content)}}));
}

// A source whose entries all carry the server date 1 March 2005, 14:25 and
// no version text (so that a file of that date or later is current),
// and TaRoN in its default place; the window starts on demand.
struct Source {
  morvane::test::ScopedTimeZone zone{"Europe/Warsaw"};
  RunEnv run;
  BoxRecorder boxes;
  std::string taron = run.installDefault();
  std::string index;
  std::unique_ptr<TfrmMain> w;

  ~Source() {
    if (w && w->isVisible()) w->close();
    frmMain = nullptr;
  }
  void offer(const std::string& entry, const std::optional<Bytes>& package = std::nullopt) {
    index += entry + "\r\n";
    run.source.put("MorvaneUpd.info", index);
    const std::string stem = entry.substr(0, entry.find('.') + 1);
    run.source.put(stem + "info", morvane::test::DescriptorBytes("", "", "2005.03.01 14:25"));
    if (package) run.source.put(stem + "trn", std::string(package->begin(), package->end()));
  }
  // An installed file written in `year`.
  void installed(const std::string& name, int year) {
    std::ofstream(taron + name) << "old " << name;
    morvane::test::SetModificationTime(taron + name, morvane::test::LocalInstant(year, 6, 1, 12, 0, 0));
  }
  void start() {
    w = std::make_unique<TfrmMain>();
    frmMain = w.get();
    ShowAndActivate(*w);
  }
  QTreeWidgetItem* row(int i) const { return w->lvFilesToUpdate->topLevelItem(i); }
  std::vector<bool> ticks() const {
    std::vector<bool> t;
    for (int i = 0; i < w->lvFilesToUpdate->topLevelItemCount(); ++i)
      t.push_back(row(i)->checkState(0) == Qt::Checked);
    return t;
  }
  std::size_t requests() const { return run.source.requests().size(); }
};

TEST(DownloadCommand, InstallsWhatTheStartPassTicked) {
  Source s;
  const std::string packedDll = Slurp(std::string(MORVANE_TEST_DATA) + "/install/packed.dll");
  s.offer("stored.dll", Stored("stored.dll", "stored, new"));
  s.offer("packed.dll", morvane::test::ReadFile(std::string(MORVANE_TEST_DATA) + "/install/packed.trn"));
  s.offer("current.dll", Stored("current.dll", "never fetched"));
  s.offer("gone.dll");  // no package on the server
  s.installed("packed.dll", 2001);
  s.installed("current.dll", 2020);
  s.start();
  ASSERT_EQ(s.ticks(), (std::vector<bool>{true, true, false, true}));
  ASSERT_TRUE(s.w->bbtPobierz->isEnabled());

  // The button is held back while the run goes on.
  bool disabledDuring = false;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] { disabledDuring |= !s.w->bbtPobierz->isEnabled(); });
  probe.start(0);
  QTest::mouseClick(s.w->bbtPobierz, Qt::LeftButton);
  probe.stop();

  EXPECT_TRUE(disabledDuring);
  EXPECT_EQ(s.boxes.texts(),
            QStringList{QString::fromUtf8("Wystąpił błąd podczas pobierania aktualizacji dla: gone.trn")});
  EXPECT_EQ(Slurp(s.taron + "stored.dll"), "stored, new");
  EXPECT_EQ(Slurp(s.taron + "packed.dll"), packedDll);
  EXPECT_EQ(Slurp(s.taron + "current.dll"), "old current.dll");
  EXPECT_FALSE(fs::exists(s.taron + "gone.dll"));
  const std::time_t serverDate = morvane::test::LocalInstant(2005, 3, 1, 14, 25, 0);
  EXPECT_EQ(MTime(s.taron + "stored.dll"), serverDate);
  EXPECT_EQ(MTime(s.taron + "packed.dll"), serverDate);

  EXPECT_EQ(s.row(0)->text(0), "stored.dll" + kSuffix);
  EXPECT_EQ(s.row(1)->text(0), "packed.dll" + kSuffix);
  EXPECT_EQ(s.row(2)->text(0), "current.dll");
  EXPECT_EQ(s.row(3)->text(0), "gone.dll");
  EXPECT_EQ(s.ticks(), (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(s.w->StatusText(), "packed.dll" + kSuffix);
  EXPECT_EQ(s.w->Label1->text(), QString::fromUtf8("Liczba zaktualizowanych plików: 2"));
  EXPECT_TRUE(s.w->Label1->isVisible());
  EXPECT_TRUE(s.w->bbtPobierz->isEnabled());
  EXPECT_FALSE(s.run.splash.isVisible());

  // The dated files now count as current: a refresh ticks only the missing one.
  QTest::mouseClick(s.w->sbRefreshList, Qt::LeftButton);
  EXPECT_EQ(s.ticks(), (std::vector<bool>{false, false, false, true}));
  EXPECT_TRUE(s.w->Label1->text().isEmpty());
}

TEST(DownloadCommand, RefusedWhileTaronRuns) {
  Source s;
  s.offer("a.dll", Stored("a.dll", "new"));
  s.start();
  ASSERT_EQ(s.ticks(), std::vector<bool>{true});
  const std::size_t before = s.requests();
  XvfbServer x;
  ScopedEnv display("DISPLAY", x.display());
  TaronWindow taron(x.display(), "TARON");
  QTest::mouseClick(s.w->bbtPobierz, Qt::LeftButton);
  EXPECT_EQ(s.boxes.texts(),
            QStringList{QString::fromUtf8("Przed pobraniem aktualizacji należy zamknąć program TaRoN!")});
  EXPECT_EQ(s.requests(), before) << "nothing downloaded";
  EXPECT_FALSE(fs::exists(s.taron + "a.dll"));
  EXPECT_EQ(s.ticks(), std::vector<bool>{true});
  EXPECT_TRUE(s.w->Label1->text().isEmpty());
  EXPECT_TRUE(s.w->bbtPobierz->isEnabled());
}

TEST(ListCommands, SelectAllAndARefreshWhileItIsSet) {
  Source s;
  s.offer("a.dll");
  s.offer("b.dll");
  s.offer("c.dll");
  s.installed("b.dll", 2020);  // current: the list leaves it unticked
  s.start();
  ASSERT_EQ(s.ticks(), (std::vector<bool>{true, false, true}));

  s.w->chbSelectAll->click();
  EXPECT_EQ(s.ticks(), (std::vector<bool>{true, true, true}));
  s.w->chbSelectAll->click();
  EXPECT_EQ(s.ticks(), (std::vector<bool>{false, false, false})) << "the rows the list ticked too";

  s.w->chbSelectAll->click();
  s.w->Label1->setText(QString::fromUtf8("Liczba zaktualizowanych plików: 9"));
  const QColor before = s.w->lvFilesToUpdate->palette().color(QPalette::Base);
  // What the window shows while the refresh downloads.
  QColor during;
  QString statusDuring;
  std::vector<bool> ticksDuring;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (statusDuring.isEmpty()) {
      statusDuring = s.w->StatusText();
      during = s.w->lvFilesToUpdate->palette().color(QPalette::Base);
      ticksDuring = s.ticks();
    }
  });
  probe.start(0);
  QTest::mouseClick(s.w->sbRefreshList, Qt::LeftButton);
  probe.stop();
  EXPECT_EQ(statusDuring, QString::fromUtf8("Proszę czekać"));
  EXPECT_EQ(during, QColor(255, 0, 0));
  EXPECT_EQ(ticksDuring, (std::vector<bool>{false, false, false})) << "cleared before the list building";
  EXPECT_FALSE(s.w->chbSelectAll->isChecked());
  EXPECT_EQ(s.ticks(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(s.w->lvFilesToUpdate->palette().color(QPalette::Base), before);
  EXPECT_TRUE(s.w->StatusText().isEmpty());
  EXPECT_TRUE(s.w->Label1->text().isEmpty());
}

// Rows of entries that are no bare file names can never be installed:
// "select all" leaves them alone.
TEST(ListCommands, SelectAllPassesOverEntriesThatCanNeverBeInstalled) {
  Source s;
  s.offer("a.dll");
  s.index += "sub\\b.dll\r\n..\r\n";
  s.offer("c.dll");
  s.start();
  ASSERT_EQ(s.w->lvFilesToUpdate->topLevelItemCount(), 4);
  ASSERT_EQ(s.ticks(), (std::vector<bool>{true, false, false, true}));
  s.w->chbSelectAll->click();
  EXPECT_EQ(s.ticks(), (std::vector<bool>{true, false, false, true}));
  // Ticked by hand, a row is still cleared with the others.
  s.row(1)->setCheckState(0, Qt::Checked);
  s.w->chbSelectAll->click();
  EXPECT_EQ(s.ticks(), (std::vector<bool>{false, false, false, false}));
}

// Every pass may open the information page; there is one window for it.
TEST(ListCommands, ARefreshShowsThePageInTheWindowAlreadyOpen) {
  Source s;
  s.run.source.put("MorvaneUpd2Txt.html", "<html><body>Nowości</body></html>");
  s.index = "MorvaneUpd2Txt.html\r\n";  // listed: every pass opens it
  s.offer("a.dll");
  s.start();
  const QPointer<TfrmMorvaneUpd2Info> page = frmMorvaneUpd2Info;
  ASSERT_TRUE(page);
  QTest::mouseClick(s.w->sbRefreshList, Qt::LeftButton);
  QTest::mouseClick(s.w->sbRefreshList, Qt::LeftButton);
  EXPECT_EQ(frmMorvaneUpd2Info, page);
  int windows = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    windows += qobject_cast<TfrmMorvaneUpd2Info*>(w) != nullptr;
  EXPECT_EQ(windows, 1);
  EXPECT_TRUE(page->isVisible());
}

// Answers the chooser that the next "Zmień" opens: OK at `dir`, or Cancel.
void AnswerChooser(const std::optional<std::string>& dir) {
  QTimer::singleShot(0, [dir] {
    ASSERT_TRUE(frmUstalKat);
    if (dir) {
      frmUstalKat->OpenAt(*dir);
      frmUstalKat->BitBtn1->click();
    } else {
      frmUstalKat->BitBtn2->click();
    }
  });
}

std::string StoredDir(const Source& s) {
  std::string text;
  morvane::LoadProgramDirSetting(s.run.tmp / "conf/MorvaneUpd.conf", text);
  return text;
}

TEST(ListCommands, ChangeDirectory) {
  Source s;
  s.offer("a.dll");
  s.start();

  // Cancelled: the directory is settled again, stored, and the list rebuilt.
  std::size_t before = s.requests();
  AnswerChooser(std::nullopt);
  QTest::mouseClick(s.w->SpeedButton1, Qt::LeftButton);
  EXPECT_EQ(s.w->RunState().programDir, s.taron);
  EXPECT_EQ(StoredDir(s), s.taron);
  EXPECT_GT(s.requests(), before) << "the list was built again";
  EXPECT_FALSE(s.w->SpeedButton1->font().bold());

  // Another folder with TaRoN.exe.
  const std::string other = fs::path(s.run.tmp.write("other/TaRoN.exe", "MZ")).parent_path().string();
  AnswerChooser(other);
  QTest::mouseClick(s.w->SpeedButton1, Qt::LeftButton);
  EXPECT_EQ(s.w->RunState().programDir, other + "/");
  EXPECT_EQ(s.w->ledProgramDir->text().toStdString(), other + "/");
  EXPECT_EQ(StoredDir(s), other);

  // A folder without TaRoN.exe, and none in the default places either.
  fs::remove(s.taron + "TaRoN.exe");
  fs::create_directories(s.run.tmp / "empty");
  before = s.requests();
  AnswerChooser(s.run.tmp / "empty");
  QTest::mouseClick(s.w->SpeedButton1, Qt::LeftButton);
  EXPECT_TRUE(s.w->RunState().programDir.empty());
  EXPECT_EQ(StoredDir(s), other) << "nothing stored";
  EXPECT_TRUE(s.w->SpeedButton1->font().bold());
  EXPECT_TRUE(s.w->ledProgramDir->text().isEmpty());
  EXPECT_FALSE(s.w->bbtPobierz->isEnabled());
  EXPECT_EQ(s.requests(), before) << "the list is not rebuilt";
}

TEST(ListCommands, ADirectoryOnTheCommandLineWinsOverTheChosenOne) {
  Source s;
  s.offer("a.dll");
  const std::string param = fs::path(s.run.tmp.write("param/TaRoN.exe", "MZ")).parent_path().string();
  s.run.dm.ParamProgramDir = param;
  s.start();
  const std::string other = fs::path(s.run.tmp.write("other/TaRoN.exe", "MZ")).parent_path().string();
  AnswerChooser(other);
  QTest::mouseClick(s.w->SpeedButton1, Qt::LeftButton);
  EXPECT_EQ(s.w->RunState().programDir, param + "/");
  EXPECT_EQ(StoredDir(s), other) << "the choice is stored all the same";
}

TEST(ListCommands, WithoutAnUpdateIndexTheListIsEmpty) {
  Source s;
  std::string closed;
  {
    NginxServer gone;  // its port is free again once it stops
    closed = gone.url();
  }
  ScopedEnv unreachable{"MORVANE_UPD_SOURCE", closed};
  s.start();
  ASSERT_FALSE(s.w->RunState().connected);
  ASSERT_TRUE(s.w->RunState().rows.empty());
  s.w->chbSelectAll->click();
  s.w->sbRefreshListClick();
  EXPECT_EQ(s.w->lvFilesToUpdate->topLevelItemCount(), 0);
  EXPECT_TRUE(s.w->StatusText().isEmpty());
  EXPECT_TRUE(s.w->sbRefreshList->isEnabled());
}

// --- Undo command -------------------------------------------------------------------

const QString kUndoQuestion = QString::fromUtf8("Przywrócić pliki sprzed ostatniej aktualizacji?");

// stored.dll installed in 2001 and new.dll not at all: both are ticked, and
// the download installs both.
void InstallTwo(Source& s) {
  s.offer("stored.dll", Stored("stored.dll", "stored, new"));
  s.offer("new.dll", Stored("new.dll", "new"));
  s.installed("stored.dll", 2001);
  s.start();
  ASSERT_EQ(s.ticks(), (std::vector<bool>{true, true}));
  ASSERT_FALSE(s.w->bbtCofnij->isEnabled()) << "nothing installed yet";
  QTest::mouseClick(s.w->bbtPobierz, Qt::LeftButton);
  ASSERT_EQ(Slurp(s.taron + "stored.dll"), "stored, new");
}

TEST(UndoCommand, SitsRightOfTheDownloadButtonInItsStyle) {
  Source s;
  s.start();
  const QPushButton* download = s.w->bbtPobierz;
  const QPushButton* undo = s.w->bbtCofnij;
  EXPECT_EQ(undo->parentWidget(), s.w->Panel2);
  EXPECT_EQ(undo->text(), QString::fromUtf8("Cofnij aktualizację"));
  EXPECT_GE(undo->x(), download->x() + download->width());
  EXPECT_EQ(undo->y(), download->y());
  EXPECT_EQ(undo->height(), download->height());
  EXPECT_EQ(undo->iconSize(), download->iconSize());
  EXPECT_FALSE(undo->icon().isNull());
  EXPECT_NE(undo->icon().cacheKey(), download->icon().cacheKey());
  // Whole, text and glyph, inside the panel of the window at its design size.
  EXPECT_LE(undo->x() + undo->width(), s.w->Panel2->contentsRect().right());
  EXPECT_GE(undo->width(), undo->sizeHint().width());
  // The rest of the panel as it was.
  EXPECT_EQ(download->geometry(), QRect(200, 7, 228, 43));
  EXPECT_EQ(s.w->chbSelectAll->geometry(), QRect(16, 19, 161, 17));
  EXPECT_EQ(s.w->Label1->pos(), QPoint(2, 45));
}

// On exactly when the shown directory has a backup: after an installation
// into it, not for another directory, and no more once undone.
TEST(UndoCommand, EnabledOnlyWithABackupOfTheShownDirectory) {
  Source s;
  InstallTwo(s);
  EXPECT_TRUE(s.w->bbtCofnij->isEnabled());

  const std::string other = fs::path(s.run.tmp.write("other/TaRoN.exe", "MZ")).parent_path().string();
  AnswerChooser(other);
  QTest::mouseClick(s.w->SpeedButton1, Qt::LeftButton);
  ASSERT_EQ(s.w->RunState().programDir, other + "/");
  EXPECT_FALSE(s.w->bbtCofnij->isEnabled());

  AnswerChooser(s.taron);
  QTest::mouseClick(s.w->SpeedButton1, Qt::LeftButton);
  ASSERT_EQ(s.w->RunState().programDir, s.taron);
  EXPECT_TRUE(s.w->bbtCofnij->isEnabled());

  s.boxes.answer = "Tak";
  QTest::mouseClick(s.w->bbtCofnij, Qt::LeftButton);
  EXPECT_FALSE(s.w->bbtCofnij->isEnabled());
}

TEST(UndoCommand, NieDoesNothingTakRestoresAndRefreshes) {
  Source s;
  InstallTwo(s);
  const std::time_t installedTime = MTime(s.taron + "stored.dll");
  const std::size_t requests = s.requests();

  s.boxes.answer = "Nie";
  QTest::mouseClick(s.w->bbtCofnij, Qt::LeftButton);
  ASSERT_EQ(s.boxes.boxes.size(), 1u);
  const Box& question = s.boxes.boxes[0];
  EXPECT_EQ(question.text, kUndoQuestion);
  EXPECT_EQ(question.icon, QMessageBox::Question);
  EXPECT_EQ(question.buttons, (QStringList{"Nie", "Tak"}));
  EXPECT_EQ(Slurp(s.taron + "stored.dll"), "stored, new");
  EXPECT_EQ(MTime(s.taron + "stored.dll"), installedTime);
  EXPECT_TRUE(fs::exists(s.taron + "new.dll"));
  EXPECT_EQ(s.requests(), requests) << "the list is not built again";
  EXPECT_EQ(s.w->Label1->text(), QString::fromUtf8("Liczba zaktualizowanych plików: 2"));
  EXPECT_TRUE(s.w->bbtCofnij->isEnabled());

  s.boxes.answer = "Tak";
  QTest::mouseClick(s.w->bbtCofnij, Qt::LeftButton);
  EXPECT_EQ(s.boxes.texts(), (QStringList{kUndoQuestion, kUndoQuestion}));
  EXPECT_EQ(Slurp(s.taron + "stored.dll"), "old stored.dll");
  EXPECT_EQ(MTime(s.taron + "stored.dll"), morvane::test::LocalInstant(2001, 6, 1, 12, 0, 0));
  EXPECT_FALSE(fs::exists(s.taron + "new.dll"));
  // The list was built again on the files as they are now, the counter
  // shows what came back, and the splash is gone.
  EXPECT_GT(s.requests(), requests);
  EXPECT_EQ(s.ticks(), (std::vector<bool>{true, true}));
  EXPECT_EQ(s.row(0)->text(0), "stored.dll") << "no longer updated";
  EXPECT_EQ(s.row(1)->text(0), "new.dll");
  EXPECT_EQ(s.w->Label1->text(), QString::fromUtf8("Liczba przywróconych plików: 2"));
  EXPECT_GE(s.w->Label1->width(), s.w->Label1->fontMetrics().horizontalAdvance(s.w->Label1->text()));
  EXPECT_FALSE(s.run.splash.isVisible());
  EXPECT_TRUE(s.w->bbtPobierz->isEnabled());
  EXPECT_FALSE(s.w->bbtCofnij->isEnabled());
}

// While TaRoN runs, or while another run (with a working folder of its own)
// installs into the same folder, undo puts nothing back.
TEST(UndoCommand, RefusedWhileTaronRunsOrAnotherRunHasTheFolder) {
  const struct {
    const char* what;
    bool taron;  // else another run
    const char* box;
  } cases[] = {
      {"TaRoN runs", true, "Przed pobraniem aktualizacji należy zamknąć program TaRoN!"},
      {"another run", false,
       "Nie udało się cofnąć aktualizacji: Inna kopia programu MorvaneUpd2 aktualizuje właśnie ten katalog "
       "programu TaRoN. Spróbuj ponownie, gdy skończy."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Source s;
    InstallTwo(s);
    XvfbServer x;
    ScopedEnv display("DISPLAY", x.display());
    std::optional<TaronWindow> taron;
    morvane::TRunLock other;
    if (c.taron) {
      taron.emplace(x.display(), "TARON");
    } else {
      ASSERT_EQ(other.TakeProgramDir(s.taron), morvane::TRunLock::TResult::Taken);
    }
    s.boxes.answer = "Tak";
    QTest::mouseClick(s.w->bbtCofnij, Qt::LeftButton);
    EXPECT_EQ(s.boxes.texts(), (QStringList{kUndoQuestion, QString::fromUtf8(c.box)}));
    EXPECT_EQ(Slurp(s.taron + "stored.dll"), "stored, new");
    EXPECT_TRUE(fs::exists(s.taron + "new.dll"));
    EXPECT_TRUE(s.w->bbtCofnij->isEnabled());
  }
}

// A file changed since the installation stays as it is, and one box names
// it; the rest is undone and the list built again.
TEST(UndoCommand, AFileChangedSinceTheInstallationIsLeftAndNamed) {
  Source s;
  InstallTwo(s);
  std::ofstream(s.taron + "new.dll", std::ios::trunc) << "mine";
  s.boxes.answer = "Tak";
  QTest::mouseClick(s.w->bbtCofnij, Qt::LeftButton);
  EXPECT_EQ(
      s.boxes.texts(),
      (QStringList{kUndoQuestion,
                   QString::fromUtf8("Tych plików zmienionych po aktualizacji nie przywrócono:\nnew.dll")}));
  EXPECT_EQ(Slurp(s.taron + "new.dll"), "mine");
  EXPECT_EQ(Slurp(s.taron + "stored.dll"), "old stored.dll");
  EXPECT_EQ(s.w->Label1->text(), QString::fromUtf8("Liczba przywróconych plików: 1"));
}

}  // namespace
