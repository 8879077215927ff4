#include "DescriptorCache.h"
#include "NativePath.h"

#include "FileDescriptor.h"
#include "UniqueFd.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "SystemCalls.h"

namespace morvane::update {
namespace fs = std::filesystem;

namespace {

bool IsCopyName(const std::string& name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Closes a descriptor on every way out.
// The folder itself, never through a link, so that nothing is read,
// written or removed anywhere else.
int OpenFolder(const fs::path& folder) {
  // A trailing separator would make the link be followed after all.
  const fs::path plain = folder.has_filename() ? folder : folder.parent_path();
  return sys::open(PathToUtf8(plain).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// At most `limit` bytes of the regular file `name`: a link, a FIFO, a device
// or a folder is no copy, and none of them is waited for.
std::optional<std::string> ReadCopy(int dirFd, const std::string& name, std::size_t limit) {
  TUniqueFd fd(sys::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  sys::FileStat st{};
  if (fd.Get() < 0 || sys::QuickFstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = sys::read(fd.Get(), bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  // Used now: the last to go when the folder is trimmed.
  sys::futimens(fd.Get(), nullptr);
  return bytes;
}

std::string TempName() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = ".keep-";
  for (int i = 0; i < 12; ++i) name += kDigits[random() % 36];
  return name;
}

}  // namespace

DescriptorCache::DescriptorCache(fs::path folder, std::uint64_t maxBytes)
    : folder_(std::move(folder)), maxBytes_(maxBytes) {}

bool DescriptorCache::Take(const ManifestEntry& entry, const fs::path& target) {
  if (entry.size > kMaxCachedFileBytes) return false;
  TUniqueFd dir(OpenFolder(folder_));
  if (dir.Get() < 0) return false;
  const std::string name = HexOf(entry.sha256);
  // One more byte than expected tells a longer copy apart.
  const std::optional<std::string> bytes = ReadCopy(dir.Get(), name, entry.size + 1);
  if (!bytes) return false;
  std::error_code ignored;
  if (bytes->size() != entry.size || Sha256Of(*bytes) != entry.sha256) {
    sys::unlinkat(dir.Get(), name.c_str(), 0);
    return false;
  }
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    if (!out.flush()) {
      out.close();
      fs::remove(target, ignored);
      return false;
    }
  }
  return true;
}

void DescriptorCache::Keep(const ManifestEntry& entry, const fs::path& file) {
  if (entry.size > kMaxCachedFileBytes) return;
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Kept only as the manifest has it: the working file may have changed.
  if (bytes.size() != entry.size || Sha256Of(bytes) != entry.sha256) return;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  TUniqueFd dir(OpenFolder(folder_));
  if (dir.Get() < 0) return;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temp = TempName();
    fd = sys::openat(dir.Get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return;
  }
  if (fd < 0) return;
  // No fsync: a copy that a crash left short is re-hashed and missed.
  const bool written = WriteAll(fd, bytes.data(), bytes.size()) == 0;
  if (sys::close(fd) != 0 || !written ||
      sys::renameat(dir.Get(), temp.c_str(), dir.Get(), HexOf(entry.sha256).c_str()) != 0)
    sys::unlinkat(dir.Get(), temp.c_str(), 0);
}

void DescriptorCache::Trim() {
  struct Copy {
    std::string name;
    std::uint64_t size;
    struct timespec used;
  };
  TUniqueFd dir(OpenFolder(folder_));
  if (dir.Get() < 0) return;
  // A descriptor of its own: reading the folder moves the one it reads.
  const int listFd = sys::dup(dir.Get());
  if (listFd < 0) return;
  sys::Dir* list = sys::fdopendir(listFd);
  if (list == nullptr) {
    sys::close(listFd);
    return;
  }
  std::vector<Copy> copies;
  std::uint64_t total = 0;
  while (const sys::DirEntry* e = sys::readdir(list)) {
    if (!IsCopyName(e->d_name)) continue;
    sys::FileStat st{};
    if (sys::QuickFstatat(dir.Get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    copies.push_back({e->d_name, static_cast<std::uint64_t>(st.st_size), st.st_mtim});
    total += static_cast<std::uint64_t>(st.st_size);
  }
  sys::closedir(list);
  if (total <= maxBytes_) return;
  std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
  });
  for (const Copy& c : copies) {
    if (total <= maxBytes_) break;
    if (sys::unlinkat(dir.Get(), c.name.c_str(), 0) == 0) total -= c.size;
  }
}

}  // namespace morvane::update
