#include "uUpDM.h"

TUpDM* UpDM = nullptr;

void TUpDM::ParseArguments(const std::vector<std::string>& args) {
  ParamProgramDir.clear();
  ParamInfoPage.clear();
  const std::size_t n = args.size();
  // A page name only comes with a directory; any other count is a launcher
  // that should not pop up the page.
  InfoPageAllowed = n == 0 || n == 2;
  if (n > 0) ParamProgramDir = args[0];
  if (n == 2) ParamInfoPage = args[1];
}
