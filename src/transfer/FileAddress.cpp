// The addresses of the files of a source: names percent-encoded as a Windows
// client sends them, and their UTF-8 form.
#include <optional>
#include <string_view>

#include "Cp1250.h"
#include "TextParse.h"
#include "TransferSession.h"

namespace morvane {

std::string Utf8NameAddress(const std::string& url) {
  const std::size_t slash = url.rfind('/');
  if (slash == std::string::npos) return {};
  std::string name;
  bool wide = false;
  for (std::size_t i = slash + 1; i < url.size(); ++i) {
    if (url[i] == '?' || url[i] == '#') return {};
    // An escape that is not two hex digits is no escape: it stays as it
    // stands, and its '%' is encoded with the rest of the name.
    const std::string_view hex = std::string_view(url).substr(i + 1, 2);
    const std::optional<unsigned> byte =
        url[i] == '%' && hex.size() == 2 ? ParseNumber<unsigned>(hex, 16) : std::nullopt;
    if (byte) {
      wide = wide || *byte >= 0x80;
      name += static_cast<char>(*byte);
      i += 2;
    } else {
      name += url[i];
    }
  }
  if (!wide) return {};
  return FileAddress(url.substr(0, slash + 1), Cp1250ToUtf8(name));
}

std::string FileAddress(const std::string& sourceUrl, const std::string& cp1250Name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = sourceUrl;
  for (const char ch : cp1250Name) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace morvane
