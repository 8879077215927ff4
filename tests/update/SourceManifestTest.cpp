/*
 * Pins down the text form of a manifest and the checks made against it. Format turns a serial, an
 * optional expiry and a list of files into lines, and Parse must give the same values back or
 * refuse the text with an ETrustError. AddFile takes size and hash from a file on disk, and
 * CheckFile later holds a file against that entry. The last test ties the three ways of hashing
 * together: in memory, from a file and in pieces.
 */
#include "SourceManifest.h"

#include <gtest/gtest.h>

#include <chrono>

#include "SourceTrust.h"
#include "TempDir.h"

using namespace morvane::update;

namespace {

// Well formed but not computed from any content: Parse looks at the form of a hash, and only
// CheckFile compares it with a file.
const std::string kHexA(64, 'a');
const std::string kHexEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Supplies a valid header and serial, so that a refusal can only come from the lines passed in.
// Those must bring their own line ends.
std::string Manifest(const std::string& lines) {
  return "morvane-manifest 1\nserial 20261217093000\n" + lines;
}

TEST(SourceManifest, ParsesWhatItWrites) {
  SourceManifest m;
  // The largest 64-bit value, 2^64 - 1. One more is among the refused cases below, so the two
  // together fix the limit.
  m.serial = 18446744073709551615u;
  // Added in a different order from the one expected below. The output is in byte order: 'M'
  // (0x4D) comes before 'g' (0x67), and 'g' before 'z' (0x7A), whereas an order ignoring case
  // would put grafika.trn first.
  m.entries.push_back({"grafika.trn", 12, Sha256Of("abc")});
  m.entries.push_back({"MorvaneUpd.info", 0, Sha256Of("")});
  m.entries.push_back({"zażółć gęślą.info", 7, Sha256Of("x")});
  const std::string text = m.Format();
  EXPECT_EQ(
      text,
      "morvane-manifest 1\nserial 18446744073709551615\n"
      "sha256 " +
          kHexEmpty +
          " 0 MorvaneUpd.info\n"
          "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 12 grafika.trn\n"
          "sha256 2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881 7 zażółć gęślą.info\n");
  const SourceManifest back = SourceManifest::Parse(text);
  EXPECT_EQ(back.serial, m.serial);
  ASSERT_EQ(back.entries.size(), 3u);
  // An assertion that ends the test, because the next lines dereference what Find returns and it
  // gives null for a name not listed.
  ASSERT_NE(back.Find("grafika.trn"), nullptr);
  EXPECT_EQ(back.Find("grafika.trn")->size, 12u);
  EXPECT_EQ(back.Find("grafika.trn")->sha256, Sha256Of("abc"));
  EXPECT_EQ(back.Find("zażółć gęślą.info")->size, 7u);
  EXPECT_EQ(back.Find("GRAFIKA.TRN"), nullptr);  // names as served: case counts
  EXPECT_EQ(back.Find("nic"), nullptr);
}

// A UTC time, unambiguous: YYYYMMDDhhmmss, as the serial.
TEST(SourceManifest, ExpiryRightAfterTheSerial) {
  using namespace std::chrono;
  SourceManifest m;
  m.serial = 20261217093000u;
  // 16 January 2027, 09:30:05. Month, hour and second each need a leading zero to keep the
  // fourteen digits: 20270116093005.
  m.expires = sys_days(2027y / January / 16) + 9h + 30min + 5s;
  m.entries.push_back({"a.info", 0, Sha256Of("")});
  const std::string text = m.Format();
  EXPECT_EQ(text, "morvane-manifest 1\nserial 20261217093000\nexpires 20270116093005\nsha256 " + kHexEmpty +
                      " 0 a.info\n");
  const SourceManifest back = SourceManifest::Parse(text);
  EXPECT_EQ(back.expires, m.expires);
  EXPECT_EQ(back.entries.size(), 1u);
  EXPECT_FALSE(SourceManifest::Parse(Manifest("")).expires) << "no line: no expiry";
  // 2028 is a leap year, so 29 February is taken here, while the same day in 2027 is refused
  // below. 23:59:59 is the last time of day accepted.
  const auto leapDay = SourceManifest::Parse(Manifest("expires 20280229235959\n")).expires;
  EXPECT_EQ(leapDay, sys_days(2028y / February / 29) + 23h + 59min + 59s);
}

TEST(SourceManifest, AcceptsCrLfAndAnEmptyList) {
  // The name is all that follows the space after the size, so it may contain spaces itself, and
  // the CR belongs to the line end, not to the name. A serial of plain 0 is valid although 01 is
  // not.
  const auto m =
      SourceManifest::Parse("morvane-manifest 1\r\nserial 0\r\nsha256 " + kHexA + " 5 a b.txt\r\n");
  EXPECT_EQ(m.serial, 0u);
  ASSERT_EQ(m.entries.size(), 1u);
  EXPECT_EQ(m.entries[0].name, "a b.txt");
  EXPECT_TRUE(SourceManifest::Parse("morvane-manifest 1\nserial 7\n").entries.empty());
}

TEST(SourceManifest, RefusesEverythingElse) {
  // Valid as it stands, so the cases that use it fail for their order, repetition or missing line
  // end and not for the entry itself.
  const std::string line = "sha256 " + kHexA + " 5 a.info\n";
  // Cases that break the header or the serial spell out the whole text; the others go through
  // Manifest.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"other version", "morvane-manifest 2\nserial 1\n"},
      {"no serial", "morvane-manifest 1\n" + line},
      {"serial not a number", "morvane-manifest 1\nserial x1\n"},
      {"serial with sign", "morvane-manifest 1\nserial +1\n"},
      {"serial leading zero", "morvane-manifest 1\nserial 01\n"},
      {"serial too large", "morvane-manifest 1\nserial 18446744073709551616\n"},
      {"serial twice", Manifest("serial 5\n")},
      {"no final line end", Manifest(line.substr(0, line.size() - 1))},
      {"empty line", Manifest("\n" + line)},
      {"unknown line", Manifest("md5 " + kHexA + " 5 a.info\n")},
      {"upper-case hex", Manifest("sha256 " + std::string(64, 'A') + " 5 a.info\n")},
      {"short hex", Manifest("sha256 " + std::string(63, 'a') + " 5 a.info\n")},
      {"not hex", Manifest("sha256 " + std::string(63, 'a') + "g 5 a.info\n")},
      {"two spaces", Manifest("sha256 " + kHexA + "  5 a.info\n")},
      {"size not a number", Manifest("sha256 " + kHexA + " 5k a.info\n")},
      {"negative size", Manifest("sha256 " + kHexA + " -5 a.info\n")},
      {"size too large", Manifest("sha256 " + kHexA + " 99999999999999999999 a.info\n")},
      {"no name", Manifest("sha256 " + kHexA + " 5 \n")},
      {"no name at all", Manifest("sha256 " + kHexA + " 5\n")},
      {"path", Manifest("sha256 " + kHexA + " 5 ../a.info\n")},
      {"backslash", Manifest("sha256 " + kHexA + " 5 dir\\a.info\n")},
      {"dot dot", Manifest("sha256 " + kHexA + " 5 ..\n")},
      {"control character", Manifest("sha256 " + kHexA + " 5 a\tb\n")},
      {"not UTF-8", Manifest("sha256 " + kHexA +
                             " 5 \xB3\xF3"
                             "d\xBC.info\n")},
      {"overlong UTF-8", Manifest("sha256 " + kHexA + " 5 \xC0\xAF.info\n")},
      {"cut UTF-8", Manifest("sha256 " + kHexA + " 5 a\xC5\n")},
      {"duplicate", Manifest(line + line)},
      {"lone CR", Manifest("sha256 " + kHexA + " 5 a.info\r\r\n")},
      {"expiry before the serial", "morvane-manifest 1\nexpires 20270116093000\nserial 1\n"},
      {"expiry after a file", Manifest(line + "expires 20270116093000\n")},
      {"expiry twice", Manifest("expires 20270116093000\nexpires 20270116093000\n")},
      {"expiry in local form", Manifest("expires 2027-01-16T09:30:00Z\n")},
      {"expiry without seconds", Manifest("expires 202701160930\n")},
      {"expiry with a zone", Manifest("expires 20270116093000Z\n")},
      {"expiry month 13", Manifest("expires 20271316093000\n")},
      {"expiry 30 February", Manifest("expires 20270230093000\n")},
      {"expiry 29 February of a common year", Manifest("expires 20270229093000\n")},
      {"expiry hour 24", Manifest("expires 20270116240000\n")},
      {"expiry leap second", Manifest("expires 20261231235960\n")},
      {"expiry signed", Manifest("expires +0270116093000\n")},
      // Each field is read on its own: no sign or blank at its start either.
      {"expiry month signed", Manifest("expires 2027+116093000\n")},
      {"expiry month negative", Manifest("expires 2027-116093000\n")},
      {"expiry month blank", Manifest("expires 2027 116093000\n")},
  };
  for (const auto& [what, text] : cases) {
    try {
      SourceManifest::Parse(text);
      // Reached only if Parse accepted the text. It records the failure and lets the loop go on to
      // the remaining cases.
      ADD_FAILURE() << what;
    } catch (const ETrustError& e) {
      // Fault and message are the same whatever was wrong with the text, so a caller cannot tell
      // the cases apart.
      EXPECT_EQ(e.Fault(), TrustFault::ManifestDamaged) << what;
      EXPECT_STREQ(e.what(), "Spis plików źródła aktualizacji jest uszkodzony!");
    }
  }
}

