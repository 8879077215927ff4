#pragma once
// What the test support needs of the system, on Linux.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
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

}  // namespace morvane::testplatform
