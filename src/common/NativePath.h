#pragma once
// File names as the system takes them. Our own texts are UTF-8 on every
// platform; one implementation per platform.

#include <cstdio>
#include <filesystem>
#include <string>

namespace morvane {

std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// std::fopen for a path; `mode` is ASCII ("rb", "wb").
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

}  // namespace morvane
