#pragma once
// What the test support needs of the system, on Linux.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace morvane::testplatform {

// Creates a folder from a template ending in XXXXXX; nullptr on failure.
inline const char* MakeTempDir(std::string& templ) {
  return ::mkdtemp(templ.data());
}

inline void SetEnv(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

inline void UnsetEnv(const char* name) {
  ::unsetenv(name);
}

inline void ResetTimeZone() {
  ::tzset();
}

inline void SetModificationTime(const std::filesystem::path& file, std::time_t t) {
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

// Runs `body` in a child process and gives the status it ends with; -1 when
// it ends otherwise or cannot start.
template <typename Body>
std::optional<int> ExitStatusOfChild(Body body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The most memory this process has held so far.
inline long PeakMemoryKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Whether a file name may hold any byte but "/" and NUL.
inline constexpr bool kAnyByteInNames = true;

// Whether the user's folders follow the XDG variables (XDG_STATE_HOME...).
inline constexpr bool kXdgFolders = true;

// A path from our UTF-8 text, and back.
inline std::filesystem::path Utf8Path(const std::string& utf8) {
  return utf8;
}
inline std::string Utf8String(const std::filesystem::path& path) {
  return path.string();
}

// Makes `link` a symbolic link to `target`; false where the system has none
// to offer.
inline bool MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link) {
  if (std::filesystem::is_directory(target))
    std::filesystem::create_directory_symlink(target, link);
  else
    std::filesystem::create_symlink(target, link);
  return true;
}

// Permission bits as the system keeps them for a file given `mode`.
inline unsigned KeptMode(unsigned mode) {
  return mode;
}

// A modification time's nanoseconds as the system keeps them.
inline long KeptNanoseconds(long nanoseconds) {
  return nanoseconds;
}

// Limits the size of the files this process writes to `bytes` (a write past
// it fails with EFBIG); false where no such limit can be set. The limit is
// lifted by passing nothing.
inline bool LimitFileSize(std::optional<std::uintmax_t> bytes) {
  static std::optional<rlim_t> unlimited;
  struct rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  if (!unlimited) unlimited = limit.rlim_cur;
  ::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = bytes ? static_cast<rlim_t>(*bytes) : *unlimited;
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// A folder on another file system than `near`: a tmpfs mounted for the
// test where that is permitted, else a folder under /dev/shm when that is
// another mount. Path() is empty when neither is possible.
class TOtherFileSystem {
 public:
  explicit TOtherFileSystem(const std::string& near) {
    struct stat nearSt {
    }, st{};
    if (::stat(near.c_str(), &nearSt) != 0) return;
    const std::string mountPoint = near + "/other-fs";
    std::filesystem::create_directories(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256m,mode=0700") == 0) {
      mounted_ = mountPoint;
      path_ = mountPoint;
      return;
    }
    std::string tmpl = "/dev/shm/morvane-undo-XXXXXX";
    if (::stat("/dev/shm", &st) == 0 && st.st_dev != nearSt.st_dev && ::mkdtemp(tmpl.data()) != nullptr) {
      shm_ = tmpl;
      path_ = tmpl;
    }
  }
  ~TOtherFileSystem() {
    std::error_code ec;
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
    if (!shm_.empty()) std::filesystem::remove_all(shm_, ec);
  }
  TOtherFileSystem(const TOtherFileSystem&) = delete;
  TOtherFileSystem& operator=(const TOtherFileSystem&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_, mounted_, shm_;
};

}  // namespace morvane::testplatform
