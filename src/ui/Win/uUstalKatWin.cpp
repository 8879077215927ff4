#include "uUstalKatWin.h"

// Placeholder until the chooser is built.
int ChooseDirectory(HWND owner, std::string& directory) {
  (void)owner;
  (void)directory;
  return 2;
}
