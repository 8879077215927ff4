// The descriptor cache: a copy is used only while it hashes to its manifest
// line, and the folder keeps the copies used last within its size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "DescriptorCache.h"
#include "TempDir.h"

namespace morvane::update {
namespace {

namespace fs = std::filesystem;

ManifestEntry Line(const std::string& bytes) {
  return {"x.info", bytes.size(), Sha256Of(bytes)};
}

void SetUsed(const fs::path& file, time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

TEST(DescriptorCache, KeepsAndGivesBackOnlyMatchingBytes) {
  TempDir dir;
  DescriptorCache cache(dir / "cache");
  const std::string bytes(768, 'a');
  const ManifestEntry line = Line(bytes);
  EXPECT_FALSE(cache.Take(line, dir / "out")) << "nothing kept yet";

  cache.Keep(Line(std::string(768, 'b')), dir.write("other", bytes));
  EXPECT_FALSE(fs::exists(dir / "cache/" + HexOf(Line(std::string(768, 'b')).sha256)))
      << "a file that is not what its line says is not kept";

  cache.Keep(line, dir.write("in", bytes));
  ASSERT_TRUE(cache.Take(line, dir / "out"));
  EXPECT_EQ(Slurp(dir / "out"), bytes);

  struct Damage {
    const char* name;
    std::string bytes;
  };
  for (const Damage& d : {Damage{"a byte changed", std::string(767, 'a') + "c"},
                          Damage{"longer", bytes + "a"}, Damage{"shorter", bytes.substr(1)}}) {
    SCOPED_TRACE(d.name);
    const std::string copy = dir / "cache/" + HexOf(line.sha256);
    dir.write("cache/" + HexOf(line.sha256), d.bytes);
    fs::remove(dir / "out");
    EXPECT_FALSE(cache.Take(line, dir / "out"));
    EXPECT_FALSE(fs::exists(copy)) << "a damaged copy goes";
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(DescriptorCache, TrimDropsTheCopiesUsedLongestAgo) {
  TempDir dir;
  DescriptorCache cache(dir / "cache", 2 * 768);
  const std::string a(768, 'a'), b(768, 'b'), c(768, 'c');
  for (const std::string* bytes : {&a, &b, &c}) cache.Keep(Line(*bytes), dir.write("in", *bytes));
  SetUsed(dir / "cache/" + HexOf(Line(a).sha256), 1000);
  SetUsed(dir / "cache/" + HexOf(Line(b).sha256), 2000);
  SetUsed(dir / "cache/" + HexOf(Line(c).sha256), 3000);
  // Using a refreshes it.
  ASSERT_TRUE(cache.Take(Line(a), dir / "out"));
  dir.write("cache/unrelated-file", std::string(10000, 'z'));
  cache.Trim();
  EXPECT_TRUE(fs::exists(dir / "cache/" + HexOf(Line(a).sha256)));
  EXPECT_FALSE(fs::exists(dir / "cache/" + HexOf(Line(b).sha256)));
  EXPECT_TRUE(fs::exists(dir / "cache/" + HexOf(Line(c).sha256)));
  EXPECT_TRUE(fs::exists(dir / "cache/unrelated-file")) << "only its own copies are counted and removed";
}

// What is no copy of its own is a miss, at once: a FIFO (which a reader
// would wait on for ever), a link to a good copy elsewhere, a folder. A
// cache folder that is a link is not used, neither to read, to keep nor to
// trim.
TEST(DescriptorCache, AnythingButAFileOfItsOwnIsAMiss) {
  TempDir dir;
  DescriptorCache cache(dir / "cache");
  const std::string bytes(768, 'a');
  const ManifestEntry line = Line(bytes);
  const fs::path copy = dir / ("cache/" + HexOf(line.sha256));
  const std::string elsewhere = dir.write("elsewhere/" + HexOf(line.sha256), bytes);
  struct Odd {
    const char* name;
    std::function<void()> make;
  };
  for (const Odd& odd : {Odd{"FIFO", [&] { ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0); }},
                         Odd{"link", [&] { fs::create_symlink(elsewhere, copy); }},
                         Odd{"folder", [&] { fs::create_directory(copy); }}}) {
    SCOPED_TRACE(odd.name);
    fs::remove_all(dir / "cache");
    fs::create_directories(dir / "cache");
    odd.make();
    EXPECT_FALSE(cache.Take(line, dir / "out"));
    EXPECT_FALSE(fs::exists(dir / "out"));
  }

  // The folder itself a link, named as the updater names it (with its
  // separator at the end) or without.
  fs::remove_all(dir / "cache");
  fs::create_directory_symlink(dir / "elsewhere", dir / "cache");
  for (const std::string& name : {std::string("cache"), std::string("cache/")}) {
    SCOPED_TRACE(name);
    DescriptorCache linked(dir / name);
    EXPECT_FALSE(linked.Take(line, dir / "out"));
    linked.Keep(Line(std::string(768, 'b')), dir.write("in", std::string(768, 'b')));
    DescriptorCache tiny(dir / name, 1);
    tiny.Trim();
    EXPECT_EQ(Slurp(elsewhere), bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "elsewhere"), {}), 1);
  }
}

}  // namespace
}  // namespace morvane::update
