#pragma once
// The command line of morvane-update: what it asks for, and its usage text.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace morvane::cli {

struct Options {
  bool install = false;
  bool undo = false;
  bool json = false;
  std::string dir;                 // as given; empty: the stored or default folder
  std::vector<std::string> files;  // UTF-8, as given
};

void Usage(std::FILE* out);

// nullopt: a wrong command line (said on `errors`); `help` set: --help asked.
std::optional<Options> ParseArguments(const std::vector<std::string>& args, bool& help, std::FILE* errors);

}  // namespace morvane::cli
