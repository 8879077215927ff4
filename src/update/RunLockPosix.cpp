#include "RunLock.h"
#include "SystemCalls.h"

namespace morvane {

// The folder itself is locked: nothing in it is needed for the lock.
TRunLock::TResult TRunLock::Take(const std::string& folder) {
  if (fd_ >= 0) return TResult::Taken;
  return Lock(sys::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace morvane
