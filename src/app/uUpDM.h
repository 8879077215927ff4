#pragma once
// Start-up options taken from the command line.

#include <string>
#include <vector>

class TUpDM {
 public:
  std::string ParamInfoPage;
  std::string ParamProgramDir;
  bool InfoPageAllowed = true;

  // args: the positional arguments, without the program path.
  void ParseArguments(const std::vector<std::string>& args);
};

extern TUpDM* UpDM;
