#pragma once
// One run at a time on a working folder: an advisory lock (flock) on the
// folder itself, so no lock file is needed. The kernel drops it with the
// last descriptor, so a run that was killed never blocks the next one.
// Runs with working folders of their own may still aim at one TaRoN
// folder: installing into it or undoing there takes that folder's lock too,
// a lock file in the state folder, not anything in TaRoN's folder.

#include <string>

#include "UndoBackup.h"

namespace morvane {

// $XDG_STATE_HOME/MorvaneUpd2/locks/ (beside the undo backups' folder),
// ending with "/".
std::string FolderLockDir();

class TRunLock {
 public:
  enum class TResult {
    Taken,
    Busy,    // another process holds it
    Failed,  // the folder cannot be opened or locked
  };

  TRunLock() = default;
  ~TRunLock();
  TRunLock(const TRunLock&) = delete;
  TRunLock& operator=(const TRunLock&) = delete;

  // Takes the lock on `folder` without waiting; it is held until the object
  // goes or the process ends. Not inherited by programs this one starts.
  TResult Take(const std::string& folder);

  // Takes the lock of the TaRoN folder `programDir` without waiting: the
  // file "<name>-<digest>.lock" in `lockDir`, named after the folder as its
  // undo backup is, made when missing and never removed. Failed when the
  // folder does not exist or the file cannot be made.
  TResult TakeProgramDir(const std::string& programDir, const std::string& lockDir = FolderLockDir());

 private:
  TResult Lock(int fd);

  int fd_ = -1;
};

}  // namespace morvane
