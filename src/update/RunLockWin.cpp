#include "RunLock.h"

namespace morvane {

// A folder cannot be locked there: a file of the locks folder named after
// it is, as for TaRoN's folder. Not one inside the folder, whose files every
// run deletes.
TRunLock::TResult TRunLock::Take(const std::string& folder) {
  return TakeProgramDir(folder, FolderLockDir());
}

}  // namespace morvane
