// DecodeLzhStream: streams cut from jlha archives (checked with lhasa when
// they were made) and hand-made streams for what encoders rarely emit.
#include <gtest/gtest.h>

#include <string>

#include "Lh5Decoder.h"
#include "PackageTestSupport.h"

namespace morvane::test {
namespace {

// Decodes into a stream, and checks that decoding while reading, in pieces
// of an odd size, gives the same bytes and the same errors.
Bytes Decode(const Bytes& stream, TLzhDataEnd dataEnd = TLzhDataEnd::ZeroBits) {
  TMemoryStream src = StreamOf(stream);
  TMemoryStream dst;
  TMemoryStream streamedSrc = StreamOf(stream);
  TLzhDecodingStream streamed(streamedSrc, dataEnd);
  Bytes read;
  try {
    std::uint8_t piece[1001];
    while (std::size_t n = streamed.Read(piece, sizeof piece)) read.insert(read.end(), piece, piece + n);
  } catch (const ECorruptFile&) {
    EXPECT_THROW(DecodeLzhStream(src, dst, dataEnd), ECorruptFile);
    std::uint8_t again;
    EXPECT_THROW(streamed.Read(&again, 1), ECorruptFile) << "a failed decoder does not go on";
    throw;
  }
  DecodeLzhStream(src, dst, dataEnd);
  EXPECT_EQ(read.size(), static_cast<std::size_t>(streamed.Size()));
  EXPECT_TRUE(read == Contents(dst));
  return Contents(dst);
}

void ExpectCorrupt(const Bytes& stream) {
  try {
    Decode(stream);
    FAIL() << "no error";
  } catch (const ECorruptFile& e) {
    EXPECT_STREQ(e.what(), "Compressed file is corrupt");
  }
}

class JlhaFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(JlhaFixture, DecodesToTheOriginal) {
  std::string name = GetParam();
  Bytes expected = Fixture("lzh/" + name + ".out");
  for (TLzhDataEnd dataEnd : {TLzhDataEnd::ZeroBits, TLzhDataEnd::Corrupt}) {
    // A real encoder's stream never needs a bit past its end.
    Bytes got = Decode(Fixture("lzh/" + name + ".lzs"), dataEnd);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Lzh, JlhaFixture, ::testing::Values("tiny", "text", "binary", "long", "zeros"));

TEST(DecodeLzhStream, ReadsFromTheSourcePositionAndWritesAtTheDestPosition) {
  Bytes stream = Fixture("lzh/tiny.lzs");
  TMemoryStream src = StreamOf(Concat(ToBytes("junk"), stream));
  src.SetPosition(4);
  TMemoryStream dst = StreamOf(ToBytes("head"));
  dst.SetPosition(4);
  DecodeLzhStream(src, dst);
  Bytes expected = Concat(ToBytes("head"), Fixture("lzh/tiny.out"));
  EXPECT_TRUE(Contents(dst) == expected);
  EXPECT_EQ(dst.Position(), dst.Size());
}

TEST(DecodeLzhStream, TruncatedRealStreamStillYieldsTheDecodedSize) {
  Bytes full = Fixture("lzh/text.lzs");
  Bytes expected = Fixture("lzh/text.out");
  Bytes cut(full.begin(), full.begin() + full.size() / 2);
  Bytes got = Decode(cut);
  ASSERT_EQ(got.size(), expected.size());
  // What the kept half carries still comes out right.
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4000, expected.begin()));
}

TEST(DecodeLzhStream, DataEndingEarlyIsCorruptWhenAsked) {
  Bytes text = Fixture("lzh/text.lzs");
  CodeSpec literal{std::vector<int>(510, 0)};
  literal.lengths['A'] = 1;
  literal.lengths['B'] = 1;
  Block fourB{0, LengthCodeFor(literal), literal, Single(0), {Lit('B'), Lit('B'), Lit('B'), Lit('B')}};
  Bytes claims2GiB = {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
  struct Case {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"real stream cut in half", Bytes(text.begin(), text.begin() + text.size() / 2)},
      {"real stream short of its last byte", Bytes(text.begin(), text.end() - 1)},
      {"size beyond the symbols sent", LzhStream(20, {fourB})},
      {"ten bytes that claim 2 GiB", claims2GiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream src = StreamOf(c.stream);
    TMemoryStream dst;
    try {
      DecodeLzhStream(src, dst, TLzhDataEnd::Corrupt);
      FAIL() << "no error";
    } catch (const ECorruptFile& e) {
      EXPECT_STREQ(e.what(), "Compressed file is corrupt");
    }
    // Nothing decoded from zero bits is kept.
    EXPECT_LE(dst.Size(), static_cast<std::int64_t>(Fixture("lzh/text.out").size()));
  }
  // Codes of zero bits use no data: a stream of them is whole.
  Block zeroBits{3, Single(0), Single(5 + 253), Single(0), {Match(5, 1), Match(5, 1), Match(5, 1)}};
  Bytes got = Decode(LzhStream(16, {SimpleBlock({Lit('q')}, 1), zeroBits}), TLzhDataEnd::Corrupt);
  EXPECT_EQ(std::string(got.begin(), got.end()), "qqqqqqqqqqqqqqqq");
}

TEST(DecodeLzhStream, SizeFieldsThatProduceNothing) {
  struct Case {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"empty source", {}},
      {"three bytes", {5, 0, 0}},
      {"zero size", Concat({0, 0, 0, 0}, Fixture("lzh/tiny.lzs"))},
      {"negative size", {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Decode(c.stream).empty());
  }
}

std::vector<Token> Literals(int count, int start = 0) {
  std::vector<Token> t;
  for (int i = 0; i < count; ++i) t.push_back(Lit((start + i * 7) % 251));
  return t;
}

TEST(DecodeLzhStream, HandMadeStreams) {
  struct Case {
    const char* what;
    std::vector<Token> tokens;
  };
  std::vector<Case> cases;
  {
    auto t = Literals(8190);
    t.push_back(Match(10, 100));  // copies bytes 8190..8199: across the chunk end
    t.push_back(Lit('x'));
    cases.push_back({"match across the 8192-byte chunk boundary", t});
  }
  {
    auto t = Literals(8100);
    t.push_back(Match(256, 8000));
    t.push_back(Match(256, 8192));  // the farthest distance
    cases.push_back({"long matches across the boundary, farthest distance", t});
  }
  {
    auto t = Literals(9000);
    t.push_back(Match(10, 8190));  // source window position just ahead of the output
    t.push_back(Match(200, 8100));
    cases.push_back({"far matches whose source lies just ahead in the window", t});
  }
  {
    auto t = Literals(65530);
    t.push_back(Match(256, 300));  // runs on past the 65536-byte output chunk
    t.push_back(Match(40, 8192));
    t.push_back(Lit('x'));
    cases.push_back({"matches across the 65536-byte output chunk", t});
  }
  {
    auto t = Literals(65280);
    t.push_back(Match(256, 300));   // ends the first chunk exactly
    t.push_back(Match(256, 8192));  // opens the second from the oldest history byte
    cases.push_back({"farthest distance at the start of an output chunk", t});
  }
  {
    // Sources closer than a copy's word: each length against each short
    // distance, where a word-wise copy would read bytes not yet written.
    auto t = Literals(40);
    for (int d = 2; d <= 17; ++d)
      for (int len : {3, 7, 8, 9, 15, 16, 17, 33}) t.push_back(Match(len, d));
    cases.push_back({"overlapping copies at every short distance", t});
  }
  cases.push_back({"distance 1, length 256: overlapping repeat", {Lit('a'), Match(256, 1), Lit('b')}});
  cases.push_back({"overlapping repeat of a pattern", {Lit('a'), Lit('b'), Lit('c'), Match(50, 3)}});
  {
    std::vector<Token> t;
    for (int d = 1; d <= 4096; d *= 2) t.push_back(Match(3 + d % 200, d));  // every distance class
    auto all = Literals(4200);
    all.insert(all.end(), t.begin(), t.end());
    cases.push_back({"every distance class", all});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes expected = Expand(c.tokens);
    Bytes got = Decode(SimpleLzh(c.tokens));
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
  }
}

TEST(DecodeLzhStream, SymbolCountZeroMeans65536Symbols) {
  // If the count were taken as 0 or 65535, the second header would be read
  // at the wrong place and the tail would differ.
  auto first = Literals(65536);
  std::vector<Token> second = {Lit('Z'), Lit('Y')};
  Block a = SimpleBlock(first, 0);
  Block b = SimpleBlock(second, 2);
  Bytes expected = Concat(Expand(first), ToBytes("ZY"));
  Bytes got = Decode(LzhStream(static_cast<std::int32_t>(expected.size()), {a, b}));
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST(DecodeLzhStream, SingleSymbolCodesTakeNoBits) {
  // Block 1: an ordinary literal. Block 2: every code sent with count 0; its
  // only literal/length symbol is a match of 5 at distance 1 (class 0).
  Block a = SimpleBlock({Lit('q'), Lit('r')}, 2);
  Block b{3, Single(0), Single(5 + 253), Single(0), {Match(5, 1), Match(5, 1), Match(5, 1)}};
  Block c{4, Single(7), Single('s'), Single(13), {Lit('s'), Lit('s'), Lit('s'), Lit('s')}};
  Bytes got = Decode(LzhStream(21, {a, b, c}));
  EXPECT_EQ(std::string(got.begin(), got.end()), "qrrrrrrrrrrrrrrrrssss");
}

TEST(DecodeLzhStream, ShortLiteralCodesStopAtTheBlockAndAtTheDecodedSize) {
  // 1-bit literal codes fit many to a table look-up; none may be taken from
  // the next block's header or from the bits after the decoded size.
  CodeSpec literal{std::vector<int>(510, 0)};
  literal.lengths['A'] = 1;
  literal.lengths['B'] = 1;
  Block odd{3, LengthCodeFor(literal), literal, Single(0), {Lit('A'), Lit('B'), Lit('A')}};
  Block next = SimpleBlock({Lit('q'), Lit('r')}, 2);
  Bytes got = Decode(LzhStream(5, {odd, next}));
  EXPECT_EQ(std::string(got.begin(), got.end()), "ABAqr");

  // One of these counts ends the data on a byte's last bit.
  for (int count = 1; count <= 16; ++count) {
    SCOPED_TRACE(count);
    Block b{0, LengthCodeFor(literal), literal, Single(0), std::vector<Token>(count, Lit('B'))};
    got = Decode(LzhStream(count, {b}), TLzhDataEnd::Corrupt);
    EXPECT_EQ(std::string(got.begin(), got.end()), std::string(count, 'B'));
  }
}

TEST(DecodeLzhStream, ZeroBitsFollowTheEndOfTheData) {
  // 'A' has code 0 and 'B' code 1; after four B's the data ends and the
  // rest of the 20 bytes decode from zero bits as A.
  CodeSpec literal{std::vector<int>(510, 0)};
  literal.lengths['A'] = 1;
  literal.lengths['B'] = 1;
  Block b{0, LengthCodeFor(literal), literal, Single(0), {Lit('B'), Lit('B'), Lit('B'), Lit('B')}};
  Bytes got = Decode(LzhStream(20, {b}));
  EXPECT_EQ(std::string(got.begin(), got.end()), "BBBBAAAAAAAAAAAAAAAA");
}

TEST(DecodeLzhStream, CodesLongerThanTheTablesWalkTheTree) {
  // Literal codes of up to 16 bits (table: 12) and distance codes of up to
  // 13 bits (table: 8); the rarest symbols get the longest codes.
  std::vector<int> litUsed = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'};
  litUsed.push_back(3 + 253);
  litUsed.push_back(4 + 253);
  litUsed.push_back(256 + 253);
  litUsed.push_back('z');
  CodeSpec literal = Skewed(510, litUsed);  // 'z' and the 256-match: 16 bits
  std::vector<int> distUsed = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  CodeSpec distance = Skewed(14, distUsed);  // classes 12 and 13: 13 bits

  std::vector<Token> tokens;
  for (int i = 0; i < 5000; ++i) tokens.push_back(Lit(litUsed[i % 13]));
  for (int i = 0; i < 50; ++i) {
    tokens.push_back(Lit('z'));
    tokens.push_back(Match(256, 4097 + i));  // class 13
    tokens.push_back(Match(3, 2048 + i));    // class 12
    tokens.push_back(Match(4, 1 + i % 3));
  }
  Block b{static_cast<std::uint32_t>(tokens.size()), LengthCodeFor(literal), literal, distance, tokens};
  Bytes expected = Expand(tokens);
  Bytes got = Decode(LzhStream(static_cast<std::int32_t>(expected.size()), {b}));
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST(DecodeLzhStream, InvalidTablesAreCorrupt) {
  const CodeSpec twoLiterals = Balanced(510, {'a', 'b'});
  const CodeSpec lengthCode = LengthCodeFor(twoLiterals);
  struct Case {
    const char* what;
    void (*write)(BitWriter&, const CodeSpec&, const CodeSpec&);
  } cases[] = {
      {"literal code under-full",
       [](BitWriter& w, const CodeSpec&, const CodeSpec&) {
         CodeSpec lit{std::vector<int>(510, 0)};
         lit.lengths['a'] = 1;
         lit.lengths['b'] = 2;
         PutSmallCode(w, LengthCodeFor(lit), 5, 3);
         PutLiteralLengths(w, lit, LengthCodeFor(lit));
       }},
      {"literal code over-full",
       [](BitWriter& w, const CodeSpec&, const CodeSpec& lc) {
         CodeSpec lit{std::vector<int>(510, 0)};
         lit.lengths['a'] = lit.lengths['b'] = lit.lengths['c'] = 1;
         PutSmallCode(w, lc, 5, 3);
         PutLiteralLengths(w, lit, lc);
       }},
      {"code-length code over-full",
       [](BitWriter& w, const CodeSpec&, const CodeSpec&) {
         PutSmallCode(w, CodeSpec{{1, 1, 1}}, 5, 3);
       }},
      {"code-length code empty",
       [](BitWriter& w, const CodeSpec&, const CodeSpec&) {
         w.Put(4, 5);
         for (int i = 0; i < 3; ++i) w.Put(0, 3);
         w.Put(0, 2);
         w.Put(0, 3);
       }},
      {"distance code under-full",
       [](BitWriter& w, const CodeSpec& lit, const CodeSpec& lc) {
         PutSmallCode(w, lc, 5, 3);
         PutLiteralLengths(w, lit, lc);
         PutSmallCode(w, CodeSpec{{1, 2}}, 4, -1);
       }},
      {"code length above 16",
       [](BitWriter& w, const CodeSpec&, const CodeSpec&) {
         w.Put(2, 5);
         PutSmallLength(w, 17);
       }},
      {"code-length count above 19", [](BitWriter& w, const CodeSpec&, const CodeSpec&) { w.Put(20, 5); }},
      {"literal count above 510",
       [](BitWriter& w, const CodeSpec&, const CodeSpec& lc) {
         PutSmallCode(w, lc, 5, 3);
         w.Put(511, 9);
       }},
      {"distance count above 14",
       [](BitWriter& w, const CodeSpec& lit, const CodeSpec& lc) {
         PutSmallCode(w, lc, 5, 3);
         PutLiteralLengths(w, lit, lc);
         w.Put(15, 4);
       }},
      {"zero run past the end of the literal alphabet",
       [](BitWriter& w, const CodeSpec&, const CodeSpec& lc) {
         PutSmallCode(w, lc, 5, 3);
         w.Put(510, 9);
         PutCode(w, lc, 1 + 2);  // one length 1
         PutCode(w, lc, 2);      // then 20 + 500 zeros: past 510
         w.Put(500, 9);
       }},
      {"single code-length symbol outside its alphabet",
       [](BitWriter& w, const CodeSpec&, const CodeSpec&) {
         w.Put(0, 5);
         w.Put(19, 5);
       }},
      {"single literal symbol outside its alphabet",
       [](BitWriter& w, const CodeSpec&, const CodeSpec&) {
         PutSmallCode(w, Single(0), 5, 3);
         w.Put(0, 9);
         w.Put(510, 9);
       }},
      {"single distance symbol outside its alphabet",
       [](BitWriter& w, const CodeSpec&, const CodeSpec&) {
         PutSmallCode(w, Single(0), 5, 3);
         PutLiteralLengths(w, Single('a'), Single(0));
         w.Put(0, 4);
         w.Put(14, 4);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    w.Put(1, 16);  // symbol count
    c.write(w, twoLiterals, lengthCode);
    Bytes stream;
    PutLE32(stream, 100);
    ExpectCorrupt(Concat(stream, w.Finish()));
  }
}

TEST(DecodeLzhStream, CorruptTableInALaterBlock) {
  Block good = SimpleBlock({Lit('a'), Lit('b')}, 2);
  BitWriter w;
  PutBlock(w, good);
  w.Put(1, 16);
  w.Put(25, 5);  // code-length count above 19
  Bytes stream;
  PutLE32(stream, 10);
  ExpectCorrupt(Concat(stream, w.Finish()));
}

}  // namespace
}  // namespace morvane::test
