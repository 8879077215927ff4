#include "LocaleFormat.h"

#include <cctype>
#include <cstring>

namespace morvane {
namespace {

// First literal punctuation character of a strftime format. Composite
// conversions count with the separator they expand to.
char FirstSeparator(const char* format, char fallback) {
  if (format == nullptr) return fallback;
  for (const char* p = format; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '%') {
      ++p;
      while (*p != '\0' && std::strchr("_-0^#EO123456789", *p) != nullptr) ++p;
      switch (*p) {
        case '\0':
          return fallback;
        case 'D':
          return '/';
        case 'F':
          return '-';
        case 'T':
        case 'R':
          return ':';
        default:
          continue;
      }
    }
    // Multibyte characters of a UTF-8 locale are not separators we can store
    // in an 8-bit text; keep looking.
    if (c < 0x80 && std::ispunct(c)) return static_cast<char>(c);
  }
  return fallback;
}

}  // namespace

LocaleSeparators SeparatorsFromFormats(const char* dateFormat, const char* timeFormat) {
  const LocaleSeparators defaults;
  return {FirstSeparator(dateFormat, defaults.date), FirstSeparator(timeFormat, defaults.time)};
}

}  // namespace morvane
