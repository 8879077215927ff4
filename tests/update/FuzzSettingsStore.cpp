// The settings store on any file. The input's first line says what to do,
// tab-separated: a key path, a value name, a value to write and another
// value name; the rest is the file. Whatever the file holds, reading either
// refuses or reads; a value written then reads back as written, the other
// value reads as before, and every line but the one replaced is kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "AsciiCase.h"
#include "FuzzFolders.h"
#include "SettingsStore.h"

namespace {

using morvane::ERegistryException;
using morvane::TSettingsStore;

// A value as read: none when reading refused.
std::optional<std::string> Read(const std::string& file, const std::string& key, const std::string& name) {
  try {
    TSettingsStore store(file);
    if (!store.OpenKeyReadOnly(key)) return std::string();
    return store.ReadString(name);
  } catch (const ERegistryException&) {
    return std::nullopt;
  }
}

// Lines as the store reads them (one CR before the LF dropped), counted.
std::map<std::string, int> Lines(const std::string& text) {
  std::map<std::string, int> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++lines[line];
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  const std::string_view control = input.substr(0, lf);
  const std::string text(lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1));
  std::vector<std::string> fields = {"Software\\Morvane\\MorvaneUpd\\TaronDir", "Dir", "C:\\TaRoN\\",
                                     "Other"};
  std::size_t at = 0;
  for (std::size_t i = 0; i < fields.size() && at <= control.size(); ++i) {
    const std::size_t tab = i + 1 < fields.size() ? control.find('\t', at) : std::string_view::npos;
    fields[i] =
        std::string(control.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    at = tab == std::string_view::npos ? control.size() + 1 : tab + 1;
  }
  const std::string &key = fields[0], &name = fields[1], &value = fields[2], &other = fields[3];

  const std::string file = (morvane::fuzz::ScratchRoot("fuzz_settings_store") / "settings.conf").string();
  morvane::fuzz::WriteBytes(file, text.data(), text.size());
  const auto otherBefore = Read(file, key, other);
  Read(file, key, name);

  TSettingsStore store(file);
  try {
    store.CreateKey(key);
    if (!store.OpenKey(key)) std::abort();  // just made
    store.WriteString(name, value);
  } catch (const ERegistryException&) {
    return 0;  // a file it cannot read it does not write
  }
  if (Read(file, key, name) != value) std::abort();
  if (!morvane::SameTextAscii(name, other) && Read(file, key, other) != otherBefore) std::abort();
  // Lines it does not understand stay: at most the replaced one is gone.
  const auto before = Lines(text);
  const auto after = Lines(morvane::fuzz::ReadBytes(file));
  int gone = 0;
  for (const auto& [line, count] : before) {
    const auto it = after.find(line);
    gone += std::max(0, count - (it == after.end() ? 0 : it->second));
  }
  if (gone > 1) std::abort();
  return 0;
}
