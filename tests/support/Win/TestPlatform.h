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

// Whether a file name may hold any byte but "/" and NUL.
inline constexpr bool kAnyByteInNames = false;

// Whether the user's folders follow the XDG variables (XDG_STATE_HOME...).
inline constexpr bool kXdgFolders = false;

// A path from our UTF-8 text, and back: the narrow form of a path is the
// ANSI code page here.
inline std::filesystem::path Utf8Path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8String(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// No symbolic links made here: making one asks for rights a user lacks.
inline bool MakeSymlink(const std::filesystem::path&, const std::filesystem::path&) {
  return false;
}

// Permission bits as the system keeps them for a file given `mode`: only
// whether it may be written.
inline unsigned KeptMode(unsigned mode) {
  return (mode & 0200) ? 0666 : 0444;
}

// A modification time's nanoseconds as the system keeps them: in steps of
// 100.
inline long KeptNanoseconds(long nanoseconds) {
  return nanoseconds / 100 * 100;
}

// No limit on the size of files to set.
inline bool LimitFileSize(std::optional<std::uintmax_t>) {
  return false;
}

// No second file system at hand: Path() is empty.
class TOtherFileSystem {
 public:
  explicit TOtherFileSystem(const std::string&) {}
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace morvane::testplatform
