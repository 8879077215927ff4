#pragma once
// Scratch folders, time zones and file dates for the catalogue tests.

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "TestPlatform.h"

namespace morvane::test {

inline std::filesystem::path FixturePath(std::string_view name) {
  return std::filesystem::path(MORVANE_TEST_DATA) / "catalogue" / name;
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One 768-byte descriptor record of three texts; the filler after each text
// must not be read.
inline std::string DescriptorBytes(std::string_view first, std::string_view version, std::string_view date) {
  std::string record(768, '\xCC');
  const std::string_view fields[] = {first, version, date};
  for (std::size_t i = 0; i < 3; ++i) {
    record[i * 256] = static_cast<char>(fields[i].size());
    record.replace(i * 256 + 1, fields[i].size(), fields[i]);
  }
  return record;
}

// A fresh folder below the system's temporary folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "morvane-cat-XXXXXX").string();
    if (testplatform::MakeTempDir(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets TZ for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    testplatform::SetEnv("TZ", zone);
    testplatform::ResetTimeZone();
  }
  ~ScopedTimeZone() {
    if (old_) {
      testplatform::SetEnv("TZ", *old_);
    } else {
      testplatform::UnsetEnv("TZ");
    }
    testplatform::ResetTimeZone();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// The instant of a local wall-clock time in the current zone.
inline std::time_t LocalInstant(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

using testplatform::SetModificationTime;

}  // namespace morvane::test
