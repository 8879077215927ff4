#pragma once
// The information page window: the source's HTML page in the system's
// browser control, kept on top, 800 x 600, centred. Where the control cannot
// be made, the page is opened in the user's default browser instead.

#include <string>

// Sends the window's browser to `address` (UTF-8) and shows the window in
// front without taking the keyboard; returns at once. The first call makes
// the window, later ones reuse it; closing it hides it.
void ShowInfoWindow(const std::string& address);

// Destroys the window at the end of the program.
void DestroyInfoWindows();
