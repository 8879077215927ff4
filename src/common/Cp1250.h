#pragma once
// Windows-1250, the code page of every text the update source sends and of
// the program's own 8-bit texts.

#include <string>
#include <string_view>

namespace morvane {

char32_t Cp1250ToUnicode(unsigned char b);
// Code of c in Windows-1250, or -1 when it has none.
int UnicodeToCp1250(char32_t c);

// Lower case within Windows-1250 itself, so that the folding does not
// depend on which locales the machine has.
unsigned char FoldCp1250(unsigned char c);

std::string Cp1250ToUtf8(std::string_view text);
// Characters without a Windows-1250 code become `replacement`.
std::string Utf8ToCp1250(std::string_view text, char replacement = '?');
std::string Utf16ToCp1250(std::u16string_view text, char replacement = '?');

}  // namespace morvane
