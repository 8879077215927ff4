#pragma once
// Names and texts from product folders, packages, descriptors and version
// resources, as the tools print them on a terminal.

#include <string>
#include <string_view>

namespace morvane::tools {

// UTF-8 as it stands, but every byte of a control character (C0, DEL and
// C1) and every byte that is not UTF-8 escaped as \xNN, so that a hostile
// name cannot drive the terminal.
std::string Printable(std::string_view utf8);

// Windows-1250 text in UTF-8, with the bytes that stand for control
// characters escaped as \xNN.
std::string PrintableCp1250(std::string_view cp1250);

}  // namespace morvane::tools
