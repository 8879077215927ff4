// The stream layer: what the reader relies on of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "NorvStream.h"
#include "PackageTestSupport.h"

namespace morvane::test {
namespace {

TEST(TMemoryStream, WritesAtThePositionAndGrows) {
  TMemoryStream s = StreamOf(ToBytes("abcdef"));
  s.SetPosition(4);
  s.WriteBuffer("XYZ", 3);
  EXPECT_EQ(s.Size(), 7);
  EXPECT_EQ(s.Position(), 7);
  EXPECT_TRUE(Contents(s) == ToBytes("abcdXYZ"));
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_TRUE(Contents(s) == ToBytes("ab"));
}

TEST(TStream, ShortReadsAndCopiesAreReadErrors) {
  TMemoryStream src = StreamOf(ToBytes("0123456789"));
  char buf[16];
  src.SetPosition(8);
  try {
    src.ReadBuffer(buf, 3);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }

  TMemoryStream dst;
  src.SetPosition(2);
  EXPECT_THROW(dst.CopyFrom(src, 9), EReadError);
  EXPECT_THROW(dst.CopyFrom(src, -1), EReadError);
  EXPECT_EQ(dst.Size(), 0) << "nothing is copied before the check";
  EXPECT_EQ(src.Position(), 2);
  dst.CopyFrom(src, 8);
  EXPECT_TRUE(Contents(dst) == ToBytes("23456789"));
}

TEST(TFileStream, OpenErrorReadsLikeThePlatformsAndCopiesWork) {
  std::string missing = std::string(MORVANE_BUILD_DIR) + "/no-such-dir/x.trn";
  try {
    TFileStream f(missing);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + missing + "\". " + std::strerror(ENOENT));
  }

  try {
    TFileStream d(DataPath("lzh"));
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + DataPath("lzh") + "\". " + std::strerror(EISDIR));
  }

  TFileStream f(DataPath("lzh/tiny.out"));
  EXPECT_EQ(f.Size(), 121);
  TMemoryStream m;
  m.CopyFrom(f, f.Size());
  EXPECT_TRUE(Contents(m) == Fixture("lzh/tiny.out"));
  EXPECT_EQ(f.Read(m.Memory(), 1), 0u);
}

}  // namespace
}  // namespace morvane::test
