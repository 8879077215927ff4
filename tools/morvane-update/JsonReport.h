#pragma once
// The --json documents of morvane-update. Every text goes out as UTF-8 that
// any reader takes: paths are written as they are where they are UTF-8, each
// byte that is not becomes U+FFFD; control characters (C0, DEL and C1) are
// escaped as \u00XX.

#include <string>
#include <vector>

namespace morvane::cli {

// One row as a script sees it; texts UTF-8, empty ones written as null.
struct FileReport {
  std::string name;
  bool update = false;
  std::string serverVersion, serverDate, localVersion, localDate;
  bool installed = false;
  std::string error;
};

// {"files": [{"name", "update", "server_version", "server_date",
// "local_version", "local_date", ["installed",] "error"}], ["error"]}
std::string FilesJson(const std::vector<FileReport>& files, bool install, const std::string& error);
// {"directory", "restored", "removed", "changed", ["error"]}
std::string UndoJson(const std::string& directory, int restored, int removed,
                     const std::vector<std::string>& changed, const std::string& error);

}  // namespace morvane::cli
