// The stat without identity against the full one: the same type, size,
// permissions and times, or the same failure.
#include <gtest/gtest.h>

#include <cerrno>

#include "SystemCalls.h"
#include "TempDir.h"
#include "UniqueFd.h"

using namespace morvane;

namespace {

void ExpectSameShape(const sys::FileStat& full, const sys::FileStat& quick, const char* name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(quick.st_mode, full.st_mode);
  EXPECT_EQ(quick.st_size, full.st_size);
  EXPECT_EQ(quick.st_mtim.tv_sec, full.st_mtim.tv_sec);
  EXPECT_EQ(quick.st_mtim.tv_nsec, full.st_mtim.tv_nsec);
}

}  // namespace

TEST(QuickStat, TellsWhatTheFullStatTellsButTheIdentity) {
  TempDir dir;
  dir.write("five.dll", "hello");
  dir.write("empty.info", "");
  dir.write("folder/inside", "x");
  dir.write("kept.info", "read-only");
  ASSERT_EQ(sys::chmod((dir / "kept.info").c_str(), 0444), 0);
  // 2005-03-01 10:00:00.5 UTC: whole seconds and a fraction both converted.
  const timespec times[2] = {{1109671200, 500000000}, {1109671200, 500000000}};
  ASSERT_EQ(sys::utimensat(AT_FDCWD, (dir / "five.dll").c_str(), times, 0), 0);
  TUniqueFd folder(sys::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(folder.Valid());

  for (const char* name : {"five.dll", "empty.info", "folder", "kept.info"}) {
    for (const int flags : {0, AT_SYMLINK_NOFOLLOW}) {
      sys::FileStat full{}, quick{};
      ASSERT_EQ(sys::fstatat(folder.Get(), name, &full, flags), 0) << name;
      ASSERT_EQ(sys::QuickFstatat(folder.Get(), name, &quick, flags), 0) << name;
      ExpectSameShape(full, quick, name);
    }
    TUniqueFd fd(sys::openat(folder.Get(), name, O_RDONLY));
    ASSERT_TRUE(fd.Valid()) << name;
    sys::FileStat full{}, quick{};
    ASSERT_EQ(sys::fstat(fd.Get(), &full), 0);
    ASSERT_EQ(sys::QuickFstat(fd.Get(), &quick), 0);
    ExpectSameShape(full, quick, name);
    EXPECT_EQ(quick.st_nlink, full.st_nlink) << name;
  }
  sys::FileStat st{};
  ASSERT_EQ(sys::QuickFstatat(folder.Get(), "five.dll", &st, 0), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(st.st_mtim.tv_sec, 1109671200);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
  ASSERT_EQ(sys::QuickFstatat(folder.Get(), "kept.info", &st, 0), 0);
  EXPECT_EQ(st.st_mode & 0200, 0u);

  errno = 0;
  EXPECT_EQ(sys::QuickFstatat(folder.Get(), "missing.dll", &st, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(sys::QuickFstatat(AT_FDCWD, (dir / "missing/five.dll").c_str(), &st, AT_SYMLINK_NOFOLLOW), -1);
  EXPECT_EQ(errno, ENOENT);
}
