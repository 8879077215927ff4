#pragma once
// Surroundings of a main window under test: its own settings, working folder
// and Wine prefix, a real nginx as the update source, the wait splash, and
// the boxes the program shows, recorded instead of waiting for a user.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "NginxServer.h"
#include "TempDir.h"
#include "uInfoWindow.h"
#include "uMain.h"
#include "uMessages.h"
#include "uSplash.h"
#include "uUpDM.h"

struct Box {
  QString title, text;
  QMessageBox::Icon icon;
  QStringList buttons;
};

struct BoxRecorder {
  std::vector<Box> boxes;
  BoxRecorder() {
    SetMessageBoxHook([this](QMessageBox& b) {
      QStringList names;
      for (QAbstractButton* button : b.buttons()) names << button->text();
      names.sort();
      boxes.push_back({b.windowTitle(), b.text(), b.icon(), names});
    });
  }
  ~BoxRecorder() { SetMessageBoxHook({}); }
  QStringList texts() const {
    QStringList t;
    for (const Box& b : boxes) t << b.text;
    return t;
  }
};

// One run's surroundings. The source serves an empty index unless a test
// puts something else there.
struct RunEnv {
  TempDir tmp;
  NginxServer source;
  ScopedEnv wine{"WINEPREFIX", tmp / "wine"};
  ScopedEnv work{"MORVANE_UPD_WORKDIR", tmp / "work"};
  ScopedEnv settings{"MORVANE_UPD_SETTINGS", tmp / "conf/MorvaneUpd.conf"};
  ScopedEnv sourceUrl{"MORVANE_UPD_SOURCE", source.url()};
  TUpDM dm;
  TfrmSplash splash;

  explicit RunEnv(const std::string& sourceConfig = "") : source(sourceConfig) {
    UpDM = &dm;
    frmSplash = &splash;
    std::filesystem::create_directories(tmp / "work");
    source.put("MorvaneUpd.info", "");
  }
  ~RunEnv() {
    DestroyInfoWindows();
    frmSplash = nullptr;
    UpDM = nullptr;
  }
  // TaRoN's default folder in the prefix, with its executable.
  std::string installDefault() const {
    return std::filesystem::path(tmp.write("wine/drive_c/Program Files/Morvane/TaRoN/TaRoN.exe", "MZ"))
               .parent_path()
               .string() +
           "/";
  }
};

inline void ShowAndActivate(TfrmMain& w) {
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QApplication::processEvents();
}
