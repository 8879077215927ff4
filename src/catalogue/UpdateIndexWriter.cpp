#include "UpdateIndexWriter.h"

#include <string_view>

namespace morvane {

std::string FormatUpdateIndex(const std::vector<std::string>& entries) {
  std::string text;
  for (const auto& entry : entries) {
    if (entry.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw EIndexWriteError("An index entry cannot hold a line break or a NUL character");
    text.append(entry).append("\r\n");
  }
  return text;
}

}  // namespace morvane
