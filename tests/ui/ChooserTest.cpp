// The directory chooser, driven as a user would: keys and double-clicks on
// the modal dialog while ChooseDirectory waits.
#include "TDirectoryListBox.h"
#include "TempDir.h"
#include "uMessages.h"
#include "uUstalKat.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

// The order of the members matters: prefix_ and home come before the ScopedEnv objects that are
// given their paths, and C++ initialises members in declaration order. Destruction runs the other
// way, so the directories outlast both. The d: link leads nowhere, which gives the tests an
// unreadable drive.
class ChooserTest : public ::testing::Test {
 protected:
  ChooserTest() : wine_("WINEPREFIX", prefix_.path()), home_("HOME", home.path()) {
    fs::create_directories(prefix_ / "drive_c/Program Files/Morvane/TaRoN");
    fs::create_directories(prefix_ / "drive_c/windows");
    fs::create_directories(prefix_ / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix_ / "dosdevices/c:");
    fs::create_symlink("/nonexistent-morvane-drive", prefix_ / "dosdevices/d:");
    driveC = fs::canonical(prefix_ / "drive_c").string();
  }
  // The tests' hooks capture local variables by reference, so none may stay installed once a test
  // is over.
  ~ChooserTest() override { SetMessageBoxHook(nullptr); }

  // Runs ChooseDirectory on `dir`, doing `act` with the dialog once it runs.
  int Choose(std::string& dir, const std::function<void(TfrmUstalKat&)>& act) {
    // ChooseDirectory returns only when the dialog is closed, so the action is queued first and
    // runs from the dialog's own event loop. An ASSERT in it leaves just the lambda, not the test.
    QTimer::singleShot(0, [act] {
      ASSERT_TRUE(frmUstalKat);
      ASSERT_TRUE(frmUstalKat->isVisible());
      act(*frmUstalKat);
      // A dialog that is still open would block the test for good.
      if (frmUstalKat && frmUstalKat->isVisible()) {
        ADD_FAILURE() << "the dialog did not close";
        // Neither 1 (OK) nor 2 (Cancel), so the caller's check of the result fails as well.
        frmUstalKat->done(99);
      }
    });
    return ChooseDirectory(dir);
  }

  static void Press(TfrmUstalKat& dialog, Qt::Key key) { QTest::keyClick(dialog.DirectoryListBox, key); }
  // Enter outside the folder list, which opens folders with it.
  static void Enter(TfrmUstalKat& dialog) { QTest::keyClick(dialog.DriveComboBox1, Qt::Key_Return); }

  // Matching by the end of the text could hit several entries, so exactly one is required before
  // it is clicked.
  static void DoubleClick(TDirectoryListBox* list, const QString& text) {
    const auto items = list->findItems(text, Qt::MatchEndsWith);
    ASSERT_EQ(items.size(), 1) << text.toStdString();
    // An entry scrolled out of view has a rectangle outside the viewport, and the clicks would
    // miss it.
    list->scrollToItem(items[0]);
    const QPoint at = list->visualItemRect(items[0]).center();
    // A user's double-click begins with a plain click, so one is sent first.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  }

  TempDir prefix_;
  TempDir home;
  ScopedEnv wine_;
  ScopedEnv home_;
  std::string driveC;
};

}  // namespace

TEST_F(ChooserTest, EnterAnswersOkWithTheStartDirectoryAsTheListSpellsIt) {
  const std::string taron = driveC + "/Program Files/Morvane/TaRoN";
  struct {
    std::string start;
    std::string expected;
  } cases[] = {
      {taron + "/", taron},
      {taron, taron},
      {driveC + "//Program Files/./Morvane/../Morvane/TaRoN", taron},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    std::string dir = c.start;
    // dir is both input and output, hence the copy of the start value. The third row loses its
    // double slash, "." and "..", the first its trailing slash, while the root keeps its only one.
    EXPECT_EQ(Choose(dir, [](TfrmUstalKat& d) { Enter(d); }), 1) << c.start;
    EXPECT_EQ(dir, c.expected) << c.start;
  }
}

TEST_F(ChooserTest, LayoutAndButtons) {
  std::string dir = driveC;
  // The checks run while the dialog is open, so the last step has to close it.
  Choose(dir, [](TfrmUstalKat& d) {
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Katalog plików importu"));
    EXPECT_EQ(d.size(), QSize(285, 250));
    EXPECT_EQ(d.BitBtn1->text(), QStringLiteral("OK"));
    EXPECT_EQ(d.BitBtn2->text(), QStringLiteral("Anuluj"));
    // Being the default button is what lets Enter in the drive box answer OK.
    EXPECT_TRUE(d.BitBtn1->isDefault());
    EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
    d.BitBtn1->click();
  });
}

