#pragma once
// What a file of the installation is: its length, modification time and
// the SHA-256 of its bytes. The undo backup records what the installation
// made of each file, so that undo can tell a file changed since from one
// it may put back.

#include <array>
#include <cstddef>
#include <cstdint>

namespace morvane {

using TSha256 = std::array<std::uint8_t, 32>;

// SHA-256 over data given piece by piece.
class TSha256Stream {
 public:
  TSha256Stream();
  void Update(const void* data, std::size_t size);
  TSha256 Final();

 private:
  alignas(16) unsigned char state_[128];  // crypto_hash_sha256_state
};

struct TFileImprint {
  std::uint64_t size = 0;
  std::int64_t seconds = 0;  // modification time
  std::int64_t nanoseconds = 0;
  TSha256 sha256{};
  bool operator==(const TFileImprint&) const = default;
};

// The imprint of the regular file open as `fd`, read from its start.
// Raises std::system_error on a read failure, and with EINVAL for anything
// but a regular file.
TFileImprint ImprintOf(int fd);

}  // namespace morvane
