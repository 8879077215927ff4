#pragma once
// The terminal the tool writes its progress to. One implementation per
// platform.

namespace morvane::cli {

// Standard error is a terminal that can redraw a line in place ("\r" and
// the erase-to-end sequence).
bool StderrIsConsole();
// Its width in characters; 80 when unknown.
int ConsoleWidth();
// From now on Ctrl+C (and a request to end) asks for a stop instead of
// ending the process at once.
void CatchStopSignals();
// Such a request came.
bool StopSignalled();

}  // namespace morvane::cli
