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

// The working folder is the program's own when it holds this file. Then
// every file in it is a working file, whatever its name; elsewhere only the
// names the program gives its downloads are (see IsWorkFileName).
inline constexpr const char* kWorkDirMark = ".MorvaneUpd2-working-folder";

// Marks `folder` as the program's own when it is `dedicated` (a folder made
// for the program alone) or holds nothing yet; a folder that already holds
// other files, such as a home folder named by mistake, is never taken over.
// True when the folder is marked.
bool ClaimWorkDir(const std::string& folder, bool dedicated);

// A name the program gives a download: the index, a descriptor or a package
// (stem + "info" / "trn", the stem empty or ending with ".").
bool IsWorkFileName(const std::string& name);

// Deletes the working files in `folder` (every file but the mark when the
// folder is the program's own, else those named as downloads), with the
// rules of DeleteLocalFiles. Sub-folders are never entered or removed.
void DeleteWorkFiles(const std::string& folder, const std::function<void()>& pump = {});

}  // namespace morvane
