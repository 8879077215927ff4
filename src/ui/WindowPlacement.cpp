#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void MoveToScreenCentre(QWidget& window, TScreenArea area) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = window.frameGeometry();
  frame.moveCenter((area == TScreenArea::Whole ? screen->geometry() : screen->availableGeometry()).center());
  window.move(frame.topLeft());
}
