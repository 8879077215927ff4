#pragma once
// What a tool does first: its arguments in UTF-8, and the terminal told how
// its output is written. One implementation per platform.

#include <string>
#include <vector>

namespace morvane::tools {

std::vector<std::string> StartTool(int argc, char** argv);

}  // namespace morvane::tools
