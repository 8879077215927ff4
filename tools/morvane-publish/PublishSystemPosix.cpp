#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "PublishSystem.h"

namespace morvane::publish {

bool MapBehindHead(int fd, std::size_t head, std::size_t length, TMappedImage& image) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (head > page) return false;
  const std::size_t mapLength = page + (length + page - 1) / page * page;
  void* base = ::mmap(nullptr, mapLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return false;
  auto* file = static_cast<std::uint8_t*>(base) + page;
  if (::mmap(file, length, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
    ::munmap(base, mapLength);
    return false;
  }
  image = {base, mapLength, file - head};
  return true;
}

void Unmap(const TMappedImage& image) {
  if (image.base != nullptr) ::munmap(image.base, image.length);
}

bool IsTerminal(int fd) {
  return ::isatty(fd) == 1;
}

std::string ReadLineNoEcho(const char* prompt) {
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  termios old{};
  const bool tty = ::tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  char c;
  while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') line += c;
  if (tty) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace morvane::publish
