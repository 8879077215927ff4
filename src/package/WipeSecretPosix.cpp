/*
 * Zeroes a buffer through explicit_bzero, whose stores the compiler must keep.
 */
#include <cstring>

#include "Blowfish.h"

namespace morvane {

void WipeSecret(void* data, std::size_t size) {
  if (size != 0) explicit_bzero(data, size);
}

}  // namespace morvane
