#include "LargeBufferAllocator.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace morvane::largebuffer {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

void* Allocate(std::size_t bytes) {
  if (bytes < kThreshold) return ::operator new(bytes);
  void* p = ::operator new(bytes, std::align_val_t{kHugePage});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only whole huge pages can be backed by one; a hint the kernel may refuse.
  const std::size_t whole = bytes & ~(kHugePage - 1);
  if (whole != 0) ::madvise(p, whole, MADV_HUGEPAGE);
#endif
  return p;
}

void Deallocate(void* p, std::size_t bytes) noexcept {
  if (bytes < kThreshold)
    ::operator delete(p);
  else
    ::operator delete(p, std::align_val_t{kHugePage});
}

}  // namespace morvane::largebuffer
