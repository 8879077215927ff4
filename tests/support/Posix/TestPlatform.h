#pragma once
// What the test support needs of the system, on Linux.

#include <fcntl.h>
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

}  // namespace morvane::testplatform
