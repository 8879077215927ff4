#include <windows.h>
// after windows.h
#include <io.h>

#include <cstdio>

#include "PublishSystem.h"

namespace morvane::publish {

// Files are read: a view cannot be placed behind a head of our own there.
bool MapBehindHead(int, std::size_t, std::size_t, TMappedImage&) {
  return false;
}

void Unmap(const TMappedImage&) {}

bool IsTerminal(int fd) {
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

std::string ReadLineNoEcho(const char* prompt) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD old = 0;
  if (!GetConsoleMode(in, &old)) {
    std::string line;
    for (int c; (c = std::getchar()) != EOF && c != '\n';)
      if (c != '\r') line += static_cast<char>(c);
    return line;
  }
  SetConsoleMode(in, old & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  // Read as UTF-16 and kept as UTF-8, whatever the console's code page.
  std::wstring wide;
  wchar_t c;
  DWORD got = 0;
  while (ReadConsoleW(in, &c, 1, &got, nullptr) && got != 0 && c != L'\n')
    if (c != L'\r') wide += c;
  SetConsoleMode(in, old);
  std::fputs("\n", stderr);
  std::string line(static_cast<std::size_t>(WideCharToMultiByte(
                       CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), line.data(),
                      static_cast<int>(line.size()), nullptr, nullptr);
  SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
  return line;
}

}  // namespace morvane::publish
