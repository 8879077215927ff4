// The directory chooser driven as a user would, with keys and clicks posted
// to the modal dialog from a timer while ChooseDirectory waits.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ControlIds.h"
#include "WinText.h"
#include "WinUiTestSupport.h"
#include "uUstalKatWin.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

using TStep = std::function<void(HWND dialog)>;

// The steps of the call in progress, one per tick once the dialog is up.
struct TScript {
  std::vector<TStep> steps;
  std::size_t next = 0;
  int idleTicks = 0;
};
TScript* script = nullptr;

HWND Dialog() {
  return FindWindowW(L"#32770", L"Katalog plików importu");
}

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
  const HWND dialog = Dialog();
  if (!script || !dialog || GetWindowThreadProcessId(dialog, nullptr) != GetCurrentThreadId()) return;
  if (script->next < script->steps.size()) {
    // Advanced first: a step may open a box with a loop of its own.
    const TStep& step = script->steps[script->next++];
    step(dialog);
  } else if (++script->idleTicks > 40) {
    // A dialog that is still open would block the test for good.
    if (script->idleTicks == 41) ADD_FAILURE() << "the dialog did not close";
    if (const HWND box = FindWindowW(L"#32770", L"MorvaneUpd2")) SendMessageW(box, WM_COMMAND, IDOK, 0);
    EndDialog(dialog, 99);
  }
}

int Choose(std::string& dir, std::vector<TStep> steps) {
  TScript run{std::move(steps)};
  script = &run;
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, Tick);
  const int result = ChooseDirectory(nullptr, dir);
  KillTimer(nullptr, timer);
  script = nullptr;
  EXPECT_EQ(run.next, run.steps.size()) << "steps left undone";
  return result;
}

// A key as the user types it on the control that has the focus.
TStep Key(UINT key) {
  return [key](HWND) {
    PostMessageW(GetFocus(), WM_KEYDOWN, key, 1);
    PostMessageW(GetFocus(), WM_KEYUP, key, 0xC0000001);
  };
}

TStep FocusOn(int id) {
  return [id](HWND dialog) {
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, id)), TRUE);
  };
}

HWND List(HWND dialog) {
  return GetDlgItem(dialog, win::idDirectoryListBox);
}

std::wstring ItemText(HWND list, int index) {
  wchar_t text[MAX_PATH + 1] = L"";
  SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text));
  return text;
}

std::vector<std::wstring> Items(HWND list) {
  std::vector<std::wstring> items;
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) items.push_back(ItemText(list, i));
  return items;
}

// Highlights the entry named `name`, or double-clicks it.
TStep Highlight(const std::wstring& name) {
  return [name](HWND dialog) {
    const int index = static_cast<int>(SendMessageW(List(dialog), LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                    reinterpret_cast<LPARAM>(name.c_str())));
    ASSERT_GE(index, 0) << win::Narrow(name);
    SendMessageW(List(dialog), LB_SETCURSEL, index, 0);
  };
}

TStep DoubleClick(const std::wstring& name) {
  return [name](HWND dialog) {
    const HWND list = List(dialog);
    const int index = static_cast<int>(SendMessageW(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                    reinterpret_cast<LPARAM>(name.c_str())));
    ASSERT_GE(index, 0) << win::Narrow(name);
    RECT item;
    SendMessageW(list, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&item));
    const LPARAM at = MAKELPARAM(item.left + 20, (item.top + item.bottom) / 2);
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
  };
}

class ChooserWin : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"A\\B\\C", "A\\b2", "A\\Ą"})
      fs::create_directories(fs::path(root_) / win::Wide(sub));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const std::wstring root_ = L"C:\\chooser";
};

TEST_F(ChooserWin, EnterAnswersOkWithTheStartDirectoryAsTheListSpellsIt) {
  struct {
    std::string start;
    std::string expected;
  } cases[] = {
      {"C:\\chooser\\A\\B\\", "C:\\chooser\\A\\B"},
      {"C:\\chooser\\A\\B", "C:\\chooser\\A\\B"},
      {"C:/chooser/A/./B/../B", "C:\\chooser\\A\\B"},
      {"C:\\chooser\\A\\Ą", "C:\\chooser\\A\\Ą"},
      {"C:\\", "C:\\"},
      // Missing or empty: drive C.
      {"C:\\chooser\\no such folder", "C:\\"},
      {"", "C:\\"},
  };
  for (const auto& c : cases) {
    std::string dir = c.start;
    EXPECT_EQ(Choose(dir, {Key(VK_RETURN)}), 1) << c.start;
    EXPECT_EQ(dir, c.expected) << c.start;
  }
}

TEST_F(ChooserWin, ListShowsThePathFromTheRootDownAndTheSubfolders) {
  std::string dir = "C:\\chooser\\A";
  EXPECT_EQ(Choose(dir, {[](HWND dialog) {
                           const std::vector<std::wstring> expected{L"C:\\", L"chooser", L"A",
                                                                    L"B",    L"b2",      L"Ą"};
                           EXPECT_EQ(Items(List(dialog)), expected);
                           EXPECT_EQ(SendMessageW(List(dialog), LB_GETCURSEL, 0, 0), 2);
                           // Layout and buttons as designed.
                           RECT client;
                           GetClientRect(dialog, &client);
                           EXPECT_EQ(client.right, 285);
                           EXPECT_EQ(client.bottom, 250);
                           EXPECT_FALSE(GetWindowLongPtrW(dialog, GWL_STYLE) & WS_SYSMENU);
                           wchar_t text[50];
                           GetDlgItemTextW(dialog, IDCANCEL, text, 50);
                           EXPECT_STREQ(text, L"Anuluj");
                           EXPECT_EQ(LOWORD(SendMessageW(dialog, DM_GETDEFID, 0, 0)), IDOK);
                         },
                         Key(VK_ESCAPE)}),
            2);
}

