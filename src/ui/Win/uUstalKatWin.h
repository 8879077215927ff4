#pragma once
// The directory chooser: a small modal dialog with the system's drives and a
// folder list.

#include <string>

#include <windows.h>

// Shows the chooser over `owner` at `directory` (UTF-8) and waits. Returns 1
// (OK) with the chosen folder in `directory` (without a trailing backslash,
// except at a drive's root), or 2 (Cancel), leaving `directory` alone.
int ChooseDirectory(HWND owner, std::string& directory);
