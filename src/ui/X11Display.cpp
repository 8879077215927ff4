#include "X11Display.h"

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>

// Last: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>

std::string QtX11DisplayName() {
  const auto* app = qGuiApp;
  if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
  const auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return {};
  const char* name = XDisplayString(display);
  return name ? name : "";
}
