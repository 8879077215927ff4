#include "FileImprint.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "SystemCalls.h"

namespace morvane {

static_assert(sizeof(crypto_hash_sha256_state) <= 128);

TSha256Stream::TSha256Stream() {
  crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}

void TSha256Stream::Update(const void* data, std::size_t size) {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_),
                            static_cast<const unsigned char*>(data), size);
}

TSha256 TSha256Stream::Final() {
  TSha256 digest;
  crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_), digest.data());
  return digest;
}

TFileImprint ImprintOf(int fd) {
  sys::FileStat st{};
  if (sys::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category());
  if (!S_ISREG(st.st_mode)) throw std::system_error(EINVAL, std::generic_category());
  TFileImprint imprint;
  imprint.seconds = st.st_mtim.tv_sec;
  imprint.nanoseconds = st.st_mtim.tv_nsec;
  TSha256Stream hash;
  std::vector<char> buffer(std::size_t{1} << 20);
  std::int64_t at = 0;
  for (;;) {
    const ssize_t n = sys::pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category());
    if (n == 0) break;
    hash.Update(buffer.data(), static_cast<std::size_t>(n));
    at += n;
  }
  imprint.size = static_cast<std::uint64_t>(at);
  imprint.sha256 = hash.Final();
  return imprint;
}

}  // namespace morvane
