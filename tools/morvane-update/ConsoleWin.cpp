#include <windows.h>

#include <atomic>

#include "Console.h"

namespace morvane::cli {
namespace {

std::atomic<bool> stopAsked{false};

// Runs on a thread of its own that the system starts; the job sees the
// flag at its next file.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      stopAsked = true;
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool StderrIsConsole() {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == INVALID_HANDLE_VALUE || !GetConsoleMode(err, &mode)) return false;
  // The erase-to-end sequence needs the console's terminal mode.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int ConsoleWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 20) return width;
  }
  return 80;
}

void CatchStopSignals() {
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopSignalled() {
  return stopAsked;
}

}  // namespace morvane::cli
