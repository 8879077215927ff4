// An installation that the disk has no room for writes nothing: morvane-pack
// install, the updater's own installation code, into a small file system of
// its own (a tmpfs in a private mount namespace).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "PackageTestSupport.h"
#include "TempDir.h"

namespace morvane::test {
namespace {

// Runs a shell command; its standard output and error, and its exit status.
std::string RunShell(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int raw = ::pclose(pipe);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

TEST(DiskSpace, AnEntryTheDiskHasNoRoomForWritesNothing) {
  int status = 0;
  RunShell("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs /mnt'", status);
  if (status != 0) GTEST_SKIP() << "no private mount namespace to make a small file system in";

  TempDir tmp;
  const std::string dir = tmp / "TaRoN";
  const std::string package = tmp / "big.trn";
  // Sorted order: a.dll, which fits, comes before b.dll, which does not.
  const Bytes bytes =
      Package(' ', ' ', Collection({{"b.dll", Bytes(256 << 10, 0x5A)}, {"a.dll", ToBytes("new a")}}));
  std::ofstream(package, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  const std::string script =
      "mkdir -p \"$1\" && mount -t tmpfs -o size=128k tmpfs \"$1\" && printf \"old a\" > \"$1/a.dll\" && "
      "{ \"$2\" install \"$3\" \"$1\"; rc=$?; echo; echo \"status $rc\"; ls -A \"$1\"; cat \"$1/a.dll\"; }";
  const std::string out = RunShell(
      "unshare -rm sh -c '" + script + "' sh '" + dir + "' '" MORVANE_PACK_EXE "' '" + package + "'", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Cannot create file \"" + dir + "/b.dll\". No space left on device"), std::string::npos)
      << out;
  EXPECT_NE(out.find("status 1\na.dll\nold a"), std::string::npos) << out;
}

}  // namespace
}  // namespace morvane::test
