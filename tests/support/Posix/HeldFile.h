#pragma once
// A file another program holds open so that it cannot be replaced or
// deleted meanwhile. No such hold exists here: an open file never keeps its
// name from being replaced.

#include <string>

namespace morvane::testplatform {

class THeldFile {
 public:
  explicit THeldFile(const std::string&) {}
  // Whether the file is held.
  bool Held() const { return false; }
};

}  // namespace morvane::testplatform
