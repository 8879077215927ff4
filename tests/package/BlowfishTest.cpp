// Blowfish: the pi-generated tables, the published vectors, the key-schedule
// rules and DecryptStream against bodies that OpenSSL encrypted.
#include <gtest/gtest.h>

#include <optional>

#include <fstream>
#include <sstream>
#include <string>

#include "Blowfish.h"
#include "NorvPiTable.h"
#include "PackageTestSupport.h"
#include "PackageWriter.h"

namespace morvane::test {
namespace {

// Each pair of digits becomes one byte, so "FEDC" gives FE DC. The loop bound drops an odd last
// digit, and empty text gives no bytes.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The casts come before the shifts so that a byte of 0x80 or more is not shifted into the sign bit
// of an int. The caller must make sure that four bytes exist from at on.
std::uint32_t BE32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// The published vectors read each half big-endian; the reader reads bytes
// little-endian, so each 4-byte half is reversed.
Bytes ReverseHalves(Bytes b) {
  // 01 23 45 67 becomes 67 45 23 01. Fewer than four bytes left at the end keep their order.
  for (std::size_t i = 0; i + 4 <= b.size(); i += 4) std::reverse(b.begin() + i, b.begin() + i + 4);
  return b;
}

struct Vector {
  Bytes key, clear, cipher;
};

// An "ecb" line carries key, clear and cipher; a "key" line carries only key and cipher, all
// sharing one fixed clear block. Lines of another kind are skipped. A file that cannot be opened
// gives an empty list, so callers have to check the size or use at().
std::vector<Vector> PublishedVectors() {
  std::ifstream in(DataPath("blowfish/vectors.txt"));
  std::vector<Vector> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string kind, a, b, c;
    f >> kind >> a >> b >> c;
    if (kind == "ecb") out.push_back({Hex(a), Hex(b), Hex(c)});
    if (kind == "key") out.push_back({Hex(a), Hex("FEDCBA9876543210"), Hex(b)});
  }
  return out;
}

// A null tables pointer selects the built-in pi tables. The length is narrowed to one byte, so
// keys passed here must stay below 256 bytes. The result matters: it is false when the S-boxes
// come out with repeats.
bool Schedule(TBlowfish& bf, const Bytes& key, std::uint8_t rounds = 16,
              const std::uint32_t* tables = nullptr) {
  return bf.ScheduleKey(key.data(), static_cast<std::uint8_t>(key.size()), tables, rounds);
}

// Compares the whole key-dependent state: round count, every subkey, including those the round
// count leaves unused, and all four S-boxes. Equal state means equal results for any block.
bool SameTables(const TBlowfish& a, const TBlowfish& b) {
  if (a.Rounds() != b.Rounds() || !std::equal(a.P(), a.P() + TBlowfish::kPWords, b.P())) return false;
  for (int box = 0; box < 4; ++box)
    if (!std::equal(a.S(box), a.S(box) + 256, b.S(box))) return false;
  return true;
}

TEST(PiTable, IsTheHexDigitsOfPiInTheCipherLayout) {
  EXPECT_EQ(kPiTable[0], 0x243F6A88u);
  EXPECT_EQ(kPiTable[1], 0x85A308D3u);
  EXPECT_EQ(kPiTable[17], 0x8979FB1Bu);    // last standard subkey
  EXPECT_EQ(kPiTable[18], 0xB83ACB02u);    // P[18]
  EXPECT_EQ(kPiTable[34], 0xD1310BA6u);    // S0[0]
  // The S-boxes follow the 34 subkeys in order, 256 words each, so the last word is at 34 + 4 *
  // 256 - 1 = 1057.
  EXPECT_EQ(kPiTable[1057], 0x3AC372E6u);  // S3[255]
  // No key is scheduled here: a new object already holds the plain tables and 16 rounds.
  TBlowfish bf;
  EXPECT_EQ(bf.P()[18], 0xB83ACB02u);
  EXPECT_EQ(bf.S(0)[0], 0xD1310BA6u);
  EXPECT_EQ(bf.Rounds(), 16);
}

TEST(Blowfish, PublishedVectorsHoldWithHalvesReversed) {
  auto vectors = PublishedVectors();
  // Without this count, a missing or shortened vector file would let the loop pass while checking
  // little or nothing.
  ASSERT_EQ(vectors.size(), 58u);
  for (const auto& v : vectors) {
    SCOPED_TRACE(::testing::PrintToString(v.key));
    TBlowfish bf;
    ASSERT_TRUE(Schedule(bf, v.key));
    std::uint32_t L = BE32(v.clear, 0), R = BE32(v.clear, 4);
    // L and R are replaced in place, so the DecipherBlock call below starts from the ciphertext
    // just produced.
    bf.EncipherBlock(L, R);
    EXPECT_EQ(L, BE32(v.cipher, 0));
    EXPECT_EQ(R, BE32(v.cipher, 4));
    bf.DecipherBlock(L, R);
    EXPECT_EQ(L, BE32(v.clear, 0));
    EXPECT_EQ(R, BE32(v.clear, 4));

    Bytes buffer = ReverseHalves(v.cipher);
    bf.DecipherBuffer(buffer.data(), buffer.size());
    EXPECT_TRUE(buffer == ReverseHalves(v.clear));
  }
}

// Even counts from 2 to 32 are kept and odd ones from 3 up go to the next even number, as 15 to
// 16. The values 0, 1 and anything above 32 fall back to 16; note that 1 does not become 2.
TEST(Blowfish, RequestedRoundsMapping) {
  const std::pair<int, int> cases[] = {{0, 16},  {1, 16},  {2, 2},   {3, 4},   {15, 16},
                                       {16, 16}, {31, 32}, {32, 32}, {33, 16}, {255, 16}};
  for (auto [requested, rounds] : cases) {
    SCOPED_TRACE(requested);
    TBlowfish bf;
    EXPECT_TRUE(Schedule(bf, ToBytes("key"), static_cast<std::uint8_t>(requested)));
    EXPECT_EQ(bf.Rounds(), rounds);
    // Every round count still decrypts what it encrypts.
    std::uint32_t L = 0x01234567, R = 0x89ABCDEF;
    bf.EncipherBlock(L, R);
    // A cipher that left the block alone would also pass the round trip below, so this checks that
    // it changed.
    EXPECT_FALSE(L == 0x01234567u && R == 0x89ABCDEFu);
    bf.DecipherBlock(L, R);
    EXPECT_EQ(L, 0x01234567u);
    EXPECT_EQ(R, 0x89ABCDEFu);
  }
}

TEST(Blowfish, RoundCountsDiffer) {
  TBlowfish a, b;
  Schedule(a, ToBytes("key"), 16);
  Schedule(b, ToBytes("key"), 32);  // uses P[18..33] too
  std::uint32_t L1 = 1, R1 = 2, L2 = 1, R2 = 2;
  a.EncipherBlock(L1, R1);
  b.EncipherBlock(L2, R2);
  EXPECT_FALSE(L1 == L2 && R1 == R2);
}

TEST(Blowfish, KeyLengthRules) {
  Bytes oneByte = {0x5A};
  Bytes repeated(72, 0x5A);
  Bytes long100, first72;
  // Since 37 is odd, the first 100 values are all different modulo 256. Byte 72 is 105 while byte
  // 0 is 1, so a schedule that read past byte 71 would show up.
  for (int i = 0; i < 100; ++i) long100.push_back(static_cast<std::uint8_t>(i * 37 + 1));
  first72.assign(long100.begin(), long100.begin() + 72);

  TBlowfish a, b;
  Schedule(a, oneByte);
  Schedule(b, repeated);
  EXPECT_TRUE(SameTables(a, b)) << "a one-byte key fills every byte of P[0..17]";

  Schedule(a, long100);
  Schedule(b, first72);
  EXPECT_TRUE(SameTables(a, b)) << "with 16 rounds only 72 key bytes count";

  // 257 modulo 256 is 1, so only the leading 'Z' may count and the 256 'q' bytes must have no
  // effect. Lengths 256 and 512 come out as 0 and are refused just like an empty key.
  std::string key257(257, 'q');
  key257[0] = 'Z';
  a.PrepareKey(key257);
  b.PrepareKey("Z");
  EXPECT_TRUE(SameTables(a, b)) << "the length is taken modulo 256";

  EXPECT_THROW(a.PrepareKey(""), ECipherError);
  EXPECT_THROW(a.PrepareKey(std::string(256, 'k')), ECipherError);
  EXPECT_THROW(a.PrepareKey(std::string(512, 'k')), ECipherError);
}

TEST(Blowfish, GivenTablesReplaceTheBuiltInOnes) {
  TBlowfish a, b;
  Schedule(a, ToBytes("key"), 16, kPiTable);
  Schedule(b, ToBytes("key"));
  EXPECT_TRUE(SameTables(a, b));

  // P[18..33] of a table come from its words 18..33 and the S-boxes from
  // 34 on: with other extra subkeys, 16 rounds still give the published
  // results, and with 2 rounds P[4..33] are left as the table has them.
  std::vector<std::uint32_t> own(kPiTable, kPiTable + kPiTableWords);
  // Fills each byte of the word with its index, so word 18 becomes 0x12121212, unlike the pi
  // digits it replaces.
  for (int i = 18; i < 34; ++i) own[i] = 0x01010101u * static_cast<std::uint32_t>(i);
  const Vector v = PublishedVectors().at(0);
  ASSERT_TRUE(Schedule(a, v.key, 16, own.data()));
  std::uint32_t L = BE32(v.clear, 0), R = BE32(v.clear, 4);
  a.EncipherBlock(L, R);
  EXPECT_EQ(L, BE32(v.cipher, 0));
  EXPECT_EQ(R, BE32(v.cipher, 4));
  // Two rounds use rounds + 2 = 4 subkeys, so only P[0..3] are rewritten by the schedule.
  ASSERT_TRUE(Schedule(a, ToBytes("key"), 2, own.data()));
  EXPECT_TRUE(std::equal(a.P() + 4, a.P() + 34, own.begin() + 4));
  Schedule(b, ToBytes("key"), 32, own.data());
  Schedule(a, ToBytes("key"), 32);
  EXPECT_FALSE(SameTables(a, b));

  // All-zero tables make F constant, so the S-boxes fill with repeats.
  std::vector<std::uint32_t> zeros(kPiTableWords, 0);
  EXPECT_FALSE(Schedule(a, ToBytes("key"), 16, zeros.data()));
}

// --- DecryptStream -------------------------------------------------------------

// Reads a whole stream in pieces of an odd size.
Bytes ReadInPieces(TStream& stream) {
  Bytes out(static_cast<std::size_t>(stream.Size()));
  // 777 is 97 * 8 + 1, so successive reads start at different offsets within a cipher block. The
  // min keeps the last read inside the buffer.
  for (std::size_t at = 0; at < out.size(); at += 777)
    stream.ReadBuffer(out.data() + at, std::min<std::size_t>(777, out.size() - at));
  return out;
}

// Decrypts in place, and checks that decrypting while reading, from behind
// a few bytes of something else, gives the same bytes and the same errors.
Bytes Decrypt(const Bytes& body, const std::string& key) {
  TMemoryStream s = StreamOf(body);
  TMemoryStream source = StreamOf(Concat({0xEE, 0xEE, 0xEE}, body));
  // The optional lets the stream be built inside the try block and still be read after it.
  std::optional<TDecryptingStream> streamed;
  try {
    streamed.emplace(source, 3, key);
  } catch (const ECipherError&) {
    EXPECT_THROW(DecryptStream(s, key), ECipherError);
    // Thrown again so that callers can test for the error themselves, once both ways are known to
    // fail.
    throw;
  }
  DecryptStream(s, key);
  EXPECT_TRUE(ReadInPieces(*streamed) == Contents(s));
  return Contents(s);
}

TEST(DecryptStream, BodiesEncryptedByOpenSsl) {
  std::ifstream idx(DataPath("blowfish/streams.txt"));
  std::string line;
  int n = 0;
  while (std::getline(idx, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string name, keyHex;
    f >> name >> keyHex;
    SCOPED_TRACE(name);
    Bytes key = Hex(keyHex);
    Bytes got = Decrypt(Fixture("blowfish/" + name + ".enc"), std::string(key.begin(), key.end()));
    EXPECT_TRUE(got == Fixture("blowfish/" + name + ".plain"));
    ++n;
  }
  // Guards against an index file that is missing or has lost entries, where the loop would pass
  // without checking them.
  EXPECT_EQ(n, 5);
}

// Builds one ciphertext block with a chosen last byte, which after decryption serves as the fill
// count. Bytes are loaded and stored little-endian to match the reader: 1, 2, 3, 4 load as
// 0x04030201. The block must hold eight bytes.
Bytes EncryptBlock(const std::string& key, Bytes block) {
  TBlowfish bf;
  bf.PrepareKey(key);
  auto load = [&](int at) {
    return static_cast<std::uint32_t>(block[at]) | static_cast<std::uint32_t>(block[at + 1]) << 8 |
           static_cast<std::uint32_t>(block[at + 2]) << 16 | static_cast<std::uint32_t>(block[at + 3]) << 24;
  };
  std::uint32_t L = load(0), R = load(4);
  bf.EncipherBlock(L, R);
  for (int i = 0; i < 4; ++i) {
    block[i] = static_cast<std::uint8_t>(L >> (8 * i));
    block[4 + i] = static_cast<std::uint8_t>(R >> (8 * i));
  }
  return block;
}

// The last byte of the result is a count n, and n + 1 bytes are removed, the count itself
// included. Seven bytes ending in 2 lose three and leave four; a block ending in 7 loses all
// eight. Only whole blocks are decrypted, so in a body with a tail the count is read from the
// stored bytes.
TEST(DecryptStream, FillHandling) {
  struct Case {
    const char* what;
    Bytes body;
    Bytes expected;
  } cases[] = {
      {"seven bytes: nothing decrypted, the stored last byte is the count",
       {1, 2, 3, 4, 5, 6, 2},
       {1, 2, 3, 4}},
      {"one block, count 6: one payload byte",
       EncryptBlock("k", {9, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 6}),
       {9}},
      {"one block, count 7: empty payload", EncryptBlock("k", {0, 0, 0, 0, 0, 0, 0, 7}), {}},
      {"a tail after whole blocks stays as stored",
       Concat(EncryptBlock("k", {1, 2, 3, 4, 5, 6, 7, 8}), {0xAB, 0}),
       Concat({1, 2, 3, 4, 5, 6, 7, 8}, {0xAB})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Decrypt(c.body, "k") == c.expected);
  }
}

TEST(DecryptStream, LongBodiesDecryptWhileReadTheSame) {
  for (std::size_t size : {std::size_t{0}, std::size_t{7}, std::size_t{65535}, std::size_t{200001}}) {
    Bytes plain(size);
    // The i / 300 term shifts the pattern every 300 bytes, so data taken from the wrong offset
    // does not match by plain repetition.
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + i / 300);
    TMemoryStream body = StreamOf(plain);
    EncryptStream(body, "long key");
    EXPECT_TRUE(Decrypt(Contents(body), "long key") == plain) << size;
  }
}

TEST(DecryptStream, Errors) {
  // A count of 8 asks for nine bytes to be removed from a body of eight.
  EXPECT_THROW(Decrypt(EncryptBlock("k", {0, 0, 0, 0, 0, 0, 0, 8}), "k"), ECipherError)
      << "count 8 in 8 bytes";
  // Too short for a block, so the stored 9 is the count and would remove ten of three bytes.
  EXPECT_THROW(Decrypt({1, 2, 9}, "k"), ECipherError);
  EXPECT_THROW(Decrypt({1, 2, 3}, ""), ECipherError);
  EXPECT_NO_THROW(Decrypt({}, "")) << "an empty stream never schedules the key";
  EXPECT_TRUE(Decrypt({}, "").empty());
}

}  // namespace
}  // namespace morvane::test
