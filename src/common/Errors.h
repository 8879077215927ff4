#pragma once
// Error kinds that more than one library raises. Their texts are the ones the
// user sees in the application's error box.

#include <stdexcept>
#include <string>

namespace morvane {

// "Cannot open file "<name>". <system error text>"
class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EReadError : public std::runtime_error {
 public:
  EReadError() : std::runtime_error("Stream read error") {}
};

class EWriteError : public std::runtime_error {
 public:
  EWriteError() : std::runtime_error("Stream write error") {}
};

// Input/output failure on a record or a working file: a descriptor missing or
// too short, a download's local file that cannot be opened or created.
class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace morvane
