// EncodeLzhStream: what it writes decodes to the input with our decoder and,
// inside an LHA archive, with lhasa; and it compresses as well as jlha.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "NorvStreamEncoder.h"
#include "NorvStreamRoutines.h"
#include "PackageTestSupport.h"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

// Encodes sample data and checks the result in three ways: by decoding it again, by comparing its
// size with reference streams, and by unpacking it with an external program. Encode and Decode
// wrap the stream functions for byte vectors, and Samples gathers the inputs used by both the
// round trip and the lhasa test. EncodeLzhStream writes a four-byte little-endian size followed by
// the bytes that EncodeLh5 returns. A test that decodes the result of EncodeLh5 therefore puts the
// size in front first.
Bytes Encode(const Bytes& data) {
  TMemoryStream out;
  EncodeLzhStream(data, out);
  return Contents(out);
}

Bytes Decode(const Bytes& stream) {
  TMemoryStream in = StreamOf(stream), out;
  DecodeLzhStream(in, out);
  return Contents(out);
}

// The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on each
// platform.
Bytes Random(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Symbols with Fibonacci frequencies in random order: an unlimited Huffman
// code for them is deeper than 16 bits.
Bytes FibonacciLiterals() {
  Bytes b;
  std::uint32_t f0 = 1, f1 = 1;
  // The counts run 1, 1, 2, 3 and so on up to 10946, which makes 28656 bytes. Joining the two
  // rarest groups each time adds one level per step, so 21 symbols would reach a depth of 20.
  for (int sym = 0; sym < 21; ++sym) {
    b.insert(b.end(), f0, static_cast<std::uint8_t>(sym * 11));
    std::uint32_t next = f0 + f1;
    f0 = f1;
    f1 = next;
  }
  // Left in order, the long runs of one value would be encoded as matches, and the literals would
  // lose these frequencies.
  std::shuffle(b.begin(), b.end(), std::mt19937(7));
  return b;
}

// A random chunk repeated at a given period: matches exactly at the window's
// reach (8192), or just beyond it.
Bytes Periodic(std::size_t period, std::size_t size) {
  Bytes chunk = Random(period, 11), b;
  while (b.size() < size) b.insert(b.end(), chunk.begin(), chunk.end());
  b.resize(size);
  return b;
}

// Words and binary runs, some repeated from within the window: enough input
// to be encoded in several pieces.
Bytes Mixed(std::size_t size) {
  std::mt19937 rng(29);
  const char* words[] = {"paczka ", "aktualizacja ", "plik ", "wersja ", "TaRoN ", "the ", "of ", "\r\n"};
  Bytes b;
  while (b.size() < size) {
    const std::uint32_t kind = rng() % 4;
    if (kind == 0) {
      for (int i = 0; i < 40; ++i) {
        const std::string w = words[rng() % 8];
        b.insert(b.end(), w.begin(), w.end());
      }
    } else if (kind == 1 && b.size() > 9000) {
      const std::size_t from = b.size() - 1 - rng() % 8500;
      const std::size_t n = 3 + rng() % 300;
      // The copy may run into bytes it has just added: from a distance of 1 it repeats the last
      // byte n times.
      for (std::size_t i = 0; i < n; ++i) b.push_back(b[from + i]);
    } else {
      for (std::uint32_t i = rng() % 500; i > 0; --i)
        b.push_back(static_cast<std::uint8_t>(rng() >> (rng() % 24)));
    }
  }
  b.resize(size);
  return b;
}

struct Sample {
  const char* name;
  Bytes data;
};

// The short samples leave little or nothing to match, the periods lie on both sides of the
// window's edge, and the last one is 2621563 bytes long so that it is cut into pieces.
std::vector<Sample> Samples() {
  Bytes allBytes(256);
  for (int i = 0; i < 256; ++i) allBytes[i] = static_cast<std::uint8_t>(i);
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"three bytes", ToBytes("abc")},
      {"one repeated byte", Bytes(100000, 'x')},
      {"all byte values", allBytes},
      {"random, many blocks", Random(200000, 3)},
      {"fibonacci literals", FibonacciLiterals()},
      {"period 8192", Periodic(8192, 40000)},
      {"period 8193", Periodic(8193, 40000)},
      {"text", Fixture("lzh/text.out")},
      {"binary", Fixture("lzh/binary.out")},
      {"long", Fixture("lzh/long.out")},
      {"several pieces", Mixed((5 << 20) / 2 + 123)},
  };
}

