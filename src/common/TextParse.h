#pragma once
// Reading numbers and lines out of text from outside (manifests, keys,
// journals, command lines): one strict way each, whatever the locale; and
// the one small edit names need.

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The whole text as a number in `base`: digits only, no sign, no blank, no
// overflow; none otherwise.
template <std::unsigned_integral T>
std::optional<T> ParseNumber(std::string_view text, int base = 10) {
  if (text.empty() || text[0] == '+') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The same, written the one way it is written: no leading zero but in "0".
template <std::unsigned_integral T>
std::optional<T> ParseCanonicalNumber(std::string_view text) {
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  return ParseNumber<T>(text);
}

// The lines of `text`, each without its LF (and without a CR before it when
// `dropCr`). A last line without an LF is kept as a line; `unfinished` (when
// given) tells whether there was one.
inline std::vector<std::string_view> SplitLines(std::string_view text, bool dropCr = true,
                                                bool* unfinished = nullptr) {
  std::vector<std::string_view> lines;
  if (unfinished) *unfinished = false;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (dropCr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) {
      if (unfinished) *unfinished = true;
      break;
    }
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// `text` without any occurrence of `c`.
inline std::string StripChar(char c, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char x : text)
    if (x != c) out += x;
  return out;
}

}  // namespace morvane
