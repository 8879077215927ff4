#pragma once
// Helpers of the fuzz targets that work on real folders: a scratch folder
// for the process (on a memory file system where there is one, so that the
// writers' fsync costs nothing), and a record of a folder tree to tell
// whether anything in it changed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace morvane::fuzz {

namespace fs = std::filesystem;

inline std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& file, const void* data, std::size_t size) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A fresh folder named after the target and the process; it goes when the
// process exits normally.
inline const fs::path& ScratchRoot(const char* target) {
  // Never destroyed, so that it is still there when the exit handler runs.
  static const fs::path* const root = [target] {
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    const fs::path base =
        fs::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0 ? shm : fs::temp_directory_path();
    auto* dir = new fs::path(base / (std::string("morvane-") + target + "-" + std::to_string(::getpid())));
    fs::remove_all(*dir, ec);
    fs::create_directories(*dir);
    std::atexit([] {
      std::error_code e;
      fs::remove_all(ScratchRoot(""), e);
    });
    return dir;
  }();
  return *root;
}

// What a tree holds, without following links: kind, mode, size, time of last
// change and content of every node.
struct NodeState {
  unsigned mode = 0;
  std::int64_t mtimeNs = 0;
  std::string content;  // file bytes, or a link's target
  bool operator==(const NodeState&) const = default;
};
using TreeState = std::map<std::string, NodeState>;

// The folders in `skips` are left out with everything under them. A shallow
// record takes the folder's own nodes alone and files by size, not content
// (for a folder such as the current one, which may be large).
inline TreeState RecordTree(const fs::path& root, const std::vector<fs::path>& skips = {},
                            bool shallow = false) {
  TreeState tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (shallow) it.disable_recursion_pending();
    if (std::find(skips.begin(), skips.end(), it->path()) != skips.end()) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    NodeState node;
    node.mode = st.st_mode;
    node.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) node.content = shallow ? std::to_string(st.st_size) : ReadBytes(it->path());
    if (S_ISLNK(st.st_mode)) node.content = fs::read_symlink(it->path(), ec).string();
    tree[fs::relative(it->path(), root).string()] = node;
  }
  return tree;
}

// Names the first difference on standard error; true when there is none.
inline bool SameTree(const TreeState& before, const TreeState& after) {
  for (const auto& [name, node] : before) {
    const auto it = after.find(name);
    if (it == after.end()) {
      std::fprintf(stderr, "removed: %s\n", name.c_str());
      return false;
    }
    if (!(it->second == node)) {
      std::fprintf(stderr, "changed: %s\n", name.c_str());
      return false;
    }
  }
  for (const auto& [name, node] : after) {
    if (before.count(name) == 0) {
      std::fprintf(stderr, "created: %s\n", name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace morvane::fuzz
