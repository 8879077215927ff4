#pragma once

#include <QApplication>

// Errors are exceptions; Qt does not let them cross its event loop, so they
// are caught here, shown in an error box with their own text, and the
// program goes on with the next event.
class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};
