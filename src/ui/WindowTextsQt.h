#pragma once
// The shared window texts (UTF-8) as the Qt windows show them.

#include "WindowTexts.h"

#include <QString>

inline QString WindowText(const char* text) {
  return QString::fromUtf8(text);
}
