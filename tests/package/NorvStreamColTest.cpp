// TNorvStreams: the four kinds of package made by independent tools, every
// failure the reader reports, and the state each leaves behind.
#include <gtest/gtest.h>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "Cp1250.h"
#include "NorvStreamCol.h"
#include "PackageTestSupport.h"
#include "PackageWriter.h"
#include "TestPlatform.h"

namespace morvane::test {
namespace {

// Loads packages into TNorvStreams, or streams them into a sink, and checks the entries, marks,
// key and events that result. The fixture files are compared with a text manifest; other packages
// are built in memory and passed on by the helpers Load and Stream. CollectingSink records what
// streaming hands over, so that it can be compared with what a load holds. The table from
// FailureCases drives both the load and the streaming failure tests, which first load a good
// package to see what a failure does to it.
const std::string kFixtureKey = "Morvane-fixture-key";

// A manifest line holds a name and its data, both as hex digits, so bytes outside ASCII and spaces
// in names survive the text file. Entries keep the order of the lines, and repeated names are not
// merged.
std::vector<Entry> ManifestEntries() {
  std::ifstream in(DataPath("packages/manifest.txt"));
  std::vector<Entry> out;
  std::string line;
  auto hex = [](const std::string& h) {
    std::string s;
    // Takes two digits at a time, so "412E" becomes "A."; a single digit left at the end is
    // ignored.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
      s.push_back(static_cast<char>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return s;
  };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string name, data;
    f >> name >> data;
    // Reading with >> cannot yield an empty field, so "-" marks an entry without data.
    std::string bytes = data == "-" ? "" : hex(data);
    out.push_back({hex(name), ToBytes(bytes)});
  }
  return out;
}

std::vector<std::string> Names(const TNorvStreams& norv) {
  std::vector<std::string> names;
  for (int i = 0; i < norv.Entries().Count(); ++i) names.push_back(norv.Entries()[i]);
  return names;
}

// Also checks that FindStream leaves the destination at its start. A missing name and an empty
// entry both come back as no bytes, so use Names to tell them apart.
Bytes Find(const TNorvStreams& norv, const std::string& name) {
  TMemoryStream dest;
  norv.FindStream(name, dest);
  EXPECT_EQ(dest.Position(), 0);
  return Contents(dest);
}

// The source stream is gone when this returns, so whatever a test reads afterwards must be held by
// norv itself.
void Load(TNorvStreams& norv, const Bytes& package) {
  TMemoryStream s = StreamOf(package);
  norv.LoadPackageStream(s);
}

// Keeps what StreamPackageStream hands over; reads at most `readLimit`
// bytes of each entry, leaving the rest to be skipped.
class CollectingSink : public TPackageSink {
 public:
  void Entry(const std::string& name, std::int64_t size, TStream& data) override {
    // With readLimit 1 an entry of 900 bytes gives one byte and an empty entry none; with the
    // default the whole entry is read.
    Bytes bytes(static_cast<std::size_t>(std::min<std::int64_t>(size, readLimit)));
    data.ReadBuffer(bytes.data(), bytes.size());
    handed.emplace_back(name, bytes);
  }
  std::int64_t readLimit = INT64_MAX;
  // Names with the bytes that were read, in the order of the calls.
  std::vector<std::pair<std::string, Bytes>> handed;
};

std::vector<std::string> Stream(TNorvStreams& norv, const Bytes& package, CollectingSink& sink) {
  TMemoryStream s = StreamOf(package);
  s.SetPosition(5);  // read from the start wherever the source stands
  return norv.StreamPackageStream(s, sink);
}

// Windows-1250 "Zażółć.txt".
const std::string kPolishName = "Za\xBF\xF3\xB3\xE6.txt";

// The parameters are the file name, whether the package is compressed and whether it is encrypted.
class FixturePackage : public ::testing::TestWithParam<std::tuple<const char*, bool, bool>> {};

TEST_P(FixturePackage, LoadsEveryEntry) {
  auto [file, compressed, encrypted] = GetParam();
  TNorvStreams norv;
  norv.Compressed = !compressed;
  norv.Encrypted = !encrypted;  // written flags do not steer the load
  norv.Key = kFixtureKey;
  norv.LoadPackageFile(DataPath(std::string("packages/") + file));

  EXPECT_EQ(norv.Compressed, compressed);
  EXPECT_EQ(norv.Encrypted, encrypted);
  EXPECT_EQ(norv.Key, kFixtureKey);
  // Sorted without regard to case; "a.DLL" comes later in the package than
  // "A.dll" and is dropped.
  EXPECT_EQ(Names(norv),
            (std::vector<std::string>{"A.dll", "b.dll", "bin\\c.dll", "empty.dat", kPolishName}));
  // The manifest also lists the dropped "a.DLL", so that entry cannot be compared with its own
  // data like the others.
  for (const auto& e : ManifestEntries()) {
    SCOPED_TRACE(e.name);
    if (e.name == "a.DLL") {
      EXPECT_TRUE(Find(norv, e.name) == Find(norv, "A.dll")) << "either spelling finds the first one";
      continue;
    }
    EXPECT_TRUE(Find(norv, e.name) == e.data);
  }
}

// Streamed, a package gives the same entries as loaded: the first of each
// name, in package order, then named in sorted order, and nothing is kept.
TEST_P(FixturePackage, StreamsTheEntriesALoadHolds) {
  auto [file, compressed, encrypted] = GetParam();
  TNorvStreams loaded;
  loaded.Key = kFixtureKey;
  loaded.LoadPackageFile(DataPath(std::string("packages/") + file));

  // The second pass reads at most one byte of an entry. The reader then has to skip the remainder
  // itself, or the next name would be read from the middle of the data.
  for (std::int64_t readLimit : {INT64_MAX, std::int64_t{1}}) {
    TNorvStreams norv;
    norv.Compressed = !compressed;
    norv.Encrypted = !encrypted;
    norv.Key = kFixtureKey;
    CollectingSink sink;
    sink.readLimit = readLimit;
    const auto names = norv.StreamPackageFile(DataPath(std::string("packages/") + file), sink);
    EXPECT_EQ(names, Names(loaded));
    EXPECT_EQ(norv.Entries().Count(), 0);
    EXPECT_EQ(norv.Compressed, compressed);
    EXPECT_EQ(norv.Encrypted, encrypted);
    // An ASSERT, because the next check reads handed[0].
    ASSERT_EQ(sink.handed.size(), names.size());
    EXPECT_EQ(sink.handed[0].first, "b.dll");  // package order
    for (const auto& [name, data] : sink.handed) {
      Bytes expected = Find(loaded, name);
      // Under a limit of 1, an expected 2500 bytes shrink to one, while the empty entry stays
      // empty instead of growing to one byte.
      if (expected.size() > static_cast<std::size_t>(readLimit)) expected.resize(1);
      EXPECT_TRUE(data == expected) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Packages, FixturePackage,
                         ::testing::Values(std::make_tuple("plain.trn", false, false),
                                           std::make_tuple("compressed.trn", true, false),
                                           std::make_tuple("encrypted.trn", false, true),
                                           std::make_tuple("compressed-encrypted.trn", true, true)));

TEST(TNorvStreams, StartsEmptyWithTheDocumentedFlags) {
  TNorvStreams norv;
  EXPECT_TRUE(norv.Compressed);
  EXPECT_FALSE(norv.Encrypted);
  EXPECT_TRUE(norv.Key.empty());
  EXPECT_EQ(norv.Entries().Count(), 0);
}

TEST(TNorvStreams, AskForKeyAnswersOncePerEncryptedLoad) {
  TNorvStreams norv;
  int asked = 0;
  norv.OnAskForKey = [&](TNorvStreams& sender) {
    EXPECT_EQ(&sender, &norv);
    ++asked;
    return kFixtureKey;
  };
  // A key set beforehand must give way to the answer of the handler, which is then kept in Key.
  norv.Key = "not this one";
  norv.LoadPackageFile(DataPath("packages/compressed-encrypted.trn"));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(norv.Key, kFixtureKey);
  norv.LoadPackageFile(DataPath("packages/plain.trn"));
  EXPECT_EQ(asked, 1) << "not asked for a plain package";
}

TEST(TNorvStreams, MarksOtherThanTheTwoKnownLoadAsPlain) {
  Bytes img = Collection({{"x.dll", ToBytes("x")}});
  // 0x26 marks compression in the first byte and 0x2A encryption in the second. The pair 0x2A,
  // 0x26 has them swapped, so it shows that a mark counts in its own place alone; 0x25, 0x2B are
  // their close neighbours.
  const std::pair<std::uint8_t, std::uint8_t> marks[] = {{0x20, 0x20}, {0x2A, 0x26}, {0, 0}, {0x25, 0x2B}};
  for (auto [c, e] : marks) {
    // Puts both marks into one number for the trace: 0x2A and 0x26 give 42 * 256 + 38 = 10790.
    SCOPED_TRACE(int(c) * 256 + e);
    TNorvStreams norv;
    Load(norv, Package(c, e, img));
    EXPECT_FALSE(norv.Compressed);
    EXPECT_FALSE(norv.Encrypted);
    EXPECT_EQ(Names(norv), std::vector<std::string>{"x.dll"});
  }
}

// The second argument of Collection sets the count field apart from the entries really present.
// The count decides how much is read: zero or less gives no entries, and bytes after the last
// counted entry are ignored.
TEST(TNorvStreams, CollectionImageEdgeCases) {
  struct Case {
    const char* what;
    Bytes image;
    std::vector<std::string> names;
  } cases[] = {
      {"count 0", Collection({}, 0), {}},
      {"negative count", Collection({{"x.dll", ToBytes("x")}}, -5), {}},
      {"bytes after the last counted entry",
       Concat(Collection({{"x.dll", ToBytes("x")}}), ToBytes("trailing junk")),
       {"x.dll"}},
      {"count below the entries present", Collection({{"x.dll", {}}, {"y.dll", {}}}, 1), {"x.dll"}},
      {"b, A, c in package order",
       Collection({{"b.dll", {}}, {"A.dll", {}}, {"c.dll", {}}}),
       {"A.dll", "b.dll", "c.dll"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TNorvStreams norv;
    // This package is marked as compressed and encrypted, but there is no key, so the load fails
    // before the plain one below.
    EXPECT_THROW(Load(norv, Package(0x26, 0x2A, {})), ECorruptFile);  // must not disturb the next load
    Load(norv, Package(' ', ' ', c.image));
    EXPECT_EQ(Names(norv), c.names);
  }
}

TEST(TNorvStreams, FindStream) {
  TNorvStreams norv;
  Load(norv, Package(' ', ' ', Collection({{"empty.dat", {}}, {"x.dll", ToBytes("data")}})));

  TMemoryStream dest = StreamOf(ToBytes("keep"));
  dest.SetPosition(4);
  norv.FindStream("X.DLL", dest);
  EXPECT_TRUE(Contents(dest) == ToBytes("keepdata")) << "appends at the position";
  EXPECT_EQ(dest.Position(), 0);

  // The empty entry adds no bytes, yet the position goes from 2 back to 0. The missing name after
  // it must leave the bytes alone as well.
  dest.SetPosition(2);
  norv.FindStream("empty.dat", dest);
  norv.FindStream("missing.dll", dest);
  EXPECT_TRUE(Contents(dest) == ToBytes("keepdata"));
  EXPECT_EQ(dest.Position(), 0);

  dest.SetPosition(3);
  norv.FindStream("", dest);
  EXPECT_EQ(dest.Position(), 3) << "an empty name does nothing at all";
}

TEST(TNorvStreams, NamesCompareWithoutCaseAcrossWindows1250) {
  std::locale unicode;
  try {
    // The case pairs come from the standard library, as a source independent of the reader. The
    // classic locale would not do, since it maps ASCII letters alone.
    unicode = std::locale("C.UTF-8");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no C.UTF-8 locale to take Unicode case pairs from";
  }
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(unicode);
  // Every Windows-1250 letter whose lower case is also in Windows-1250.
  std::vector<Entry> entries;
  std::vector<std::pair<std::string, std::string>> pairs;  // upper name, lower name
  for (int b = 0x20; b < 0x100; ++b) {
    char32_t u = Cp1250ToUnicode(static_cast<unsigned char>(b));
    int lower = UnicodeToCp1250(static_cast<char32_t>(ctype.tolower(static_cast<wchar_t>(u))));
    // Skips bytes that have no lower case within Windows-1250 and those that are unchanged by it.
    // For example, 0x41 is kept with 0x61, and 0xA5 with 0xB9, while 0x61 itself is skipped.
    if (lower < 0 || lower == b) continue;
    std::string lowerName = "n" + std::string(1, static_cast<char>(lower));
    pairs.push_back({"n" + std::string(1, static_cast<char>(b)), lowerName});
    entries.push_back({lowerName, ToBytes(lowerName)});
  }
  // The 26 ASCII letters alone would not reach this number, so a locale without the accented pairs
  // cannot let the test pass unnoticed.
  ASSERT_GT(pairs.size(), 40u);
  // The classic locale knows no case pairs beyond ASCII, so the accented names can match only if
  // the reader does not depend on it for them.
  TNorvStreams norv(std::locale::classic());
  Load(norv, Package(' ', ' ', Collection(entries)));
  for (const auto& [upper, lower] : pairs) {
    SCOPED_TRACE(Cp1250ToUtf8(upper));
    EXPECT_TRUE(Find(norv, upper) == ToBytes(lower));
  }
  // The upper-case spelling coming second is a repeat and is dropped.
  std::vector<Entry> both = {{"\xA3\xF3"
                              "d\xBC",
                              ToBytes("first")},
                             {"\xB3\xD3"
                              "D\xBE",
                              ToBytes("second")}};
  // The two names differ in the case of each letter, and the spelling looked up below equals
  // neither of them byte for byte.
  Load(norv, Package(' ', ' ', Collection(both)));
  EXPECT_EQ(norv.Entries().Count(), 1);
  EXPECT_TRUE(Find(norv,
                   "\xB3\xF3"
                   "D\xBC") == ToBytes("first"));
}

// --- Failures ------------------------------------------------------------------

Bytes FixtureFile(const char* name) {
  return Fixture(std::string("packages/") + name);
}

// Each byte becomes a literal token, without any back reference, so the stream decodes to exactly
// this image and a test can place damage in it precisely.
Bytes CompressedImage(const Bytes& image) {
  std::vector<Token> tokens;
  for (auto b : image) tokens.push_back(Lit(b));
  return SimpleLzh(tokens);
}

// Other belongs to no case. The streaming test starts from it, so a run that throws nothing also
// fails the comparison of kinds.
enum class Fails { Corrupt, ReadError, Other };

struct FailureCase {
  const char* what;
  // A function rather than bytes, so a fixture file is read when its case runs and not while the
  // table is built.
  std::function<Bytes()> package;
  std::string key;
  Fails fails;
  // Entries left after the failure, when a good package was loaded before.
  std::vector<std::string> entriesAfter;
};

// Expected where the failure comes before the signature has been accepted: the entries of the
// earlier load are then still there. After that point they are gone, and what remains are the
// entries read in full before the failure.
const std::vector<std::string> kGood = {"good.dll"};

// A size field of 2 GiB - 1 and four bytes of blocks.
const Bytes kClaims2GiB = {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x01, 0x02, 0x03};

std::vector<FailureCase> FailureCases() {
  const Bytes twoEntries = Collection({{"one.dll", ToBytes("1")}, {"two.dll", ToBytes("22")}});
  // Keeps the first bytes of an image with two entries. 10 leaves two of the four count bytes, 27
  // one of the two name length bytes, 31 three of the seven name bytes, 37 two of the four data
  // length bytes, and 40 one of the two data bytes.
  auto cut = [twoEntries](std::size_t keep) {
    return [twoEntries, keep] {
      return Package(' ', ' ', Bytes(twoEntries.begin(), twoEntries.begin() + keep));
    };
  };
  // two.dll is empty, so the last four bytes of the image are its data length. They are replaced
  // by the given length and followed by a single data byte, which leaves the length as the one
  // thing that is wrong.
  auto withLength = [](std::int32_t length) {
    return [length] {
      Bytes img = Collection({{"one.dll", ToBytes("1")}, {"two.dll", {}}});
      img.resize(img.size() - 4);
      PutLE32(img, length);
      img.push_back('x');
      return Package(' ', ' ', img);
    };
  };
  // one.dll ends at 8+4+2+7+4+1 = 26; two.dll's name length at 26..27, name 28..34, length 35..38.
  return {
      {"source of 0 bytes", [] { return Bytes{}; }, "", Fails::ReadError, kGood},
      {"source of 1 byte", [] { return Bytes{0x26}; }, "", Fails::ReadError, kGood},
      {"source of 2 bytes",
       [] {
         // Two plain marks and nothing else. The marks can be read, so this counts as an image
         // without a signature and is corrupt, while a source too short for both marks is a read
         // error.
         return Bytes{0x20, 0x20};
       },
       "", Fails::Corrupt, kGood},
      {"encrypted, empty key", [] { return FixtureFile("encrypted.trn"); }, "", Fails::Corrupt, kGood},
      {"encrypted, key of 256 bytes", [] { return FixtureFile("encrypted.trn"); }, std::string(256, 'k'),
       Fails::Corrupt, kGood},
      {"encrypted, wrong key", [] { return FixtureFile("compressed-encrypted.trn"); }, "wrong",
       Fails::Corrupt, kGood},
      {"fill count beyond the data", [] { return FixtureFile("bad-fill.trn"); }, kFixtureKey, Fails::Corrupt,
       kGood},
      {"invalid Huffman table",
       [] {
         // The first four bytes give a size of 100, so the decoder has to produce output and
         // cannot stop before the table.
         return Package(0x26, ' ', Bytes{100, 0, 0, 0, 0x00, 0x01, 0xFF, 0xFF});
       },
       "", Fails::Corrupt, kGood},
      {"signature mismatch, stored",
       [] {
         Bytes img = Collection({{"x.dll", {}}});
         // The signature takes bytes 0 to 7, so this changes its last byte; a comparison that
         // stopped early would miss it.
         img[7] = 9;
         return Package(' ', ' ', img);
       },
       "", Fails::Corrupt, kGood},
      {"signature mismatch after decoding",
       [] {
         Bytes img = Collection({{"x.dll", {}}});
         // Here the first signature byte is wrong, and it can be seen only once the body has been
         // decoded.
         img[0] = 0;
         return Package(0x26, ' ', CompressedImage(img));
       },
       "", Fails::Corrupt, kGood},
      {"image shorter than the signature",
       [] {
         return Package(' ', ' ', {1, 2, 3});
       },
       "", Fails::Corrupt, kGood},
      {"decoded image shorter than the signature",
       [] {
         // A size of 0 is a stream for an empty image, which decodes but is still too short to
         // hold the signature.
         return Package(0x26, ' ', Bytes{0, 0, 0, 0});
       },
       "", Fails::Corrupt, kGood},
      {"compressed body cut short",
       [] {
         Bytes p = FixtureFile("compressed.trn");
         // Missing compressed data counts as corrupt, not as a read error, unlike a plain image
         // that is cut short.
         p.resize(p.size() * 2 / 3);
         return p;
       },
       "", Fails::Corrupt, kGood},
      {"ten bytes that claim 2 GiB", [] { return Package(0x26, ' ', kClaims2GiB); }, "", Fails::Corrupt,
       kGood},
      {"count cut short", cut(10), "", Fails::ReadError, {}},
      {"name length cut short", cut(27), "", Fails::ReadError, {"one.dll"}},
      {"name cut short", cut(31), "", Fails::ReadError, {"one.dll"}},
      {"data length cut short", cut(37), "", Fails::ReadError, {"one.dll"}},
      {"data cut short", cut(40), "", Fails::ReadError, {"one.dll"}},
      {"negative data length", withLength(-1), "", Fails::ReadError, {"one.dll"}},
      {"data length far beyond the bytes present", withLength(0x7FFFFFFF), "", Fails::ReadError, {"one.dll"}},
      {"entry count far beyond the bytes present",
       [] {
         // The first of the 2147483647 claimed entries is present and is kept; the read error
         // comes at the second.
         return Package(' ', ' ', Collection({{"one.dll", ToBytes("1")}}, 0x7FFFFFFF));
       },
       "",
       Fails::ReadError,
       {"one.dll"}},
  };
}

TEST(TNorvStreams, FailuresAndTheStateTheyLeave) {
  for (const auto& c : FailureCases()) {
    SCOPED_TRACE(c.what);
    TNorvStreams norv;
    Load(norv, Package(' ', ' ', Collection({{"good.dll", ToBytes("good")}})));
    norv.Key = c.key;
    // The good load has turned both flags off. Set to true, they reveal a failing load that stored
    // the marks of a plain package before it was finished.
    norv.Compressed = true;
    norv.Encrypted = true;
    int corruptEvents = 0;
    norv.OnCorrupt = [&](TNorvStreams&) { ++corruptEvents; };
    // Built outside the try block, so that an error while making the package is not taken for one
    // from the load.
    Bytes package = c.package();
    try {
      Load(norv, package);
      ADD_FAILURE() << "no error";
    } catch (const ECorruptFile& e) {
      EXPECT_EQ(c.fails, Fails::Corrupt);
      EXPECT_STREQ(e.what(), "File is corrupt.");
    } catch (const EReadError& e) {
      EXPECT_EQ(c.fails, Fails::ReadError);
      EXPECT_STREQ(e.what(), "Stream read error");
    }
    // The event belongs to corrupt packages and comes once; a read error must not raise it.
    EXPECT_EQ(corruptEvents, c.fails == Fails::Corrupt ? 1 : 0);
    EXPECT_EQ(Names(norv), c.entriesAfter);
    if (c.entriesAfter == kGood) {
      EXPECT_TRUE(Find(norv, "good.dll") == ToBytes("good"));
    }
    EXPECT_EQ(norv.Key, c.key);
    EXPECT_TRUE(norv.Compressed);
    EXPECT_TRUE(norv.Encrypted);
  }
}

// Streaming fails where a load fails, with the same errors and events; it
// changes neither the entries nor the key and the marks.
TEST(TNorvStreams, StreamingFailsAsALoadDoes) {
  auto cases = FailureCases();
  cases.push_back({"compressed, damaged after the last entry",
                   [] {
                     Bytes img = Collection({{"x.dll", ToBytes("x")}});
                     // A plain image with such bytes after its last counted entry loads without
                     // error, so the extra bytes are not themselves the fault.
                     img.resize(img.size() + 64, 'z');
                     Bytes body = CompressedImage(img);
                     // The two bytes are lost behind the last entry. Streaming has handed over
                     // x.dll by then, or could have, and still has to decode to the end to find
                     // the damage.
                     body.resize(body.size() - 2);
                     return Package(0x26, ' ', body);
                   },
                   "", Fails::Corrupt, kGood});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TNorvStreams norv;
    Load(norv, Package(' ', ' ', Collection({{"good.dll", ToBytes("good")}})));
    norv.Key = c.key;
    int corruptEvents = 0;
    norv.OnCorrupt = [&](TNorvStreams&) { ++corruptEvents; };
    CollectingSink sink;
    Fails fails = Fails::Other;
    try {
      Stream(norv, c.package(), sink);
      ADD_FAILURE() << "no error";
    } catch (const ECorruptFile& e) {
      fails = Fails::Corrupt;
      EXPECT_STREQ(e.what(), "File is corrupt.");
    } catch (const EReadError& e) {
      fails = Fails::ReadError;
      EXPECT_STREQ(e.what(), "Stream read error");
    }
    EXPECT_EQ(fails, c.fails);
    EXPECT_EQ(corruptEvents, c.fails == Fails::Corrupt ? 1 : 0);
    // Compared with kGood and not with entriesAfter, because streaming must keep the old entries
    // even in cases where a load has already replaced them.
    EXPECT_EQ(Names(norv), kGood);
    EXPECT_EQ(norv.Key, c.key);
  }
}

TEST(TNorvStreams, StreamingHandsOverEachNameOnceAndAsksForTheKeyOnce) {
  const Bytes b = ToBytes("b"), first = ToBytes("first A"), second = ToBytes("second A");
  TMemoryStream package;
  WritePackageStream({{"b.dll", b}, {"A.dll", first}, {"a.DLL", second}, {"", {}}}, {true, "answer"},
                     package);
  TNorvStreams norv;
  int asked = 0;
  norv.OnAskForKey = [&](TNorvStreams&) {
    ++asked;
    return std::string("answer");
  };
  CollectingSink sink;
  // The result is sorted, so the empty name comes first although it was written last.
  EXPECT_EQ(Stream(norv, Contents(package), sink), (std::vector<std::string>{"", "A.dll", "b.dll"}));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(norv.Key, "answer");
  ASSERT_EQ(sink.handed.size(), 3u);
  // The sink sees package order, which is b.dll, A.dll and the empty name, so index 1 is A.dll.
  // The later a.DLL is a repeat and is not handed over.
  EXPECT_EQ(sink.handed[1].first, "A.dll");
  EXPECT_TRUE(sink.handed[1].second == first);
}

TEST(TNorvStreams, ALyingSizeFieldCostsMemoryInProportionToThePackage) {
  // In a child of its own, so that the peak measured is this load's.
  const std::optional<int> status = testplatform::ExitStatusOfChild([] {
    // The peak never falls, so the growth is measured from the value just before the load.
    const long before = testplatform::PeakMemoryKiB();
    TNorvStreams norv;
    TMemoryStream src = StreamOf(Package(0x26, ' ', kClaims2GiB));
    bool corrupt = false;
    try {
      norv.LoadPackageStream(src);
    } catch (const ECorruptFile&) {
      corrupt = true;
    }
    const long grownKiB = testplatform::PeakMemoryKiB() - before;
    // The child answers through its exit status: 2 if the error did not come, 3 if the peak grew
    // by more than 65536 KiB, which is 64 MiB, and 0 otherwise. A buffer filled to the claimed
    // size of nearly 2 GiB would give 3.
    return !corrupt ? 2 : grownKiB > 64 * 1024 ? 3 : 0;
  });
  if (!status) GTEST_SKIP() << "no child process that shares nothing here";
  ASSERT_GE(*status, 0) << "the child did not end normally";
  EXPECT_NE(*status, 2) << "no \"File is corrupt.\"";
  EXPECT_NE(*status, 3) << "the load took more than 64 MiB";
}

TEST(TNorvStreams, EventExceptionsPassUnchanged) {
  // Types of the test's own, which the reader cannot know, so catching one proves that the
  // handler's exception came through without being replaced or wrapped.
  struct AskError : std::runtime_error {
    AskError() : std::runtime_error("asked") {}
  };
  struct CorruptError : std::runtime_error {
    CorruptError() : std::runtime_error("told") {}
  };
  TNorvStreams norv;
  norv.OnAskForKey = [](TNorvStreams&) -> std::string { throw AskError(); };
  EXPECT_THROW(norv.LoadPackageFile(DataPath("packages/encrypted.trn")), AskError);

  // Without a handler the empty Key is used, so the package is corrupt and OnCorrupt runs. What it
  // throws comes out in place of ECorruptFile.
  norv.OnAskForKey = nullptr;
  norv.OnCorrupt = [](TNorvStreams&) { throw CorruptError(); };
  EXPECT_THROW(norv.LoadPackageFile(DataPath("packages/encrypted.trn")), CorruptError);
  EXPECT_THROW(Load(norv, Package(' ', ' ', {1, 2})), CorruptError);
}

TEST(TNorvStreams, MissingFileLeavesEverythingAsItWas) {
  TNorvStreams norv;
  norv.LoadPackageFile(DataPath("packages/plain.trn"));
  EXPECT_THROW(norv.LoadPackageFile(DataPath("packages/missing.trn")), EFOpenError);
  EXPECT_EQ(norv.Entries().Count(), 5);
  // The flag starts as true, so false shows that the result of the first load is still in place.
  EXPECT_FALSE(norv.Compressed);
}

TEST(TNorvStreams, ClearEntriesIsSafeAnyTime) {
  TNorvStreams norv;
  norv.ClearEntries();
  norv.LoadPackageFile(DataPath("packages/plain.trn"));
  norv.ClearEntries();
  norv.ClearEntries();
  EXPECT_EQ(norv.Entries().Count(), 0);
}

TEST(TNorvStreams, LoadsFromTheStartWhateverTheSourcePosition) {
  TMemoryStream s = StreamOf(FixtureFile("compressed.trn"));
  s.SetPosition(s.Size());
  TNorvStreams norv;
  norv.LoadPackageStream(s);
  EXPECT_EQ(norv.Entries().Count(), 5);
}

TEST(TNorvStreams, LoadsOnTwoThreadsDoNotDisturbEachOther) {
  const char* files[] = {"compressed-encrypted.trn", "encrypted.trn"};
  std::vector<std::string> expected = {"A.dll", "b.dll", "bin\\c.dll", "empty.dat", kPolishName};
  // Each thread writes its own element, and the test reads them after both joins, so no lock is
  // needed.
  bool ok[2] = {true, true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200 && ok[t]; ++i) {
        // A new reader for each pass, so the threads have no object in common and could disturb
        // each other only through state shared behind the class.
        TNorvStreams norv;
        norv.Key = kFixtureKey;
        try {
          norv.LoadPackageFile(DataPath(std::string("packages/") + files[t]));
          ok[t] = Names(norv) == expected;
        } catch (const std::exception&) {
          // An exception that left the thread's function would end the whole test program, so it
          // is recorded as a failure instead.
          ok[t] = false;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
}

}  // namespace
}  // namespace morvane::test
