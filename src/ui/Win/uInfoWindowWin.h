#pragma once
// The information page window: the source's HTML page in the system's
// browser control, kept on top, 800 x 600, centred. Where the control cannot
// be made, the page is opened in the user's default browser instead.

#include <string>

#include <windows.h>

// Sends the window's browser to `address` (UTF-8) and shows the window in
// front without taking the keyboard; returns at once. The first call makes
// the window, later ones reuse it; closing it hides it. Only http://,
// https:// and file:// addresses of an .htm or .html file are opened; others
// are refused, as the default browser is started through the shell, which
// would run a program as readily as it opens a page.
void ShowInfoWindow(const std::string& address);

// Destroys the window at the end of the program.
void DestroyInfoWindows();

// The window, while it exists (nullptr before the first page and when pages
// go to the default browser).
HWND InfoWindowHandle();

// Whether the system can show HTML in a window of ours. Needs COM on this
// thread (the window initialises OLE itself).
bool HtmlEngineAvailable();

// For tests: replaces HtmlEngineAvailable (nullptr: the real check again).
void SetHtmlEngineCheck(bool (*check)());
