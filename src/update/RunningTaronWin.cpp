#include <windows.h>

#include "RunningTaron.h"

namespace morvane {

// The system's own search ignores letter case in the title. Top-level
// windows belong to one desktop of one session, so another user's TaRoN is
// not seen.
bool TaronIsRunning() {
  return FindWindowW(nullptr, L"TARON") != nullptr;
}

}  // namespace morvane
