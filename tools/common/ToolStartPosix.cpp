/*
 * Takes up the user's locale and passes the arguments on unchanged.
 */
#include "ToolStart.h"

#include <clocale>

namespace morvane::tools {

std::vector<std::string> StartTool(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace morvane::tools
