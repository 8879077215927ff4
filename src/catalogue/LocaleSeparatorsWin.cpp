#include "LocaleFormat.h"

#include <windows.h>

namespace morvane {
namespace {

// The user's separator when it is one ASCII character an 8-bit text can
// hold, else the default.
char UserSeparator(LCTYPE type, char fallback) {
  wchar_t text[8] = {};
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, text, 8) == 0) return fallback;
  return text[0] > L' ' && text[0] < 0x7F ? static_cast<char>(text[0]) : fallback;
}

}  // namespace

LocaleSeparators SystemSeparators() {
  const LocaleSeparators defaults;
  return {UserSeparator(LOCALE_SDATE, defaults.date), UserSeparator(LOCALE_STIME, defaults.time)};
}

}  // namespace morvane
