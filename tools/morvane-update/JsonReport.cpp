#include "JsonReport.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace morvane::cli {

namespace {

using Json = nlohmann::ordered_json;  // keys in the order scripts have always seen

Json Optional(const std::string& utf8) {
  return utf8.empty() ? Json(nullptr) : Json(utf8);
}

// The serialiser escapes C0 only; DEL and the C1 controls (U+0080 to U+009F,
// C2 80 to C2 9F in UTF-8) can only stand inside strings, as the text is
// valid UTF-8 by then.
std::string EscapeDelAndC1(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    unsigned code = 0x100;
    if (c == 0x7F) {
      code = c;
    } else if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        code = next;
        ++i;
      }
    }
    if (code == 0x100) {
      out += text[i];
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    out += escaped;
  }
  return out;
}

std::string Text(const Json& document) {
  return EscapeDelAndC1(document.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
}

}  // namespace

std::string FilesJson(const std::vector<FileReport>& files, bool install, const std::string& error) {
  Json list = Json::array();
  for (const FileReport& f : files) {
    Json file;
    file["name"] = f.name;
    file["update"] = f.update;
    file["server_version"] = Optional(f.serverVersion);
    file["server_date"] = Optional(f.serverDate);
    file["local_version"] = Optional(f.localVersion);
    file["local_date"] = Optional(f.localDate);
    if (install) file["installed"] = f.installed;
    file["error"] = Optional(f.error);
    list.push_back(std::move(file));
  }
  Json document;
  document["files"] = std::move(list);
  if (!error.empty()) document["error"] = error;
  return Text(document);
}

std::string UndoJson(const std::string& directory, int restored, int removed,
                     const std::vector<std::string>& changed, const std::string& error) {
  Json document;
  document["directory"] = Optional(directory);
  document["restored"] = restored;
  document["removed"] = removed;
  document["changed"] = changed;
  if (!error.empty()) document["error"] = error;
  return Text(document);
}

}  // namespace morvane::cli
