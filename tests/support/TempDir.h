#pragma once
// A fresh directory under the system's temporary folder, removed with the
// object. Permissions are restored first so that read-only fixtures go too.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TestPlatform.h"

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "morvane-XXXXXX").string();
    path_ = morvane::testplatform::MakeTempDir(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes `content` to `rel`, creating folders on the way; returns the path.
  std::string write(const std::string& rel, const std::string& content = "x") const {
    const std::filesystem::path p = morvane::testplatform::Utf8Path(*this / rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return morvane::testplatform::Utf8String(p);
  }

 private:
  std::string path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    morvane::testplatform::SetEnv(name, value);
  }
  ~ScopedEnv() {
    if (had_)
      morvane::testplatform::SetEnv(name_, old_);
    else
      morvane::testplatform::UnsetEnv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// The whole content of a file; empty when it cannot be read.
inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The same for a path in UTF-8.
inline std::string Slurp(const std::string& path) {
  return Slurp(morvane::testplatform::Utf8Path(path));
}
inline std::string Slurp(const char* path) {
  return Slurp(std::string(path));
}
