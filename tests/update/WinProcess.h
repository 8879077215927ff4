#pragma once
// Starting Windows programs from a test: Wine's own tools and small helper
// programs, in the same prefix as the test.

#include <windows.h>

#include <stdexcept>
#include <string>

namespace morvane::testwin {

// A started process, ended (if still running) and released on scope exit.
class TProcess {
 public:
  explicit TProcess(std::wstring commandLine, HANDLE output = nullptr) {
    STARTUPINFOW start{};
    start.cb = sizeof start;
    if (output) {
      start.dwFlags = STARTF_USESTDHANDLES;
      start.hStdOutput = output;
      start.hStdError = output;
      start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, output != nullptr, 0, nullptr, nullptr,
                        &start, &info_))
      throw std::runtime_error("cannot start a process");
    CloseHandle(info_.hThread);
  }
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;
  ~TProcess() {
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(info_.hProcess, 1);
      WaitForSingleObject(info_.hProcess, 10000);
    }
    CloseHandle(info_.hProcess);
  }

  // The exit code once it has ended within `ms`; STILL_ACTIVE otherwise.
  DWORD Wait(DWORD ms) const {
    WaitForSingleObject(info_.hProcess, ms);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION info_{};
};

struct TRunResult {
  DWORD exitCode;
  std::string output;
};

// Runs a command line to its end, with its output.
inline TRunResult RunToEnd(const std::wstring& commandLine) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw std::runtime_error("cannot make a pipe");
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::string output;
  DWORD code = STILL_ACTIVE;
  {
    TProcess process(commandLine, writeEnd);
    CloseHandle(writeEnd);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
    code = process.Wait(INFINITE);
  }
  CloseHandle(readEnd);
  return {code, output};
}

}  // namespace morvane::testwin
