#pragma once
// Error kinds raised by the catalogue readers. Their texts are the ones the
// user sees in the application's error box.

#include <stdexcept>
#include <string>

// EFOpenError, raised when a file exists but cannot be opened as a stream
// (the update index), is the stream layer's own.
#include "NorvStream.h"

namespace morvane {

// A text that does not read as a date and time.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Record-file input/output failure (a descriptor missing or too short).
class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace morvane