TEST(SourceManifest, ChecksFilesBySizeAndHash) {
  TempDir dir;
  const std::string path = dir.write("grafika.trn", "abc");
  SourceManifest m;
  // The name to list and the path to read are separate arguments, which lets the checks below hold
  // other files against the same entry.
  m.AddFile("grafika.trn", path);
  ASSERT_EQ(m.entries.size(), 1u);
  EXPECT_EQ(m.entries[0].size, 3u);
  EXPECT_EQ(HexOf(m.entries[0].sha256), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NO_THROW(CheckFile(m, "grafika.trn", path));

  // Same size, other bytes; other size; not listed.
  const std::vector<std::pair<std::string, TrustFault>> cases = {
      {dir.write("flipped", "abd"), TrustFault::FileMismatch},
      {dir.write("longer", "abcd"), TrustFault::FileMismatch},
  };
  for (const auto& [file, fault] : cases) {
    try {
      // The listed name with another file's path: the lookup succeeds and the content decides.
      // "abd" has the listed 3 bytes, so only its hash gives it away; "abcd" has 4.
      CheckFile(m, "grafika.trn", file);
      ADD_FAILURE() << file;
    } catch (const ETrustError& e) {
      EXPECT_EQ(e.Fault(), fault) << file;
    }
  }
  // The file itself matches an entry, so only the name can be at fault. The inner handler checks
  // the fault and throws again, since EXPECT_THROW has to see the exception too.
  EXPECT_THROW(
      try { CheckFile(m, "inny.trn", path); } catch (const ETrustError& e) {
        EXPECT_EQ(e.Fault(), TrustFault::NotInManifest);
        throw;
      },
      ETrustError);
}

TEST(SourceManifest, HashesLargeFilesInPieces) {
  TempDir dir;
  std::string data(200000, '\0');
  // The bytes run through all 256 values before repeating, as 7 and 256 share no factor. A piece
  // left out or read twice would change the length and so the hash.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  const std::string path = dir.write("big", data);
  EXPECT_EQ(Sha256OfFile(path), Sha256Of(data));
  Sha256Stream s;
  // 1000 is no multiple of SHA-256's 64-byte block: 15 blocks take 960 bytes, and the other 40
  // must be carried over into the next Update.
  s.Update(data.data(), 1000);
  s.Update(data.data() + 1000, data.size() - 1000);
  EXPECT_EQ(s.Final(), Sha256Of(data));
}

}  // namespace
