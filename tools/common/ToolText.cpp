/*
 * Turns bytes of unknown origin into terminal text. The UTF-8 route decodes one sequence at a
 * time, the Windows-1250 route one byte at a time. Both use the same control test and the same
 * escape form.
 */
#include "ToolText.h"

#include <cstdio>

#include "Cp1250.h"

namespace morvane::tools {
namespace {

bool IsControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

void Escape(std::string& out, unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", b);
  out += buf;
}

// The length of the well-formed UTF-8 sequence at text[i] and its code
// point; 0 when there is none.
std::size_t Sequence(std::string_view text, std::size_t i, char32_t& c) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  // The mask keeps the lead byte's payload bits: for E2 82 AC, n is 3 and the mask 0x0F, so c goes
  // 2, 0x82, 0x20AC.
  c = n == 1 ? b0 : b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms: C0 AF gives 0x2F, below the 0x80 that two bytes must reach.
  if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return 0;
  return n;
}

}  // namespace

std::string Printable(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    const std::size_t n = Sequence(utf8, i, c);
    if (n == 0 || IsControl(c)) {
      for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k) Escape(out, static_cast<unsigned char>(utf8[i + k]));
      // A bad byte is passed alone, so a valid sequence right behind it is still found.
      i += n == 0 ? 1 : n;
    } else {
      out.append(utf8, i, n);
      i += n;
    }
  }
  return out;
}

std::string PrintableCp1250(std::string_view cp1250) {
  std::string out;
  for (const char ch : cp1250) {
    const auto b = static_cast<unsigned char>(ch);
    if (IsControl(Cp1250ToUnicode(b)))
      Escape(out, b);
    else
      out += Cp1250ToUtf8(std::string_view(&ch, 1));
  }
  return out;
}

}  // namespace morvane::tools
