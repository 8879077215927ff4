// An installer killed at any moment leaves every file either old or new:
// morvane-pack install, the updater's own installation code in a process of
// its own, is killed at many moments while it writes a large entry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "InstallNames.h"
#include "PackageTestSupport.h"
#include "TempDir.h"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Bytes Random(std::size_t size, unsigned seed) {
  std::mt19937_64 rnd(seed);
  Bytes b(size);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t v = rnd();
    std::memcpy(&b[i], &v, 8);
  }
  return b;
}

// Reads a whole file at once; large files byte by byte would dominate the
// test's time.
Bytes Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes b(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return b;
}

bool HasTemporaryFile(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (IsInstallerTempName(e.path().filename().string())) return true;
  return false;
}

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_ / "TaRoN";
    package_ = tmp_ / "big.trn";
    oldBig_ = Random(16 << 20, 1);
    newBig_ = Random(32 << 20, 2);
    // Sorted order: big.dll is written first, then small.dll.
    WriteBytes(
        package_,
        Package(' ', ' ', Collection({{"small.dll", ToBytes("new small")}, {"bin\\big.dll", newBig_}})));
  }

  void ResetTargets() {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteBytes(dir_ + "/big.dll", oldBig_);
    WriteBytes(dir_ + "/small.dll", ToBytes("old small"));
  }

  std::unique_ptr<testplatform::TChildProcess> Start() {
    auto child = std::make_unique<testplatform::TChildProcess>(
        std::vector<std::string>{MORVANE_PACK_EXE, "install", package_, dir_});
    EXPECT_TRUE(child->Started());
    return child;
  }

  // Waits until the write of big.dll has begun; false when the child ended
  // first.
  bool AwaitWrite(testplatform::TChildProcess& child) {
    for (;;) {
      if (HasTemporaryFile(dir_)) return true;
      if (child.Ended()) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  // Each target holds exactly its old or its new bytes.
  void ExpectOldOrNew(const std::string& moment) {
    SCOPED_TRACE(moment);
    Bytes big = Contents(dir_ + "/big.dll");
    EXPECT_TRUE(big == oldBig_ || big == newBig_) << "big.dll is torn: " << big.size() << " bytes";
    Bytes small = Contents(dir_ + "/small.dll");
    EXPECT_TRUE(small == ToBytes("old small") || small == ToBytes("new small"));
  }

  TempDir tmp_;
  std::string dir_, package_;
  Bytes oldBig_, newBig_;
};

TEST_F(CrashSafety, EveryTargetIsOldOrNewWhereverTheInstallerDies) {
  // One whole run gives the length of the write.
  ResetTargets();
  auto child = Start();
  ASSERT_TRUE(AwaitWrite(*child));
  const auto begun = Clock::now();
  child->Wait();
  const auto writeTime = Clock::now() - begun;
  ExpectOldOrNew("uninterrupted");
  ASSERT_TRUE(Contents(dir_ + "/big.dll") == newBig_);
  EXPECT_FALSE(HasTemporaryFile(dir_));

  // Kills spread over the load and the write, and a little beyond.
  constexpr int kMoments = 24;
  int midWrite = 0;
  for (int k = 0; k < kMoments; ++k) {
    ResetTargets();
    child = Start();
    std::string moment;
    if (k < 3) {
      // During start-up and the load.
      std::this_thread::sleep_for(std::chrono::milliseconds(k * 2));
      moment = "load +" + std::to_string(k * 2) + " ms";
    } else {
      if (!AwaitWrite(*child)) {
        ExpectOldOrNew("ended before the kill");
        continue;
      }
      std::this_thread::sleep_for(writeTime * (k - 3) / (kMoments - 6));
      moment = "write " + std::to_string(k - 3) + "/" + std::to_string(kMoments - 6);
    }
    const bool writing = HasTemporaryFile(dir_);
    child->Kill();
    if (writing) ++midWrite;
    ExpectOldOrNew(moment);
  }
  // The moments have to include kills in the middle of the write, or the
  // test shows nothing.
  EXPECT_GT(midWrite, 0);

  // The next installation clears what a killed one left.
  WriteBytes(dir_ + "/.morvane-upd-0123456789.tmp", newBig_);
  Start()->Wait();
  EXPECT_TRUE(Contents(dir_ + "/big.dll") == newBig_);
  EXPECT_FALSE(HasTemporaryFile(dir_));
}

}  // namespace
}  // namespace morvane::test