TEST_F(ChooserWin, BrowsingThenOkReturnsTheFolderOpened) {
  std::string dir = "C:\\chooser";
  EXPECT_EQ(Choose(dir, {DoubleClick(L"A"), DoubleClick(L"B"), DoubleClick(L"C"), DoubleClick(L"A"),
                         // Return in the list opens the highlighted folder, not OK.
                         FocusOn(win::idDirectoryListBox), Highlight(L"b2"), Key(VK_RETURN),
                         [](HWND dialog) {
                           EXPECT_TRUE(IsWindowVisible(dialog));
                           EXPECT_EQ(Items(List(dialog)).back(), L"b2");
                         },
                         FocusOn(IDOK), Key(VK_RETURN)}),
            1);
  EXPECT_EQ(dir, "C:\\chooser\\A\\b2");
}

TEST_F(ChooserWin, CancelLeavesTheArgumentAloneEvenAfterBrowsing) {
  const fs::path cwd = fs::current_path();
  for (const TStep& cancel : {Key(VK_ESCAPE), TStep([](HWND dialog) {
                                SendMessageW(dialog, WM_COMMAND, IDCANCEL,
                                             reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
                              })}) {
    std::string dir = "C:\\chooser\\A\\";
    EXPECT_EQ(Choose(dir, {DoubleClick(L"B"), FocusOn(win::idDirectoryListBox), cancel}), 2);
    EXPECT_EQ(dir, "C:\\chooser\\A\\");
  }
  EXPECT_EQ(fs::current_path(), cwd) << "the chooser must not move the process";
}

// The message box of the call in progress, answered with OK.
TStep AnswerBox(std::vector<std::wstring>& said) {
  return [&said](HWND) {
    const HWND box = FindWindowW(L"#32770", L"MorvaneUpd2");
    ASSERT_TRUE(box) << "no box";
    wchar_t text[100] = L"";
    GetDlgItemTextW(box, 0xFFFF, text, 100);
    said.push_back(text);
    SendMessageW(box, WM_COMMAND, IDOK, 0);
  };
}

TStep PickDrive(const std::wstring& name) {
  return [name](HWND dialog) {
    const HWND drives = GetDlgItem(dialog, win::idDriveComboBox1);
    const LRESULT index = SendMessageW(drives, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(name.c_str()));
    ASSERT_GE(index, 0) << win::Narrow(name);
    SendMessageW(drives, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(win::idDriveComboBox1, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(drives));
  };
}

std::wstring CurrentDrive(HWND dialog) {
  wchar_t text[20] = L"";
  GetDlgItemTextW(dialog, win::idDriveComboBox1, text, 20);
  return text;
}

TEST_F(ChooserWin, PickingADriveMovesTheListAndAnUnreadableOneFallsBackToDriveC) {
  // A drive whose folder has gone, as an empty removable drive is.
  ASSERT_TRUE(DefineDosDeviceW(0, L"Q:", L"C:\\chooser\\gone"));
  std::vector<std::wstring> said;
  std::string dir = "C:\\chooser\\A\\B";
  // Wine's drive Z: is the root of the Unix file system.
  EXPECT_EQ(Choose(dir, {PickDrive(L"z:"),
                         [](HWND dialog) {
                           EXPECT_EQ(CurrentDrive(dialog), L"z:");
                           const std::vector<std::wstring> items = Items(List(dialog));
                           EXPECT_EQ(items.front(), L"Z:\\");
                           EXPECT_NE(std::find(items.begin(), items.end(), L"tmp"), items.end());
                         },
                         PickDrive(L"q:"), AnswerBox(said),
                         [](HWND dialog) {
                           EXPECT_EQ(CurrentDrive(dialog), L"c:");
                           EXPECT_EQ(Items(List(dialog)).front(), L"C:\\");
                           EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
                         },
                         Key(VK_RETURN)}),
            1);
  EXPECT_EQ(said, std::vector<std::wstring>{L"Dysk niedostępny."});
  EXPECT_EQ(dir, "C:\\");
  DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"Q:", nullptr);
}

// Every control can be reached with Tab, and the lists are named for
// assistive technology.
TEST_F(ChooserWin, ControlsAreNamedAndReachableByTab) {
  std::string dir = "C:\\chooser";
  std::vector<int> order;
  std::vector<TStep> steps;
  for (int i = 0; i < 4; ++i)
    steps.push_back([&order](HWND) {
      order.push_back(GetDlgCtrlID(GetFocus()));
      const HWND focus = GetFocus();
      PostMessageW(focus, WM_KEYDOWN, VK_TAB, 1);
    });
  steps.push_back([](HWND dialog) {
    // Assistive technology names a control without a caption of its own
    // after the label just before it in z-order (Wine's does not yet).
    for (const auto& [id, name] :
         {std::pair{win::idDirectoryListBox, L"Foldery"}, {win::idDriveComboBox1, L"Dysk"}}) {
      const HWND label = GetWindow(GetDlgItem(dialog, id), GW_HWNDPREV);
      wchar_t cls[16] = L"", text[32] = L"";
      GetClassNameW(label, cls, 16);
      GetWindowTextW(label, text, 32);
      EXPECT_EQ(CompareStringOrdinal(cls, -1, L"Static", -1, TRUE), CSTR_EQUAL) << id;
      EXPECT_STREQ(text, name);
    }
  });
  steps.push_back(Key(VK_ESCAPE));
  EXPECT_EQ(Choose(dir, steps), 2);
  EXPECT_EQ(order, (std::vector<int>{IDOK, IDCANCEL, win::idDirectoryListBox, win::idDriveComboBox1}));
}

}  // namespace
}  // namespace morvane
