#include <windows.h>

#include <random>
#include <string>

#include "NativePath.h"
#include "SystemCalls.h"

namespace morvane::sys {
namespace {

std::string Utf8(const wchar_t* path) {
  return PathToUtf8(std::filesystem::path(path));
}

}  // namespace

char* mkdtemp(char* pattern) {
  std::string text(pattern);
  if (text.size() < 6 || text.compare(text.size() - 6, 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = text.size() - 6; i < text.size(); ++i) text[i] = kLetters[random() % 36];
    // The folder inherits its parent's access list: the user's own on a
    // source folder of theirs.
    if (CreateDirectoryW(PathFromUtf8(text).c_str(), nullptr)) {
      text.copy(pattern, text.size());
      return pattern;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      errno = EACCES;
      return nullptr;
    }
  }
  errno = EEXIST;
  return nullptr;
}

int open(const wchar_t* path, int flags, unsigned mode) {
  return open(Utf8(path).c_str(), flags, mode);
}

int stat(const wchar_t* path, FileStat* st) {
  return stat(Utf8(path).c_str(), st);
}

int lstat(const wchar_t* path, FileStat* st) {
  return lstat(Utf8(path).c_str(), st);
}

int rename(const wchar_t* oldPath, const wchar_t* newPath) {
  return rename(Utf8(oldPath).c_str(), Utf8(newPath).c_str());
}

int unlink(const wchar_t* path) {
  return unlink(Utf8(path).c_str());
}

int link(const wchar_t* oldPath, const wchar_t* newPath) {
  return link(Utf8(oldPath).c_str(), Utf8(newPath).c_str());
}

}  // namespace morvane::sys
