#pragma once
// Error kinds raised by the catalogue readers. Their texts are the ones the
// user sees in the application's error box.

#include <stdexcept>
#include <string>

// EFOpenError (the update index cannot be opened) and EInOutError (a
// descriptor missing or too short) are shared with the other libraries.
#include "Errors.h"

namespace morvane {

// A text that does not read as a date and time.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An update index with more entries than its reader takes.
class EIndexTooLong : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace morvane
