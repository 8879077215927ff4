#pragma once
// Date and time separators of the user's locale. The program calls
// setlocale(LC_ALL, "") once at start; these read what the C locale then says.

namespace morvane {

struct LocaleSeparators {
  char date = '/';
  char time = ':';
};

// Separators found in strftime-style formats (as nl_langinfo gives them);
// the defaults above where a format has none.
LocaleSeparators SeparatorsFromFormats(const char* dateFormat, const char* timeFormat);

// Separators of the user's locale: on Linux those of the current C locale
// (nl_langinfo(D_FMT) and T_FMT), on Windows the user's date and time
// separators.
LocaleSeparators SystemSeparators();

}  // namespace morvane