TEST_F(ChooserTest, BrowsingThenOkReturnsTheFolderOpened) {
  std::string dir = driveC;
  ASSERT_EQ(Choose(dir,
                   [](TfrmUstalKat& d) {
                     DoubleClick(d.DirectoryListBox, QStringLiteral("Program Files"));
                     // Morvane appears in the list only because the double-click before opened its
                     // parent.
                     DoubleClick(d.DirectoryListBox, QStringLiteral("Morvane"));
                     // A plain click selects without moving.
                     QTest::mouseClick(
                         d.DirectoryListBox->viewport(), Qt::LeftButton, {},
                         d.DirectoryListBox->visualItemRect(d.DirectoryListBox->item(0)).center());
                     d.BitBtn1->click();
                   }),
            1);
  // The first entry is highlighted when OK is clicked, yet the folder opened last is given back:
  // selection alone does not count.
  EXPECT_EQ(dir, driveC + "/Program Files/Morvane");
}

// The depth shows as indentation and is not part of the names.
TEST_F(ChooserTest, ReturnInTheListOpensTheHighlightedFolderAndOkGivesItBack) {
  std::string dir = driveC + "/Program Files";
  ASSERT_EQ(Choose(dir,
                   [](TfrmUstalKat& d) {
                     TDirectoryListBox* list = d.DirectoryListBox;
                     EXPECT_EQ(list->currentItem()->text(), QStringLiteral("Program Files"));
                     // Down only moves the highlight; the Return that follows opens Morvane and
                     // must not reach the default button, so the dialog stays open.
                     Press(d, Qt::Key_Down);
                     EXPECT_EQ(list->currentItem()->text(), QStringLiteral("Morvane"));
                     Press(d, Qt::Key_Return);
                     EXPECT_TRUE(d.isVisible());
                     EXPECT_EQ(list->currentItem()->text(), QStringLiteral("Morvane"));
                     // Levels count from the drive's folder: that is 1, Program Files 2, Morvane
                     // 3.
                     EXPECT_EQ(list->currentItem()->data(Qt::AccessibleDescriptionRole).toString(),
                               QStringLiteral("Poziom 3"));
                     // Return means "open" in the list but "press" on a button, so the focus moves
                     // to OK first.
                     d.BitBtn1->setFocus();
                     QTest::keyClick(d.BitBtn1, Qt::Key_Return);
                   }),
            1);
  EXPECT_EQ(dir, driveC + "/Program Files/Morvane");
}

TEST_F(ChooserTest, CancelLeavesTheArgumentAloneEvenAfterBrowsing) {
  const fs::path cwd = fs::current_path();
  std::string dir = driveC + "/windows/";
  std::string shown;
  EXPECT_EQ(Choose(dir,
                   [&](TfrmUstalKat& d) {
                     // The drive's own entry shows its full path, and opening it goes up from
                     // windows to the root of the drive.
                     DoubleClick(d.DirectoryListBox, QString::fromStdString(driveC));
                     DoubleClick(d.DirectoryListBox, QStringLiteral("Program Files"));
                     // Read before Escape, to prove that the browsing really changed the folder
                     // and that Cancel had something to discard.
                     shown = d.Directory();
                     Press(d, Qt::Key_Escape);
                   }),
            2);
  EXPECT_EQ(shown, driveC + "/Program Files");
  // Even the trailing slash survives, so the argument was not normalised either.
  EXPECT_EQ(dir, driveC + "/windows/");
  EXPECT_EQ(fs::current_path(), cwd) << "the chooser must not move the process";
}

TEST_F(ChooserTest, MissingStartDirectoryOpensOnTheDefaultLocation) {
  for (const std::string& start : {driveC + "/no such folder", std::string()}) {
    std::string dir = start;
    EXPECT_EQ(Choose(dir, [](TfrmUstalKat& d) { d.BitBtn1->click(); }), 1);
    EXPECT_EQ(dir, driveC) << start;
  }
  // Without drive C the home folder stands in for it.
  fs::remove(prefix_ / "dosdevices/c:");
  // The folder goes as well as the link, so drive C cannot be found through either. It is renamed
  // because fs::remove throws on a directory that is not empty.
  fs::rename(prefix_ / "drive_c", prefix_ / "elsewhere");
  std::string dir;
  EXPECT_EQ(Choose(dir, [](TfrmUstalKat& d) { d.BitBtn1->click(); }), 1);
  EXPECT_EQ(dir, fs::canonical(home.path()).string());
}

