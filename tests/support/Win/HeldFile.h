#pragma once
// A file another program holds open so that it cannot be replaced or
// deleted meanwhile, as a scanner for viruses or TaRoN itself does: open
// for reading, shared for reading alone.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace morvane::testplatform {

class THeldFile {
 public:
  explicit THeldFile(const std::string& utf8Path) {
    std::wstring wide(static_cast<std::size_t>(::MultiByteToWideChar(
                          CP_UTF8, 0, utf8Path.data(), static_cast<int>(utf8Path.size()), nullptr, 0)),
                      L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8Path.data(), static_cast<int>(utf8Path.size()), wide.data(),
                          static_cast<int>(wide.size()));
    handle_ = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~THeldFile() {
    if (Held()) ::CloseHandle(handle_);
  }
  THeldFile(const THeldFile&) = delete;
  THeldFile& operator=(const THeldFile&) = delete;

  // Whether the file is held.
  bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace morvane::testplatform
