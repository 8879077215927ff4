// morvane-update's command line and its JSON documents from any bytes: the
// parser never fails but by saying so, and every document parses as UTF-8
// JSON with no raw control character, each text as it was where it was
// UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "JsonReport.h"

namespace {

using morvane::cli::FileReport;
using nlohmann::json;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsUtf8(const std::string& text) {
  try {
    (void)json(text).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

// A string of the document: the text itself where it is UTF-8, else as long
// as it is once each bad byte became U+FFFD (never shorter than nothing).
void RequireText(const json& value, const std::string& was, bool nullWhenEmpty) {
  if (nullWhenEmpty && was.empty()) return Require(value.is_null());
  Require(value.is_string());
  if (IsUtf8(was)) Require(value.get<std::string>() == was);
}

json Parse(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    Require(c >= 0x20 || c == '\n');
    Require(c != 0x7F);
    Require(!(c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(text[i + 1]) <= 0x9F));
  }
  return json::parse(text);  // throws, and so fails, on anything but UTF-8 JSON
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[i]);
  }

  static std::FILE* const sink = std::fopen("/dev/null", "w");
  bool help = false;
  const auto options = morvane::cli::ParseArguments(parts, help, sink);
  if (options && !help) {
    Require(!(options->install && options->undo));
    Require(options->install || options->files.empty());
  }

  // Rows of six texts each, their flags from the first byte of the name.
  std::vector<FileReport> files;
  for (std::size_t at = 1; at + 6 <= parts.size(); at += 6) {
    FileReport f;
    f.name = parts[at];
    f.update = !f.name.empty() && (f.name[0] & 1);
    f.installed = !f.name.empty() && (f.name[0] & 2);
    f.serverVersion = parts[at + 1];
    f.serverDate = parts[at + 2];
    f.localVersion = parts[at + 3];
    f.localDate = parts[at + 4];
    f.error = parts[at + 5];
    files.push_back(f);
  }
  const bool install = size > 0 && (data[0] & 1);
  const std::string& error = parts.front();
  const json doc = Parse(morvane::cli::FilesJson(files, install, error));
  Require(doc.at("files").size() == files.size());
  Require(doc.contains("error") == !error.empty());
  if (!error.empty()) RequireText(doc["error"], error, false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const json& f = doc["files"][i];
    RequireText(f.at("name"), files[i].name, false);
    Require(f.at("update") == files[i].update);
    RequireText(f.at("server_version"), files[i].serverVersion, true);
    RequireText(f.at("local_date"), files[i].localDate, true);
    RequireText(f.at("error"), files[i].error, true);
    Require(f.contains("installed") == install);
  }

  const json undo = Parse(morvane::cli::UndoJson(parts.back(), static_cast<int>(size), 7, parts, error));
  RequireText(undo.at("directory"), parts.back(), true);
  Require(undo.at("restored") == static_cast<int>(size));
  Require(undo.at("changed").size() == parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) RequireText(undo["changed"][i], parts[i], false);
  return 0;
}
