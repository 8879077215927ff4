#pragma once
// Writing package entries into one directory, never outside it.

#include <stdexcept>
#include <string>

#include "NorvStreamCol.h"

namespace morvane::pack {

class EExtractError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name an entry is written under: its last component after "\", "/" or
// a drive colon, as UTF-8. Raises EExtractError for a name that is empty,
// "." or ".." after that, or that holds a NUL.
std::string OutputName(const std::string& entryName);

// Writes every entry, in the order of Entries, into dir (created when
// missing). A later entry with the same output name replaces an earlier one.
// Each file is written beside its target and renamed over it, so a link
// already in dir is replaced, never followed.
void ExtractAll(const TNorvStreams& norv, const std::string& dir);

}  // namespace morvane::pack
