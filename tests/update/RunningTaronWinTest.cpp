/*
 * Checks TaronIsRunning against real top-level windows. A helper process is started with a chosen
 * title, the test polls FindWindowW until that exact title shows, and then asks for the answer.
 * When no window appears the case is skipped, because the machine may have no display to make one
 * on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "RunningTaron.h"
#include "WinProcess.h"

namespace morvane {
namespace {

using testwin::TProcess;

std::wstring HelperCommand(const std::wstring& title) {
  std::wstring path = L"" MORVANE_TARON_WINDOW;
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return L"\"" + path + L"\" \"" + title + L"\"";
}

// The helper's window found by its exact title; false when the helper
// ended without one.
bool WindowComesUp(const TProcess& helper, const std::wstring& title) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (FindWindowW(nullptr, title.c_str())) return true;
    // Waiting on the helper doubles as the pause between polls, and a helper that has exited ends
    // the loop long before the 60 seconds are up.
    if (helper.Wait(100) != STILL_ACTIVE) return false;
  }
  return false;
}

TEST(RunningTaronWin, TopLevelWindowTitledTaronInAnyCaseWhileItLives) {
  ASSERT_FALSE(TaronIsRunning());
  {
    TProcess helper(HelperCommand(L"TaRoN"));
    if (!WindowComesUp(helper, L"TaRoN")) {
      ASSERT_EQ(helper.Wait(0), 3u) << "the helper ended otherwise";
      GTEST_SKIP() << "no window can be made here (no display)";
    }
    EXPECT_TRUE(TaronIsRunning());
    PostMessageW(FindWindowW(nullptr, L"TaRoN"), WM_CLOSE, 0, 0);
    // The helper must have ended before the last check, or its window could still be found.
    ASSERT_EQ(helper.Wait(30000), 0u);
  }
  EXPECT_FALSE(TaronIsRunning());
}

TEST(RunningTaronWin, OtherTitlesDoNotCount) {
  for (const wchar_t* title : {L"TaRoN - Mapa", L"TaRoN.exe", L" TARON"}) {
    TProcess helper(HelperCommand(title));
    if (!WindowComesUp(helper, title)) GTEST_SKIP() << "no window can be made here (no display)";
    EXPECT_FALSE(TaronIsRunning());
  }
}

}  // namespace
}  // namespace morvane
