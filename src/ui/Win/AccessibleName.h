#pragma once
// Names for assistive technology (MSAA, and UI Automation through it) of
// controls whose caption is not their name: a list, a bar, an icon button.

#include <string>

#include <windows.h>

namespace morvane::win {

// Gives `control` the name `utf8`; where the system cannot annotate
// controls, the control keeps the name it has.
void SetAccessibleName(HWND control, const std::string& utf8);

}  // namespace morvane::win
