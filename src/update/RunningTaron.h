#pragma once
// Is TaRoN running? On Windows a top-level window titled "TARON" says so; on
// Linux TaRoN runs under Wine, whose windows sit inside the window manager's
// frames and whose process may be found before any window is up. No Qt here.

#include <string>
#include <string_view>

namespace morvane {

// A top-level X11 window titled "TARON" in any letter case, or a process
// named "TaRoN.exe" in any letter case, of the user this program runs as:
// another user's TaRoN on the same machine holds up nobody else. The start
// pass and the download command both ask this.
bool TaronIsRunning();

// A window on `display` (nullptr: $DISPLAY) whose _NET_WM_NAME, else WM_NAME,
// is "TARON" in any case: a top-level window, or one or two levels inside a
// top-level frame. A window whose _NET_WM_PID names a process of this
// machine (WM_CLIENT_MACHINE, when given) that another user runs, as seen
// under `procRoot`, does not count. False when there is no display to ask.
bool TaronWindowExists(const char* display = nullptr, const std::string& procRoot = "/proc");

// A process under `procRoot` of this program's real user whose command name
// or first argument (its last path part, "/" or "\" separated) is
// "TaRoN.exe" in any case.
bool TaronProcessExists(const std::string& procRoot = "/proc");

bool IsTaronTitle(std::string_view title);
bool IsTaronProgramName(std::string_view name);

}  // namespace morvane
