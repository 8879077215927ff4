#include "uInfoWindowWin.h"

// Placeholder until the window is built.
void ShowInfoWindow(const std::string& address) {
  (void)address;
}

void DestroyInfoWindows() {}
