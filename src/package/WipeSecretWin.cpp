#include <windows.h>

#include "Blowfish.h"

namespace morvane {

// The compiler may not leave out these stores as dead.
void WipeSecret(void* data, std::size_t size) {
  if (size != 0) SecureZeroMemory(data, size);
}

}  // namespace morvane
