// Clearing what a killed installation or undo left in the state folder.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "FileDescriptor.h"
#include "InstallTexts.h"
#include "SystemCalls.h"
#include "UndoFolders.h"

namespace morvane::undo {

// Takes a replaced or dropped backup out of use in one step, by unlinking its journal or renaming
// its folder, before the slow recursive delete, so a kill midway leaves no half-emptied folder
// that still reads as a backup. An interrupted switch is rolled back before anything is deleted.
void ClearLeftovers(const std::string& backupPath) {
  const std::string previous = backupPath + std::string(kPrevious);
  if (InSwitch(backupPath)) {
    if (sys::rename(previous.c_str(), backupPath.c_str()) != 0)
      Fail(texts::kCannotRestoreFolder, backupPath, errno);
    FlushFolder(StateDirOf(backupPath));
  }
  std::error_code ec;
  std::filesystem::remove_all(backupPath + std::string(kNext), ec);
  if (!RemoveReplaced(previous)) Fail(texts::kCannotRemoveFolder, previous, errno);
}

bool RemoveReplaced(const std::string& path) {
  TFd folder(OpenOwnFolder(path));
  if (folder.Get() < 0) {
    if (errno == ENOENT) return true;
    // A link or plain file has no journal inside to unlink; remove_all then takes the link itself,
    // not its target.
    if (errno != ELOOP && errno != ENOTDIR) return false;
  } else if (sys::unlinkat(folder.Get(), std::string(kUndoJournalName).c_str(), 0) != 0 && errno != ENOENT &&
             errno != EISDIR) {
    return false;
  }
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return true;
}

void DropFolder(const std::string& stateDir, const std::string& folder) {
  const std::string path = stateDir + folder, aside = path + std::string(kDropped);
  std::error_code ec;
  // Renaming onto a non-empty folder fails, so remains of an earlier drop go first.
  std::filesystem::remove_all(aside, ec);
  if (sys::rename(path.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return;
    Fail(texts::kCannotRemoveFolder, path, errno);
  }
  // Flushed before the delete, so a power cut does not bring the old name back on a half-emptied
  // folder.
  FlushFolder(stateDir);
  std::filesystem::remove_all(aside, ec);
}

}  // namespace morvane::undo
