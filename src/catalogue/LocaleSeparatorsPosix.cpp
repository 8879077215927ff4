/*
 * Takes both separators from the current C locale on each call.
 */
#include "LocaleFormat.h"

#include <langinfo.h>

namespace morvane {

LocaleSeparators SystemSeparators() {
  return SeparatorsFromFormats(nl_langinfo(D_FMT), nl_langinfo(T_FMT));
}

}  // namespace morvane
