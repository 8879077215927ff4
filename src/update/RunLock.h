#pragma once
// One run at a time on a working folder: an advisory lock (flock) on the
// folder itself, so no lock file is needed. The kernel drops it with the
// last descriptor, so a run that was killed never blocks the next one.

#include <string>

namespace morvane {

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

 private:
  int fd_ = -1;
};

}  // namespace morvane
