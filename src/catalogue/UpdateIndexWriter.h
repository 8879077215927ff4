#pragma once
// The writing side of the update index.

#include <stdexcept>
#include <string>
#include <vector>

namespace morvane {

// An entry that a line of the index cannot hold.
class EIndexWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every entry (Windows-1250) followed by CR LF, in the order given. Raises
// EIndexWriteError for an entry holding CR, LF or NUL.
std::string FormatUpdateIndex(const std::vector<std::string>& entries);

}  // namespace morvane
