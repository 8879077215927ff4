// The package writer, read back with TNorvStreams.
#include <gtest/gtest.h>

#include <locale>

#include "NorvStreamCol.h"
#include "PackageTestSupport.h"
#include "PackageWriter.h"

namespace morvane::test {
namespace {

// Passes the writer's exceptions on and returns the finished package, marks included.
Bytes Write(const std::vector<TPackageEntry>& entries, const TPackageOptions& options) {
  TMemoryStream out;
  WritePackageStream(entries, options, out);
  return Contents(out);
}

TEST(PackageWriter, ReaderGetsTheEntriesBackInEveryLayout) {
  const Bytes big = Fixture("lzh/long.out");
  const Bytes small = ToBytes("MZ small");
  // "zażółć.dll" in Windows-1250, and an entry that only differs in case
  // from the first (the reader keeps the first).
  const std::vector<TPackageEntry> entries = {{"za\xBF\xF3\xB3\xE6.dll", big},
                                              {"empty.txt", {}},
                                              {"Readme.txt", small},
                                              {"ZA\xAF\xD3\xA3\xC6.DLL", small}};
  // Covers both switches in all four combinations. The 255-byte key is the longest one that works,
  // as the test of refused keys shows that 256 is too long.
  const struct {
    bool compressed;
    std::string key;
    std::uint8_t marks[2];
  } cases[] = {
      {true, "", {'&', ' '}},
      {false, "", {' ', ' '}},
      {true, "sekret", {'&', '*'}},
      {false, std::string(255, 'k'), {' ', '*'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.compressed ? "compressed" : "stored") + (c.key.empty() ? "" : ", encrypted"));
    const Bytes package = Write(entries, {c.compressed, c.key});
    EXPECT_EQ(package[0], c.marks[0]);
    EXPECT_EQ(package[1], c.marks[1]);
    if (!c.key.empty()) {
      // The two marks stay outside the encryption, so only what follows them is a multiple of
      // eight bytes.
      EXPECT_EQ((package.size() - 2) % 8, 0u);
    }

    TNorvStreams norv(std::locale::classic());
    // The key has to be in place before the load, which decrypts with it.
    norv.Key = c.key;
    TMemoryStream source = StreamOf(package);
    norv.LoadPackageStream(source);
    EXPECT_EQ(norv.Compressed, c.compressed);
    EXPECT_EQ(norv.Encrypted, !c.key.empty());
    // Four entries went in. The last must be recognised as a duplicate by its bytes above 0x7F
    // too, although the locale is the classic one.
    ASSERT_EQ(norv.Entries().Count(), 3);
    const std::pair<std::string, Bytes> expected[] = {
        {"za\xBF\xF3\xB3\xE6.dll", big}, {"empty.txt", {}}, {"Readme.txt", small}};
    for (const auto& [name, data] : expected) {
      TMemoryStream dest;
      norv.FindStream(name, dest);
      // For the first name this also shows which duplicate won, because the dropped one held
      // `small`.
      EXPECT_TRUE(Contents(dest) == data) << name;
    }
  }
}

TEST(PackageWriter, EmptyCollectionAndCompressionOfARealImage) {
  TNorvStreams norv(std::locale::classic());
  TMemoryStream source = StreamOf(Write({}, {}));
  norv.LoadPackageStream(source);
  EXPECT_EQ(norv.Entries().Count(), 0);

  TMemoryStream image;
  const Bytes text = Fixture("lzh/text.out");
  WriteCollectionImage({{"a.txt", text}}, image);
  // Compares with the image built independently in the test support, so an error shared by writer
  // and reader cannot hide.
  EXPECT_TRUE(Contents(image) == Collection({{"a.txt", text}}));
  // Default options must compress, or the package would be larger than the text.
  EXPECT_LT(Write({{"a.txt", text}}, {}).size(), text.size() / 2);
}

// A one-entry image laid out by the caller around its data is the image the
// writer makes, and so is the package around it, in every layout.
TEST(PackageWriter, SingleEntryImageLaidOutByTheCaller) {
  const Bytes text = Fixture("lzh/text.out");
  const std::string name = "za\xBF\xF3\xB3\xE6.dll";
  // The buffer must have exactly the size of the head. The data is appended afterwards, so its
  // length is passed in separately.
  Bytes image(SingleEntryHeadSize(name));
  WriteSingleEntryHead(image, name, text.size());
  image = Concat(image, text);
  EXPECT_TRUE(image == Collection({{name, text}}));
  for (const TPackageOptions& options : {TPackageOptions{true, ""}, TPackageOptions{false, ""},
                                         TPackageOptions{true, "sekret"}, TPackageOptions{false, "sekret"}}) {
    TMemoryStream out;
    WritePackageImage(image, options, out);
    // Comparing the encrypted packages byte for byte also requires that equal input and key give
    // equal output.
    EXPECT_TRUE(Contents(out) == Write({{name, text}}, options));
  }
  // Three bytes are not the head size for this name, and the mismatch must throw rather than write
  // past the buffer.
  Bytes wrong(3);
  EXPECT_THROW(WriteSingleEntryHead(wrong, name, 1), std::invalid_argument);
}

TEST(EncryptStream, FillsToAMultipleOfEightAndDecryptsBack) {
  // Sizes 0 to 17 cross two block boundaries. A payload that already fits still grows by a full
  // block, 0 to 8 and 8 to 16, hence the strict comparison below.
  for (std::size_t size = 0; size <= 17; ++size) {
    SCOPED_TRACE(size);
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 1);
    TMemoryStream s = StreamOf(payload);
    EncryptStream(s, "key");
    EXPECT_EQ(s.Size() % 8, 0);
    EXPECT_GT(s.Size(), static_cast<std::int64_t>(size));
    EXPECT_LE(s.Size(), static_cast<std::int64_t>(size) + 8);
    EXPECT_EQ(s.Position(), 0);
    DecryptStream(s, "key");
    // Equality includes the size, so decrypting must remove exactly the bytes that were filled in.
    EXPECT_TRUE(Contents(s) == payload);
  }
}

TEST(EncryptStream, RefusesKeysTheReaderCannotUse) {
  for (const std::string& key : {std::string(), std::string(256, 'k'), std::string(300, 'k')}) {
    TMemoryStream s = StreamOf(ToBytes("payload"));
    EXPECT_THROW(EncryptStream(s, key), EPackageWriteError) << key.size();
  }
}

TEST(PackageWriter, NamesTooLongForTheirField) {
  TMemoryStream out;
  // One byte more than a 16-bit length can hold. The next image goes to the same stream and is
  // read from its start, so the refusal must leave nothing behind in `out`.
  EXPECT_THROW(WriteCollectionImage({{std::string(65536, 'n'), {}}}, out), EPackageWriteError);
  WriteCollectionImage({{std::string(65535, 'n'), {}}}, out);
  TNorvStreams norv(std::locale::classic());
  out.SetPosition(0);
  TMemoryStream package;
  package.WriteBuffer("  ", 2);
  // CopyFrom reads from the current position of its source, so `out` has to be at 0 for the whole
  // image to follow the two blank marks.
  out.SetPosition(0);
  package.CopyFrom(out, out.Size());
  norv.LoadPackageStream(package);
  EXPECT_EQ(norv.Entries()[0].size(), 65535u);
}

}  // namespace
}  // namespace morvane::test
