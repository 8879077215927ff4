#pragma once
// What the publisher needs of the system beyond files: mapping a large file
// and reading a password without echo. One implementation per platform.

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvane::publish {

// A file's bytes mapped read-only right behind `head` writable bytes, so
// that a package image is laid out around the data without copying it.
struct TMappedImage {
  void* base = nullptr;
  std::size_t length = 0;
  std::uint8_t* data = nullptr;  // the head's first byte
};
// False where mapping is not possible; the caller reads the file instead.
bool MapBehindHead(int fd, std::size_t head, std::size_t length, TMappedImage& image);
void Unmap(const TMappedImage& image);

bool IsTerminal(int fd);
// A line typed on the terminal, not shown as it is typed.
std::string ReadLineNoEcho(const char* prompt);

}  // namespace morvane::publish
