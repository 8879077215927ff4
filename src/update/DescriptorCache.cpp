#include "DescriptorCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace morvane::update {
namespace fs = std::filesystem;

namespace {

bool IsCopyName(const std::string& name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

DescriptorCache::DescriptorCache(fs::path folder, std::uint64_t maxBytes)
    : folder_(std::move(folder)), maxBytes_(maxBytes) {}

bool DescriptorCache::Take(const ManifestEntry& entry, const fs::path& target) {
  if (entry.size > kMaxCachedFileBytes) return false;
  const fs::path copy = folder_ / HexOf(entry.sha256);
  std::string bytes;
  {
    std::ifstream in(copy, std::ios::binary);
    if (!in) return false;
    // One more byte than expected tells a longer copy apart.
    bytes.resize(entry.size + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
  }
  std::error_code ignored;
  if (bytes.size() != entry.size || Sha256Of(bytes) != entry.sha256) {
    fs::remove(copy, ignored);
    return false;
  }
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      out.close();
      fs::remove(target, ignored);
      return false;
    }
  }
  // Used now: the last to go when the folder is trimmed.
  ::utimensat(AT_FDCWD, copy.c_str(), nullptr, 0);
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
  std::string temp = (folder_ / ".keep-XXXXXX").string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return;
  // No fsync: a copy that a crash left short is re-hashed and missed.
  const bool written = WriteAll(fd, bytes);
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), (folder_ / HexOf(entry.sha256)).c_str()) != 0)
    ::unlink(temp.c_str());
}

void DescriptorCache::Trim() {
  struct Copy {
    fs::path path;
    std::uint64_t size;
    struct timespec used;
  };
  std::vector<Copy> copies;
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (!IsCopyName(it->path().filename().string())) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    copies.push_back({it->path(), static_cast<std::uint64_t>(st.st_size), st.st_mtim});
    total += static_cast<std::uint64_t>(st.st_size);
  }
  if (total <= maxBytes_) return;
  std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
  });
  for (const Copy& c : copies) {
    if (total <= maxBytes_) break;
    if (fs::remove(c.path, ec)) total -= c.size;
  }
}

}  // namespace morvane::update
