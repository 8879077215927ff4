#pragma once
// Clean-up of the working files left by a run.

#include <functional>
#include <string>

namespace morvane {

// Windows-style wildcard match ('*' and '?'), without regard to ASCII case.
bool MatchesMask(const std::string& name, const std::string& mask);

// Deletes every file in `folder` whose name matches `mask`, hidden ones
// included. Directories and read-only files (no write permission for the
// owner) stay; failed deletions are ignored. `pump` runs after each entry
// of the enumeration so that the window stays responsive.
void DeleteLocalFiles(const std::string& folder, const std::string& mask,
                      const std::function<void()>& pump = {});

}  // namespace morvane
