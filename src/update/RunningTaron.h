#pragma once
// Is TaRoN running? On Windows a top-level window titled "TARON" says so; on
// Linux TaRoN runs under Wine, whose windows sit inside the window manager's
// frames and whose process may be found before any window is up. No Qt here.

#include <string>
#include <string_view>

namespace morvane {

// A top-level X11 window titled "TARON" in any letter case, or a process
// named "TaRoN.exe" in any letter case. The start pass and the download
// command both ask this.
bool TaronIsRunning();

// A window on `display` (nullptr: $DISPLAY) whose _NET_WM_NAME, else WM_NAME,
// is "TARON" in any case: a top-level window, or one or two levels inside a
// top-level frame. False when there is no display to ask.
bool TaronWindowExists(const char* display = nullptr);

// A process under `procRoot` whose command name or first argument (its last
// path part, "/" or "\" separated) is "TaRoN.exe" in any case.
bool TaronProcessExists(const std::string& procRoot = "/proc");

bool IsTaronTitle(std::string_view title);
bool IsTaronProgramName(std::string_view name);

}  // namespace morvane
