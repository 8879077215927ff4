#pragma once
// Qt is built without exception support and an exception that crosses its
// event or signal code is undefined behaviour. Every function that Qt calls
// (event override, slot, timer, the start pass) runs its body through
// Guarded(), which shows the error's own text as the unhandled-error box
// and returns normally.

#include <exception>
#include <utility>

void ShowGuardedError(const std::exception_ptr& error);

// Runs body(); true when it returned without an error.
template <typename F>
bool Guarded(F&& body) noexcept {
  try {
    std::forward<F>(body)();
    return true;
  } catch (...) {
    ShowGuardedError(std::current_exception());
    return false;
  }
}
