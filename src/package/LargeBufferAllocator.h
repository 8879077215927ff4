#pragma once
// Allocator for the byte buffers of memory streams. A package is held whole
// in memory, so its buffers run to tens of megabytes; touching them page by
// page costs more than decoding into them. Large blocks are therefore aligned
// to 2 MiB and offered to the kernel for huge pages, and growing a buffer
// does not zero bytes that are about to be overwritten.

#include <cstddef>
#include <new>
#include <type_traits>

namespace morvane {

namespace largebuffer {
// Blocks from this size on are aligned for huge pages.
inline constexpr std::size_t kThreshold = std::size_t{1} << 20;
void* Allocate(std::size_t bytes);
void Deallocate(void* p, std::size_t bytes) noexcept;
}  // namespace largebuffer

template <class T>
class LargeBufferAllocator {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  using value_type = T;

  LargeBufferAllocator() noexcept = default;
  template <class U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(largebuffer::Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { largebuffer::Deallocate(p, n * sizeof(T)); }

  // Default-initialise: resize leaves new bytes for the caller to fill.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }

  friend bool operator==(const LargeBufferAllocator&, const LargeBufferAllocator&) noexcept { return true; }
};

}  // namespace morvane
