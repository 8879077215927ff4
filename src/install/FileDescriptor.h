#pragma once
// Plain descriptor work shared by the installer, the undo backup and the
// update job's caches: closing on every way out, and writing or copying
// whole contents through short writes and interruptions.

#include <cstddef>

#include "UniqueFd.h"

namespace morvane {

using TFd = TUniqueFd;

// Writes all `size` bytes of `data` to `fd`. 0, or the errno of the
// failure (EIO for a write that takes nothing).
[[nodiscard]] int WriteAll(int fd, const void* data, std::size_t size);

// Copies what is left of `from` into `to`. 0, or the errno of the failure.
[[nodiscard]] int CopyAll(int from, int to);

}  // namespace morvane
