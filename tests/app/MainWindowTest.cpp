/*
 * Shows a real main window, which sets its start pass going, and checks the controls, the state
 * behind RunState and the working files left over. In the window tests a RunEnv comes first, as it
 * supplies the settings, the source and the global objects, then a BoxRecorder, so that no box
 * waits for a user, and the window last. Being declared last, the window is destroyed before its
 * surroundings. ShowError is tested directly, without a window.
 */
#include "MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(MainWindow, StartsWithTheInstallationFoundAndCleansItsWorkingFilesOnClose) {
  RunEnv run;
  const std::string taron = run.installDefault();
  // A leftover download and an index from an earlier run: the first has to go during the start
  // pass, the second need only be gone after the close.
  const std::string leftover = run.tmp.write("work/old.trn");
  run.tmp.write("work/MorvaneUpd.info");
  BoxRecorder boxes;

  TfrmMain w;
  frmMain = &w;
  // Refreshing is locked until the start pass has come to its end, so the button is off before the
  // showing and on after it.
  EXPECT_FALSE(w.sbRefreshList->isEnabled());
  ShowAndActivate(w);

  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(w.RunState().infoPageName, "MorvaneUpd2Txt.html");
  // The start pass ran over the source's empty index.
  EXPECT_TRUE(w.RunState().connected);
  EXPECT_TRUE(w.RunState().rows.empty());
  EXPECT_TRUE(w.sbRefreshList->isEnabled());
  EXPECT_EQ(w.windowTitle(), "Morvane Updater-2");
  EXPECT_EQ(w.RunState().programDir, taron);
  EXPECT_EQ(w.ledProgramDir->text().toStdString(), taron);
  EXPECT_TRUE(w.ledProgramDir->isReadOnly());
  EXPECT_TRUE(w.bbtPobierz->isEnabled());
  EXPECT_FALSE(w.ledDownloadFrom->isVisible());
  EXPECT_EQ(w.sbRefreshList->toolTip(), "Odśwież listę");
  EXPECT_EQ(w.SpeedButton1->text(), "&Zmień");  // the mnemonic Alt+Z
  EXPECT_EQ(w.chbSelectAll->text(), "Wybierz wszystkie");
  EXPECT_FALSE(w.chbSelectAll->isChecked());
  EXPECT_EQ(w.bbtPobierz->text(), "Pobierz aktualizacje");
  EXPECT_EQ(w.Label1->text(), "");
  EXPECT_EQ(w.StatusText(), "");
  EXPECT_EQ(w.lvFilesToUpdate->topLevelItemCount(), 0);
  EXPECT_EQ(w.lvFilesToUpdate->headerItem()->text(0), "Wybierz pliki do aktualizacji");
  EXPECT_EQ(w.lvFilesToUpdate->headerItem()->text(1), "Plik na serwerze");
  EXPECT_EQ(w.lvFilesToUpdate->headerItem()->text(2), "Plik w komputerze");
  EXPECT_EQ(w.lvFilesToUpdate->header()->sectionSize(0), 250);
  EXPECT_EQ(w.ProgressBar1->height(), 16);
  EXPECT_EQ(w.Panel1->height(), 53);
  EXPECT_EQ(w.Panel2->height(), 60);
  EXPECT_FALSE(w.bbtPobierz->icon().isNull());
  EXPECT_FALSE(w.sbRefreshList->icon().isNull());
  EXPECT_TRUE(w.Norv.Compressed);
  EXPECT_FALSE(w.Norv.Encrypted);
  EXPECT_TRUE(w.Norv.Key.empty());
  EXPECT_EQ(w.Norv.Entries().Count(), 0);

  // The picture is only for looking at: the result of save is not checked, so a failed write fails
  // no test.
  w.grab().save(QString::fromUtf8(MORVANE_BUILD_DIR "/frmMain.png"));

  EXPECT_FALSE(fs::exists(leftover));  // cleaned up by the start pass
  EXPECT_TRUE(fs::exists(run.tmp / "work/MorvaneUpd.info"));
  w.close();
  frmMain = nullptr;
  EXPECT_FALSE(fs::exists(run.tmp / "work/MorvaneUpd.info"));
  EXPECT_FALSE(w.isVisible());
}

TEST(MainWindow, UnwritableSettingsAreReportedAndLeaveTheDownloadButtonDisabled) {
  RunEnv run;
  run.installDefault();
  // A regular file stands where the settings' folder would be, so nothing can be created below it,
  // not even by root.
  ScopedEnv settingsFile("MORVANE_UPD_SETTINGS", run.tmp.write("not-a-folder") + "/MorvaneUpd.conf");
  BoxRecorder boxes;

  TfrmMain w;
  ShowAndActivate(w);

  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Failed to create key Software\\Morvane\\MorvaneUpd\\TaronDir");
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(w.isVisible());
  // The field shows the Windows default although no folder was taken over: the state stays empty,
  // and the button goes by the state, not by the text.
  EXPECT_EQ(w.RunState().programDir, "");
  EXPECT_FALSE(w.bbtPobierz->isEnabled());
  EXPECT_EQ(w.ledProgramDir->text(), "c:\\Program Files\\Morvane\\TaRoN");
  w.close();
}

TEST(MainWindow, SecondArgumentNamesTheInformationPage) {
  RunEnv run;
  run.dm.ParseArguments({"/nowhere", "Strona.html"});
  BoxRecorder boxes;
  TfrmMain w;
  // The window passes it on when it settles, at its showing.
  ShowAndActivate(w);
  EXPECT_EQ(w.RunState().infoPageName, "Strona.html");
  w.close();
}

TEST(ShowError, ButtonsFollowTheHelpContextAndTheTextStaysAsGiven) {
  BoxRecorder boxes;
  ShowError("Nie można pobrać informacji o aktualizacjach!", 0);
  ShowError("bez kropki", -1);
  ShowError("z pomocą", 1);
  ASSERT_EQ(boxes.boxes.size(), 3u);
  for (const Box& b : boxes.boxes) {
    EXPECT_EQ(b.title, "Error");
    EXPECT_EQ(b.name, "Błąd");  // the title is the platform's, the name ours
    EXPECT_EQ(b.icon, QMessageBox::Critical);
  }
  EXPECT_EQ(boxes.boxes[0].text, "Nie można pobrać informacji o aktualizacjach!");
  EXPECT_EQ(boxes.boxes[1].text, "bez kropki");
  EXPECT_EQ(boxes.boxes[0].buttons, QStringList{"OK"});
  EXPECT_EQ(boxes.boxes[1].buttons, QStringList{"OK"});
  // The recorder sorts the button names, so this is alphabetical order, not the order on screen.
  // The extra parentheses keep the macro from splitting the list at its comma.
  EXPECT_EQ(boxes.boxes[2].buttons, (QStringList{"Help", "OK"}));
}
