#include <exception>

#include "WindowTexts.h"

template <class F>
void Guarded(F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    ShowUnhandledError(e.what());
  } catch (...) {
    ShowUnhandledError(morvane::texts::kUnknownError);
  }
}
