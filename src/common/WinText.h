#pragma once
// Our texts are UTF-8; the system takes UTF-16.

#include <string>

namespace morvane::win {

std::wstring Wide(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
std::string Narrow(const wchar_t* wide);

}  // namespace morvane::win