TEST(EncodeLzhStream, DecodesToTheInput) {
  for (const auto& s : Samples()) {
    SCOPED_TRACE(s.name);
    const Bytes stream = Encode(s.data);
    ASSERT_GE(stream.size(), 4u);
    // The size field must hold the length of the input, so "abc" gives the bytes 3, 0, 0, 0.
    Bytes size(stream.begin(), stream.begin() + 4), expected;
    PutLE32(expected, static_cast<std::int32_t>(s.data.size()));
    EXPECT_TRUE(size == expected);
    EXPECT_TRUE(Decode(stream) == s.data);
  }
}

TEST(EncodeLzhStream, WritesAtTheDestPosition) {
  TMemoryStream out;
  out.WriteBuffer("xy", 2);
  EncodeLzhStream(ToBytes("hello hello hello"), out);
  Bytes all = Contents(out);
  // Encoding must leave what stands before the position alone, so the stream begins at the third
  // byte.
  ASSERT_EQ(all[0], 'x');
  EXPECT_TRUE(Decode(Bytes(all.begin() + 2, all.end())) == ToBytes("hello hello hello"));
}

// jlha's streams of the same inputs are the yardstick.
TEST(EncodeLzhStream, NoLargerThanJlhaPlusTwoPercent) {
  for (const char* name : {"text", "binary", "long", "zeros"}) {
    SCOPED_TRACE(name);
    const std::size_t ours = Encode(Fixture(std::string("lzh/") + name + ".out")).size();
    const std::size_t jlha = Fixture(std::string("lzh/") + name + ".lzs").size();
    // Two percent in whole numbers: against 1000 bytes from jlha, up to 1020 are accepted.
    EXPECT_LE(ours * 100, jlha * 102);
  }
}

// Reproducible packages: the pieces are cut the same way on any machine.
TEST(EncodeLh5, SameBytesWhateverTheThreads) {
  // 3670021 bytes, enough for several pieces that threads can share out.
  const Bytes data = Mixed((7 << 20) / 2 + 5);
  std::vector<std::size_t> seen;
  const std::thread::id caller = std::this_thread::get_id();
  const Bytes one = EncodeLh5(
      data,
      [&](std::size_t done) {
        // Progress has to be reported on the calling thread, which is why the callbacks here
        // change local variables without a lock.
        EXPECT_EQ(std::this_thread::get_id(), caller);
        seen.push_back(done);
      },
      1);
  Bytes stream;
  PutLE32(stream, static_cast<std::int32_t>(data.size()));
  EXPECT_TRUE(Decode(Concat(stream, one)) == data);
  ASSERT_FALSE(seen.empty());
  // Progress may repeat a value but must not go back, and it has to end at the full input size.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), data.size());
  for (unsigned threads : {2u, 3u, 8u, 0u}) {
    SCOPED_TRACE(threads);
    std::size_t last = 0;
    const Bytes many = EncodeLh5(
        data,
        [&](std::size_t done) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          last = done;
        },
        threads);
    EXPECT_TRUE(many == one);
    EXPECT_EQ(last, data.size());
    // Into a memory stream, in the middle of what it holds.
    TMemoryStream dest = StreamOf(Bytes(10, 0xEE));
    // The first three bytes must survive. The stream is longer than the seven bytes after them, so
    // it overwrites those, extends the stream and ends at its new end.
    dest.SetPosition(3);
    EncodeLzhStream(data, dest, {}, threads);
    EXPECT_TRUE(Contents(dest) == Concat(Concat(Bytes(3, 0xEE), stream), one));
    EXPECT_EQ(dest.Position(), dest.Size());
  }
}

