#pragma once
// The X display that Qt opened: the `-display` option, else $DISPLAY.

#include <string>

// Its name as Xlib reports it; empty when Qt does not run on X11.
std::string QtX11DisplayName();
