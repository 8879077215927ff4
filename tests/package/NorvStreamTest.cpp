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
  // Position 4 lies inside the six bytes, so the write replaces "ef" and then adds one byte, which
  // makes the size 7 and not 9.
  s.SetPosition(4);
  s.WriteBuffer("XYZ", 3);
  EXPECT_EQ(s.Size(), 7);
  EXPECT_EQ(s.Position(), 7);
  EXPECT_TRUE(Contents(s) == ToBytes("abcdXYZ"));
  // Shrinking below the position must pull it back from 7 to the new end.
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_TRUE(Contents(s) == ToBytes("ab"));
}

// Buffers are not zeroed when they grow; gaps must still read as zeros, for
// small buffers and for the large ones that get a mapping of their own.
TEST(TMemoryStream, GapsAndGrownSizesReadAsZeros) {
  for (std::size_t size : {std::size_t{64}, std::size_t{3} << 20}) {
    TMemoryStream s;
    s.SetPosition(static_cast<std::int64_t>(size));
    // The only nonzero byte sits at index `size`: the gap before it comes from the position, the
    // tail after it from SetSize.
    s.WriteBuffer("x", 1);
    s.SetSize(static_cast<std::int64_t>(2 * size));
    const auto bytes = Contents(s);
    ASSERT_EQ(bytes.size(), 2 * size);
    EXPECT_EQ(bytes[size], 'x');
    bool zeros = true;
    for (std::size_t i = 0; i < bytes.size(); ++i) zeros = zeros && (i == size || bytes[i] == 0);
    EXPECT_TRUE(zeros) << size;
  }
}

TEST(TStream, ShortReadsAndCopiesAreReadErrors) {
  TMemoryStream src = StreamOf(ToBytes("0123456789"));
  char buf[16];
  // Two bytes remain at position 8, so a request for three comes up short.
  src.SetPosition(8);
  try {
    src.ReadBuffer(buf, 3);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }

  TMemoryStream dst;
  src.SetPosition(2);
  // From position 2 there are eight bytes left, so nine is one too many, while the copy of eight
  // below takes exactly the rest.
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
    // The path exists but is a directory, and the constructor must refuse it as well instead of
    // leaving the error to a later read.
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
  // The copy has left `f` at its end, where Read reports 0 bytes instead of throwing as ReadBuffer
  // does.
  EXPECT_EQ(f.Read(m.Memory(), 1), 0u);
}

}  // namespace
}  // namespace morvane::test