TEST(HuffmanCodeLengths, CompleteAndWithinSixteenBits) {
  // Thirty Fibonacci counts would need codes of up to 29 bits without a limit. The list called one
  // has a single used symbol and is checked apart from the others, at the end.
  std::vector<std::uint32_t> fibonacci(30), flat(510, 7), two = {0, 5, 0, 9}, one = {0, 0, 3};
  fibonacci[0] = fibonacci[1] = 1;
  for (std::size_t i = 2; i < fibonacci.size(); ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  std::vector<std::uint32_t> literals(510, 1);  // one heavy symbol, the rest rare
  literals[65] = 1000000;
  for (const auto* freq : {&fibonacci, &flat, &two, &literals}) {
    std::vector<std::uint8_t> lengths(freq->size());
    HuffmanCodeLengths(*freq, lengths);
    std::uint64_t kraft = 0;
    for (std::size_t s = 0; s < freq->size(); ++s) {
      EXPECT_EQ(lengths[s] == 0, (*freq)[s] == 0);
      EXPECT_LE(lengths[s], 16);
      // A code of n bits takes up 2^(16-n) of the 65536 patterns of 16 bits. A sum of exactly
      // 65536 means that none is unused and none is claimed twice: the counts 5 and 9 get one bit
      // each, which gives 32768 + 32768.
      if (lengths[s] != 0) kraft += std::uint64_t{1} << (16 - lengths[s]);
      // A more frequent symbol must not have a longer code than a rarer one. Nothing is asked of
      // symbols with equal counts.
      for (std::size_t t = 0; t < freq->size(); ++t)
        if ((*freq)[s] > (*freq)[t] && (*freq)[t] != 0) {
          EXPECT_LE(lengths[s], lengths[t]);
        }
    }
    EXPECT_EQ(kraft, 65536u);
  }
  // Filled with 9 so that the zeros must come from the call. A lone symbol gets length 0, so here
  // 0 does not mean that the symbol is absent.
  std::vector<std::uint8_t> lengths(3, 9);
  HuffmanCodeLengths(one, lengths);
  EXPECT_EQ(lengths, (std::vector<std::uint8_t>{0, 0, 0}));
}

// --- lhasa -------------------------------------------------------------------

std::uint16_t Crc16(const Bytes& data) {
  std::uint16_t crc = 0;
  for (std::uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = crc & 1 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

// A level-0 LHA archive of one -lh5- member named "member".
Bytes LhaArchive(const Bytes& original, const Bytes& packed) {
  const std::string name = "member";
  // Collects the header from the method name on. The size and checksum bytes that stand before it
  // cover just this part, so they are added last.
  Bytes h = ToBytes("-lh5-");
  PutLE32(h, static_cast<std::int32_t>(packed.size()));
  PutLE32(h, static_cast<std::int32_t>(original.size()));
  PutLE32(h, 0x21210000);  // a DOS date and time
  h.push_back(0x20);       // attribute
  h.push_back(0);          // header level
  h.push_back(static_cast<std::uint8_t>(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  // Taken over the original data, not the packed data, so the extractor can check what it has
  // decoded.
  PutLE16(h, Crc16(original));
  std::uint8_t sum = 0;
  for (std::uint8_t b : h) sum = static_cast<std::uint8_t>(sum + b);
  // With the six-letter name the header is 28 bytes long. The checksum is the sum of those bytes
  // modulo 256.
  Bytes archive = {static_cast<std::uint8_t>(h.size()), sum};
  archive = Concat(Concat(archive, h), packed);
  // A header size of 0 ends the archive.
  archive.push_back(0);
  return archive;
}

bool HaveLhasa() {
  return std::system("command -v lhasa >/dev/null 2>&1") == 0;
}

TEST(EncodeLh5, LhasaExtractsWhatItWrites) {
  if (!HaveLhasa()) GTEST_SKIP() << "lhasa is not installed";
  const fs::path dir = fs::path(MORVANE_BUILD_DIR) / "lh5-encoder-test";
  for (const auto& s : Samples()) {
    if (s.data.empty()) continue;  // LHA stores an empty member, never compresses it
    SCOPED_TRACE(s.name);
    // Emptied for each sample, so that a member left by the one before cannot be read as this
    // result.
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const Bytes archive = LhaArchive(s.data, EncodeLh5(s.data));
    std::ofstream(dir / "a.lzh", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    const std::string command = "cd '" + dir.string() + "' && lhasa xqw=out a.lzh >lhasa.log 2>&1";
    if (std::system(command.c_str()) != 0) {
      const Bytes log = ReadFile((dir / "lhasa.log").string());
      ADD_FAILURE() << "lhasa failed: " << std::string(log.begin(), log.end());
      // Without an extracted member there is nothing to compare, so the test goes on with the next
      // sample.
      continue;
    }
    EXPECT_TRUE(ReadFile((dir / "out" / "member").string()) == s.data);
  }
}

}  // namespace
}  // namespace morvane::test