TEST_F(ChooserTest, UnreadableDriveShowsTheMessageAndFallsBack) {
  std::vector<std::pair<QString, QString>> boxes;
  // Nobody is there to read a message box, so the hook notes its title and text for the checks
  // below.
  SetMessageBoxHook([&](QMessageBox& box) { boxes.emplace_back(box.windowTitle(), box.text()); });
  std::string dir = driveC + "/windows";
  EXPECT_EQ(Choose(dir,
                   [](TfrmUstalKat& d) {
                     const int driveD = d.DriveComboBox1->findText(QStringLiteral("d:"), Qt::MatchStartsWith);
                     ASSERT_GE(driveD, 0);
                     // Qt runs the change handler inside this call, so by the next line the
                     // message has come and the box is already back on c:.
                     d.DriveComboBox1->setCurrentIndex(driveD);
                     EXPECT_EQ(d.DriveComboBox1->currentText().left(2), QStringLiteral("c:"));
                     d.BitBtn1->click();
                   }),
            1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, QStringLiteral("MorvaneUpd2"));
  EXPECT_EQ(boxes[0].second, QStringLiteral("Dysk niedostępny."));
  // The fallback is the default location, not the windows folder that was open before.
  EXPECT_EQ(dir, driveC);
}

// When the default location cannot be read either, the chooser says so and
// offers no folder: OK is off until a readable drive is picked, and nothing
// is given back.
TEST_F(ChooserTest, AnUnreadableDefaultLocationIsReportedAndNothingIsReturned) {
  QStringList boxes;
  SetMessageBoxHook([&](QMessageBox& box) { boxes << box.text(); });
  const QString driveGone = QStringLiteral("Dysk niedostępny.");
  const QString defaultGone = QStringLiteral("Katalog domyślny niedostępny.");
  // Matches the start of the entry, so text after the drive's name does no harm.
  const auto pickDrive = [](TfrmUstalKat& d, const QString& name) {
    const int i = d.DriveComboBox1->findText(name, Qt::MatchStartsWith);
    ASSERT_GE(i, 0) << name.toStdString();
    d.DriveComboBox1->setCurrentIndex(i);
  };

  // A drive that cannot be read while drive C has gone meanwhile: the
  // folder shown before is not offered instead.
  std::string dir = driveC + "/windows";
  EXPECT_EQ(Choose(dir,
                   [&](TfrmUstalKat& d) {
                     // Moved away while the dialog is open, which leaves the c: link dangling.
                     // Picking d: then fails twice, and the messages come in that order: first the
                     // drive, then the default.
                     fs::rename(prefix_ / "drive_c", prefix_ / "elsewhere");
                     pickDrive(d, QStringLiteral("d:"));
                     EXPECT_EQ(boxes, QStringList({driveGone, defaultGone}));
                     EXPECT_EQ(d.DirectoryListBox->count(), 0);
                     EXPECT_FALSE(d.BitBtn1->isEnabled());
                     Press(d, Qt::Key_Return);
                     EXPECT_TRUE(d.isVisible()) << "Enter gives nothing back";
                     d.BitBtn2->click();
                   }),
            2);
  EXPECT_EQ(dir, driveC + "/windows");

  // A readable drive brings OK back.
  boxes.clear();
  // The new drive_c is empty, so the dialog opens on it for want of a windows folder, and
  // fs::remove can delete it below.
  fs::create_directories(prefix_ / "drive_c");
  dir = driveC + "/windows";
  EXPECT_EQ(Choose(dir,
                   [&](TfrmUstalKat& d) {
                     fs::remove(prefix_ / "drive_c");
                     pickDrive(d, QStringLiteral("d:"));
                     EXPECT_FALSE(d.BitBtn1->isEnabled());
                     pickDrive(d, QStringLiteral("/"));
                     EXPECT_TRUE(d.BitBtn1->isEnabled());
                     Enter(d);
                   }),
            1);
  EXPECT_EQ(dir, "/");

  // No start folder and no default: said at once, and nothing comes back.
  boxes.clear();
  // drive_c is still gone from the step before; with HOME pointing at a missing folder, no default
  // is left.
  ScopedEnv noHome("HOME", home / "gone");
  dir = "/no such folder";
  EXPECT_EQ(Choose(dir,
                   [&](TfrmUstalKat& d) {
                     EXPECT_EQ(boxes, QStringList{defaultGone});
                     EXPECT_FALSE(d.BitBtn1->isEnabled());
                     // accept() gets past the disabled button, yet the answer must still be 2 with
                     // the argument untouched: the dialog itself refuses OK without a folder.
                     d.accept();
                   }),
            2);
  EXPECT_EQ(dir, "/no such folder");
}
