#include "UpdateIndex.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CatalogueErrors.h"
#include "NativePath.h"

namespace morvane {

std::vector<std::string> ParseUpdateIndex(std::string_view text, std::size_t maxEntries) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> entries;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (entries.size() == maxEntries)
      throw EIndexTooLong("The update index lists more than " + std::to_string(maxEntries) + " files");
    const auto end = std::min(text.find_first_of("\r\n", pos), text.size());
    entries.emplace_back(text.substr(pos, end - pos));
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return entries;
}

std::vector<std::string> LoadUpdateIndex(const std::filesystem::path& file, std::size_t maxEntries) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(OpenFile(file, "rb"), &std::fclose);
  if (!in) {
    const int err = errno;
    throw EFOpenError("Cannot open file \"" + file.string() + "\". " + std::strerror(err));
  }
  std::string text;
  char buf[8192];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in.get())) > 0) text.append(buf, n);
  // A folder opens but does not read; to the caller it is a file that
  // cannot be opened all the same.
  if (std::ferror(in.get())) {
    const int err = errno;
    throw EFOpenError("Cannot open file \"" + file.string() + "\". " + std::strerror(err));
  }
  return ParseUpdateIndex(text, maxEntries);
}

}  // namespace morvane
