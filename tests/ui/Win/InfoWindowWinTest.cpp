// The information window: its place and reuse with the browser control, and
// the default browser where there is no HTML engine (Wine here has none).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ControlIds.h"
#include "WinLayout.h"
#include "WinText.h"
#include "WinUiTestSupport.h"
#include "uInfoWindowWin.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using wintest::PumpUntil;

// The Unix path of a file of ours, for Wine's own programs.
std::string UnixPath(const std::wstring& path) {
  using TUnixName = char*(CDECL*)(const wchar_t*);
  const auto unixName = reinterpret_cast<TUnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return {};
  char* name = unixName(path.c_str());
  std::string result = name ? name : "";
  if (name) HeapFree(GetProcessHeap(), 0, name);
  return result;
}

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Wine's default browser made a recorder: winebrowser tries the commands of
// HKCU\Software\Wine\WineBrowser "Browsers" with the address as their last
// argument.
class DefaultBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    dir_ = fs::path(temp) / L"morvane-browser";
    fs::create_directories(dir_);
    record_ = dir_ / L"record.txt";
    const std::string unixDir = UnixPath(dir_.wstring());
    if (unixDir.empty()) GTEST_SKIP() << "not under Wine";
    std::ofstream(dir_ / L"record.sh", std::ios::binary)
        << "printf '%s\\n' \"$1\" >> '" << unixDir << "/record.txt'\n";
    const std::wstring browsers = L"/bin/sh " + win::Wide(unixDir) + L"/record.sh";
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(browsers.c_str()),
                   static_cast<DWORD>((browsers.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The addresses the browser was given, once `lines` of them came.
  std::string Recorded(std::size_t lines) {
    PumpUntil(30000, [&] {
      const std::string text = Slurp(record_);
      return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
    });
    // Whatever else was started has had time to arrive too.
    PumpUntil(1000);
    return Slurp(record_);
  }

  fs::path dir_;
  fs::path record_;
};

TEST_F(DefaultBrowser, WithoutAnHtmlEngineWebPagesGoToTheDefaultBrowserAndNothingElseDoes) {
  ASSERT_FALSE(HtmlEngineAvailable()) << "the tests run with Wine's HTML engine switched off";
  std::ofstream(dir_ / L"notes.txt") << "x";
  std::ofstream(dir_ / L"page.html") << "<p>x</p>";
  const std::string notes = "file:///" + win::Narrow((dir_ / L"notes.txt").generic_wstring());
  for (const std::string& refused :
       {notes, std::string("C:\\windows\\notepad.exe"), std::string("notepad"),
        std::string("mailto:x@example.com"), std::string("http://127.0.0.1/\" --new-window C:\\x.exe")})
    ShowInfoWindow(refused);
  const std::string address = "http://127.0.0.1:9/MorvaneUpd2Txt.html";
  ShowInfoWindow(address);
  EXPECT_EQ(Recorded(1), address + "\n");
  EXPECT_EQ(InfoWindowHandle(), nullptr) << "no empty window";
}

TEST_F(DefaultBrowser, LocalHtmlPagesAreOpenedToo) {
  // The engine registers the HTML files' type; without it, the type the
  // system has for them is named here.
  HKEY key;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CLASSES_ROOT, L".html", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"htmlfile"), sizeof L"htmlfile");
  RegCloseKey(key);
  std::ofstream(dir_ / L"page.html") << "<p>x</p>";
  ShowInfoWindow("file:///" + win::Narrow((dir_ / L"page.html").generic_wstring()));
  const std::string recorded = Recorded(1);
  EXPECT_NE(recorded.find("page.html"), std::string::npos) << recorded;
}

// With an engine, the page gets a window of its own: on top, 800 x 600,
// centred, the same window for every page of the run.
class InfoWindowWin : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHtmlEngineCheck([] { return true; });
  }
  void TearDown() override {
    DestroyInfoWindows();
    SetHtmlEngineCheck(nullptr);
  }
};

void ExpectCentredAndOnTop(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  const UINT dpi = win::DpiOf(hwnd);
  EXPECT_EQ(r.right - r.left, win::Scaled(800, dpi));
  EXPECT_EQ(r.bottom - r.top, win::Scaled(600, dpi));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  EXPECT_LE(std::abs((r.left + r.right) - (monitor.rcWork.left + monitor.rcWork.right)), 1);
  EXPECT_LE(std::abs((r.top + r.bottom) - (monitor.rcWork.top + monitor.rcWork.bottom)), 1);
  EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(IsWindowVisible(hwnd));
}

TEST_F(InfoWindowWin, OnTopCentredAndReused) {
  ShowInfoWindow("http://127.0.0.1:9/MorvaneUpd2Txt.html");
  const HWND hwnd = InfoWindowHandle();
  ASSERT_NE(hwnd, nullptr);
  wchar_t cls[64];
  GetClassNameW(hwnd, cls, 64);
  EXPECT_STREQ(cls, win::kInfoClass);
  wchar_t caption[64];
  GetWindowTextW(hwnd, caption, 64);
  EXPECT_STREQ(caption, L"MorvaneUpd2 Info");
  EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_THICKFRAME);
  ExpectCentredAndOnTop(hwnd);
  PumpUntil(300);
  EXPECT_NE(GetForegroundWindow(), hwnd) << "the page does not take the keyboard";

  // Shown again where the user left it.
  SetWindowPos(hwnd, nullptr, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowInfoWindow("https://127.0.0.1:9/other.html");
  EXPECT_EQ(InfoWindowHandle(), hwnd);
  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.left, 10);

  // Closing (Escape, as in a dialog, or the close button) hides it; the
  // next page brings it back at the centre.
  for (const auto& close : {std::pair<UINT, WPARAM>{WM_KEYDOWN, VK_ESCAPE}, {WM_CLOSE, 0}}) {
    PostMessageW(hwnd, close.first, close.second, 0);
    EXPECT_TRUE(PumpUntil(3000, [&] { return !IsWindowVisible(hwnd); })) << close.first;
    EXPECT_TRUE(IsWindow(hwnd));
    ShowInfoWindow("http://127.0.0.1:9/MorvaneUpd2Txt.html");
    EXPECT_EQ(InfoWindowHandle(), hwnd);
    ExpectCentredAndOnTop(hwnd);
  }

  // A minimised window comes back to its size.
  ShowWindow(hwnd, SW_SHOWMINNOACTIVE);
  ShowInfoWindow("http://127.0.0.1:9/MorvaneUpd2Txt.html");
  EXPECT_FALSE(IsIconic(hwnd));
  ExpectCentredAndOnTop(hwnd);
}

}  // namespace
}  // namespace morvane
