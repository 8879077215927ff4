#pragma once
// What the test support needs of the system, on Windows.

#include <sys/utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

namespace morvane::testplatform {

// Creates a folder from a template ending in XXXXXX; nullptr on failure.
inline const char* MakeTempDir(std::string& templ) {
  static std::mt19937 random{std::random_device{}()};
  const std::string base = templ.substr(0, templ.size() - 6);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = base;
    for (int i = 0; i < 6; ++i) name += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    std::error_code ec;
    if (std::filesystem::create_directory(name, ec)) {
      templ = name;
      return templ.c_str();
    }
  }
  return nullptr;
}

inline void SetEnv(const char* name, const std::string& value) {
  ::_putenv_s(name, value.c_str());
}

inline void UnsetEnv(const char* name) {
  ::_putenv_s(name, "");
}

inline void ResetTimeZone() {
  ::_tzset();
}

inline void SetModificationTime(const std::filesystem::path& file, std::time_t t) {
  struct __utimbuf64 times {
    t, t
  };
  if (::_wutime64(file.c_str(), &times) != 0) throw std::runtime_error("_wutime64 failed");
}

// No process here starts as a copy of its parent: nullopt, the body is
// not run.
template <typename Body>
std::optional<int> ExitStatusOfChild(Body) {
  return std::nullopt;
}

inline long PeakMemoryKiB() {
  return 0;
}

}  // namespace morvane::testplatform
