#include "ErrorGuard.h"

#include "WindowTextsQt.h"
#include "uMessages.h"

#include <QString>
#include <stdexcept>

void ShowGuardedError(const std::exception_ptr& error) {
  // Showing the box pumps events; nothing may escape from here either.
  try {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      ShowUnhandledError(QString::fromUtf8(e.what()));
    } catch (...) {
      ShowUnhandledError(WindowText(morvane::texts::kUnknownError));
    }
  } catch (...) {
  }
}
