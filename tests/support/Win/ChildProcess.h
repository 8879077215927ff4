#pragma once
// A program run as a child process of the test, its output thrown away,
// that the test may kill at any moment.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace morvane::testplatform {

class TChildProcess {
 public:
  // Starts `argv[0]` with `argv` (UTF-8, none with a quote); Started()
  // tells whether it could.
  explicit TChildProcess(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "\"" : " \"") + a + "\"";
    std::wstring wide(static_cast<std::size_t>(::MultiByteToWideChar(
                          CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0)),
                      L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(),
                          static_cast<int>(wide.size()));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                         &startup, &process)) {
      ::CloseHandle(process.hThread);
      process_ = process.hProcess;
    }
  }
  ~TChildProcess() { Kill(); }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Started() const { return process_ != nullptr; }
  // Whether it has ended, without waiting.
  bool Ended() {
    if (process_ == nullptr) return true;
    if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
    Close();
    return true;
  }
  // Waits until it ends.
  void Wait() {
    if (process_ != nullptr) ::WaitForSingleObject(process_, INFINITE);
    Close();
  }
  // Ends it at once, as a crash or a power cut would, and waits for that.
  void Kill() {
    if (process_ != nullptr) ::TerminateProcess(process_, 137);
    Wait();
  }

 private:
  void Close() {
    if (process_ != nullptr) ::CloseHandle(process_);
    process_ = nullptr;
  }
  HANDLE process_ = nullptr;
};

}  // namespace morvane::testplatform
