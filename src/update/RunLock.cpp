/*
 * Takes a lock file per TaRoN folder and holds it through the open descriptor. TakeProgramDir
 * opens and checks the file, Lock does the locking for any descriptor and owns it from then on,
 * and the destructor closes it.
 */
#include "RunLock.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "SystemCalls.h"

namespace morvane {

std::string FolderLockDir() {
  std::string dir = UndoStateDir();  // ".../MorvaneUpd2/undo/"
  // Cuts the five characters of "undo/", so UndoStateDir must end with them.
  dir.resize(dir.size() - std::string_view("undo/").size());
  return dir + "locks/";
}

TRunLock::~TRunLock() {
  if (fd_ >= 0) sys::close(fd_);
}

TRunLock::TResult TRunLock::TakeProgramDir(const std::string& programDir, const std::string& lockDir) {
  // One object holds one lock: a second call answers Taken without looking at the folder.
  if (fd_ >= 0) return TResult::Taken;
  const std::string name = StateFolderName(programDir);
  if (name.empty() || lockDir.empty()) return TResult::Failed;
  std::error_code ec;
  std::filesystem::create_directories(lockDir, ec);
  const std::string path = lockDir + (lockDir.back() == '/' ? "" : "/") + name + ".lock";
  // Never through a link, and only a plain file: the lock is no way to
  // open something elsewhere.
  const int fd = sys::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  sys::FileStat st{};
  if (fd >= 0 && (sys::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    sys::close(fd);
    return TResult::Failed;
  }
  return Lock(fd);
}

TRunLock::TResult TRunLock::Lock(int fd) {
  if (fd < 0) return TResult::Failed;
  if (sys::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may change errno.
    const int error = errno;
    sys::close(fd);
    return error == EWOULDBLOCK ? TResult::Busy : TResult::Failed;
  }
  fd_ = fd;
  return TResult::Taken;
}

}  // namespace morvane
