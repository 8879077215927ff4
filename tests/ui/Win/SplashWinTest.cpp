// The wait splash on a real screen: the bar read back from the screen while
// the GUI thread is busy and handles no messages.
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ControlIds.h"
#include "WinLayout.h"
#include "WinText.h"
#include "WinUiTestSupport.h"
#include "uSplashWin.h"

namespace morvane {
namespace {

using wintest::PumpUntil;

constexpr COLORREF kNavy = RGB(0, 0, 128);

// The threads of this process.
int ThreadCount() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
}

// The navy bar on the screen across the middle of the panel: how many
// pixels from the left edge of the drawing area on, and whether all of the
// rest is the background.
struct TBar {
  int width = -1;
  bool restIsBackground = false;
};

TBar BarOnScreen(HWND panel) {
  RECT r;
  GetWindowRect(panel, &r);
  const std::vector<COLORREF> row =
      wintest::ScreenRow(r.left + 1, (r.top + r.bottom) / 2, r.right - r.left - 2);
  TBar bar;
  if (row.empty()) return bar;
  bar.width = 0;
  while (bar.width < static_cast<int>(row.size()) && row[static_cast<std::size_t>(bar.width)] == kNavy)
    ++bar.width;
  bar.restIsBackground = true;
  for (std::size_t x = static_cast<std::size_t>(bar.width); x < row.size(); ++x)
    if (row[x] != GetSysColor(COLOR_BTNFACE)) bar.restIsBackground = false;
  return bar;
}

class SplashWin : public ::testing::Test {
 protected:
  TfrmSplash splash;
};

TEST_F(SplashWin, BarGrowsEveryFrameWhileTheGuiThreadIsBusyAndIsWipedAfterwards) {
  ASSERT_TRUE(splash.Handle());
  ASSERT_FALSE(IsWindowVisible(splash.Handle()));
  RECT panel;
  GetClientRect(splash.Panel2(), &panel);
  const int step = (panel.right - 2) / 50;
  ASSERT_GT(step, 0);

  std::vector<int> widths;
  std::vector<ULONGLONG> changes;
  bool clean = true;
  int samples = 0;
  splash.Czekaj(
      [&] {
        EXPECT_TRUE(IsWindowVisible(splash.Handle()));
        // Busy, as the work is: no message is handled here.
        const ULONGLONG start = GetTickCount64();
        while (GetTickCount64() - start < 2000) {
          const TBar bar = BarOnScreen(splash.Panel2());
          clean = clean && bar.restIsBackground;
          if (bar.width > 0 && (widths.empty() || bar.width != widths.back())) {
            widths.push_back(bar.width);
            changes.push_back(GetTickCount64());
          }
          Sleep(20);
          ++samples;
        }
      },
      "Pobieranie aktualizacji - proszę czekać...");
  EXPECT_FALSE(IsWindowVisible(splash.Handle()));
  EXPECT_TRUE(clean) << "beside the bar, the area shows the background only";
  // About five frames a second, each wider than the one before by a step
  // (or more, where the machine was too busy to look at every frame).
  std::string seen = std::to_string(samples) + " samples: ";
  for (std::size_t i = 0; i < widths.size(); ++i)
    seen += std::to_string(widths[i]) + "@" + std::to_string(changes[i] - changes[0]) + " ";
  ASSERT_GE(widths.size(), 5u) << seen;
  std::size_t single = 0;
  for (std::size_t i = 1; i < widths.size(); ++i) {
    const int growth = widths[i] - widths[i - 1];
    EXPECT_TRUE(growth > 0 && growth % step == 0) << seen;
    if (growth == step) ++single;
  }
  EXPECT_GE(single * 4, (widths.size() - 1) * 3) << "frames do not reach the screen: " << seen;
  EXPECT_GE(changes.back() - changes.front(), 150u * (widths.back() - widths.front()) / step) << seen;

  // Shown again: the last frame is gone once the GUI thread has repainted.
  ShowWindow(splash.Handle(), SW_SHOWNOACTIVATE);
  EXPECT_TRUE(PumpUntil(2000, [&] { return BarOnScreen(splash.Panel2()).width == 0; }));
  ShowWindow(splash.Handle(), SW_HIDE);
}

TEST_F(SplashWin, AThrowingProcedureHidesTheSplashStopsTheThreadAndPassesTheErrorOn) {
  const int threadsBefore = ThreadCount();
  std::string seen;
  try {
    splash.Czekaj([] { throw std::runtime_error("Compressed file is corrupt"); }, "Komunikat");
    ADD_FAILURE() << "the error did not pass on";
  } catch (const std::runtime_error& e) {
    seen = e.what();
  }
  EXPECT_EQ(seen, "Compressed file is corrupt");
  EXPECT_FALSE(IsWindowVisible(splash.Handle()));
  EXPECT_TRUE(PumpUntil(1000, [&] { return ThreadCount() <= threadsBefore; }))
      << "the animation thread still runs";
}

TEST_F(SplashWin, ShowsTheMessageOfEachCall) {
  const HWND label2 = GetDlgItem(GetDlgItem(splash.Handle(), win::idSplashPanel1), win::idSplashLabel2);
  const HWND label1 = GetDlgItem(GetDlgItem(splash.Handle(), win::idSplashPanel1), win::idSplashLabel1);
  for (const std::string message : {"Pierwszy", "Łączenie z serwerem..."}) {
    std::string shown;
    splash.Czekaj(
        [&] {
          wchar_t text[200];
          GetWindowTextW(label2, text, 200);
          shown = win::Narrow(text);
        },
        message);
    EXPECT_EQ(shown, message);
  }
  wchar_t text[200];
  GetWindowTextW(label1, text, 200);
  EXPECT_EQ(win::Narrow(text), "Proszę czekać...");
  RECT client;
  GetClientRect(splash.Handle(), &client);
  const UINT dpi = win::DpiOf(splash.Handle());
  EXPECT_EQ(client.right, win::Scaled(375, dpi));
  EXPECT_EQ(client.bottom, win::Scaled(69, dpi));
}

// Alt+F4, Escape and a close request do not end the work or the splash:
// they go to the program, which decides.
TEST_F(SplashWin, CloseRequestsGoToTheHandlerAndTheWorkGoesOn) {
  int asked = 0;
  splash.OnCloseAsked([&] { ++asked; });
  bool finished = false;
  splash.Czekaj(
      [&] {
        PostMessageW(splash.Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        PostMessageW(splash.Handle(), WM_SYSKEYDOWN, VK_F4, 1 << 29);
        PostMessageW(splash.Handle(), WM_CLOSE, 0, 0);
        // The work handles messages at its chosen points.
        PumpUntil(3000, [&] { return asked == 3; });
        EXPECT_TRUE(IsWindow(splash.Handle()));
        EXPECT_TRUE(IsWindowVisible(splash.Handle()));
        finished = true;
      },
      "Komunikat");
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace morvane
