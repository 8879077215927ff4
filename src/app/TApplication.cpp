#include "TApplication.h"

#include "Accessibility.h"
#include "ErrorGuard.h"
#include "WindowTextsQt.h"

#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(WindowText(morvane::texts::kProgramName));
  InstallAccessibility();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowGuardedError(std::current_exception());
  }
  return false;
}
