#pragma once
// Surroundings of a main window under test: its own settings, working folder
// and Wine prefix, a real nginx as the update source, the wait splash, and
// the boxes the program shows, recorded instead of waiting for a user.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "RunSurroundings.h"
#include "uInfoWindow.h"
#include "uMain.h"
#include "uMessages.h"
#include "uSplash.h"
#include "uUpDM.h"

struct Box {
  QString title, text;
  QMessageBox::Icon icon;
  QStringList buttons;
  QString name;  // for assistive technology
};

struct BoxRecorder {
  std::vector<Box> boxes;
  QString answer;               // the button to press in a box that has it; none: OK
  std::function<void()> onBox;  // run while the box is up
  BoxRecorder() {
    SetMessageBoxHook([this](QMessageBox& b) {
      QStringList names;
      QAbstractButton* press = nullptr;
      for (QAbstractButton* button : b.buttons()) {
        names << button->text();
        if (button->text() == answer) press = button;
      }
      names.sort();
      boxes.push_back({b.windowTitle(), b.text(), b.icon(), names, b.accessibleName()});
      if (onBox) onBox();
      if (press) press->click();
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
struct RunEnv : RunSurroundings {
  TUpDM dm;
  TfrmSplash splash;

  explicit RunEnv(const std::string& sourceConfig = "") : RunSurroundings(sourceConfig) {
    UpDM = &dm;
    frmSplash = &splash;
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

// A window titled like TaRoN on the display.
class TaronWindow {
 public:
  TaronWindow(const std::string& display, const std::string& title)
      : c_(xcb_connect(display.c_str(), nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 80, 40, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    xcb_map_window(c_, w);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~TaronWindow() { xcb_disconnect(c_); }
  TaronWindow(const TaronWindow&) = delete;
  TaronWindow& operator=(const TaronWindow&) = delete;

 private:
  xcb_connection_t* c_;
};
