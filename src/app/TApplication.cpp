#include "TApplication.h"

#include "uMessages.h"

#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("MorvaneUpd2"));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowUnhandledError(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowUnhandledError(QStringLiteral("Unknown error"));
  }
  return false;
}
