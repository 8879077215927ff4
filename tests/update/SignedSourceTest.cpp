/*
 * Exercises VerifyManifest, which either returns the parsed manifest or throws ETrustError with
 * the fault found. It is given the public key, the manifest text, the signature text, the last
 * accepted serial and, in some cases, the time to judge by. Keys and signatures are made in
 * memory, except in the first test, where the minisign tool makes them. The cases also fix which
 * fault is reported when more than one thing is wrong.
 */
#include "SignedSource.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>

#include <chrono>

#include <fstream>
#include <iterator>

#include "SourceTrust.h"
#include "TempDir.h"

using namespace morvane::update;

namespace {

// It has no expires line, so the tests that use it do not depend on the clock. The file it names
// need not exist, since VerifyManifest gets text and no folder.
const std::string kManifest =
    "morvane-manifest 1\nserial 20261217093000\nsha256 " + std::string(64, 'a') + " 3 MorvaneUpd.info\n";

TEST(VerifyManifest, AcceptsASourceSignedByMinisign) {
  TempDir dir;
  const std::string file = dir.write("MorvaneUpd.manifest", kManifest);
  // The commands run inside the temporary folder, so the key pair lands there. -W makes a key
  // without a password; otherwise the tool would ask for one and the test would wait.
  const int status = std::system(("cd " + dir.path() + " && minisign -G -W -p k.pub -s k.key >/dev/null && " +
                                  "minisign -S -s k.key -m " + file + " >/dev/null")
                                     .c_str());
  // std::system returns a wait status, not the exit code, so it has to be taken apart before the
  // comparison with 0.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the minisign tool is needed";
  std::ifstream pub(dir / "k.pub"), sig(dir / "MorvaneUpd.manifest.minisig");
  const auto key = MinisignPublicKey::Parse(std::string(std::istreambuf_iterator<char>(pub), {}));
  const auto m = VerifyManifest(key, kManifest, std::string(std::istreambuf_iterator<char>(sig), {}), 1);
  EXPECT_EQ(m.serial, 20261217093000u);
  EXPECT_NE(m.Find("MorvaneUpd.info"), nullptr);
}

TEST(VerifyManifest, RefusesInOrder) {
  const auto key = MinisignSecretKey::Generate();
  const auto other = MinisignSecretKey::Generate();
  const std::string good = key.Sign(kManifest, "t").FileText();
  const std::string damaged = "morvane-manifest 1\nserial 5\nsha256 x\n";
  const std::optional<std::uint64_t> none;

  EXPECT_EQ(VerifyManifest(key.PublicKey(), kManifest, good, none).serial, 20261217093000u);
  // A serial equal to the last accepted one passes. The table below has the other side of the
  // limit: with a last serial one higher, ending in 001, the same manifest is refused as old.
  EXPECT_EQ(VerifyManifest(key.PublicKey(), kManifest, good, 20261217093000u).serial, 20261217093000u);

  struct Case {
    const char* what;
    std::string manifest, signature;
    std::optional<std::uint64_t> last;
    TrustFault fault;
  };
  // A case that breaks two things shows which is found first: the damaged text under a signature
  // made for another text reports the signature, and the same text properly signed reports the
  // damage.
  const std::vector<Case> cases = {
      {"no signature", kManifest, "", none, TrustFault::SignatureDamaged},
      {"other key", kManifest, other.Sign(kManifest, "t").FileText(), none, TrustFault::WrongKey},
      {"manifest changed", kManifest + "sha256 ", good, none, TrustFault::BadSignature},
      // The signature is checked before the text is parsed.
      {"unsigned damaged manifest", damaged, good, none, TrustFault::BadSignature},
      {"signed damaged manifest", damaged, key.Sign(damaged, "t").FileText(), none,
       TrustFault::ManifestDamaged},
      {"older serial", kManifest, good, 20261217093001u, TrustFault::OldSerial},
  };
  for (const auto& c : cases) {
    try {
      VerifyManifest(key.PublicKey(), c.manifest, c.signature, c.last);
      ADD_FAILURE() << c.what;
    } catch (const ETrustError& e) {
      EXPECT_EQ(e.Fault(), c.fault) << c.what;
    }
  }
}

// A manifest may carry its end of life: from that second on it is refused,
// so that an old manifest cannot be served for ever.
TEST(VerifyManifest, RefusesAnExpiredManifest) {
  using namespace std::chrono;
  const auto key = MinisignSecretKey::Generate();
  const std::string text = "morvane-manifest 1\nserial 20261217093000\nexpires 20270116093000\n";
  const std::string signature = key.Sign(text, "t").FileText();
  const sys_seconds end = sys_days(2027y / January / 16) + 9h + 30min;
  // The expires digits are read as UTC, so 20270116093000 is 09:30:00 on 16 January 2027. One
  // second earlier the manifest still passes; the loop below starts at the end itself, which is
  // already too late.
  EXPECT_EQ(VerifyManifest(key.PublicKey(), text, signature, {}, end - 1s).expires, end);
  for (const sys_seconds now : {end, end + 1s, end + days(3650)}) {
    try {
      VerifyManifest(key.PublicKey(), text, signature, {}, now);
      ADD_FAILURE() << "taken at " << UtcTimeText(now);
    } catch (const ETrustError& e) {
      EXPECT_EQ(e.Fault(), TrustFault::Expired);
      EXPECT_STREQ(e.what(), "Podpisany spis plików źródła aktualizacji utracił ważność!");
    }
  }
  // Without the line a manifest never expires.
  const std::string lasting = key.Sign(kManifest, "t").FileText();
  // The time handed in is the year 2200, far past the serial's own date, which shows that the
  // serial is not taken as an age.
  EXPECT_NO_THROW(VerifyManifest(key.PublicKey(), kManifest, lasting, {}, sys_days(2200y / 1 / 1)));
  // The latest end a manifest can name is compared with today's clock
  // without running out of its range.
  const std::string far = "morvane-manifest 1\nserial 1\nexpires 99991231235959\n";
  // No time is given here, so the call falls back on its default.
  EXPECT_NO_THROW(VerifyManifest(key.PublicKey(), far, key.Sign(far, "t").FileText(), {}));
}

// A legacy signature covers the text itself. A prehashed one relabelled as
// legacy covers the 64 bytes of the text's hash: those are no manifest, and
// the signature must not hold over them.
TEST(VerifyManifest, LegacySignatureOnlyOverAManifest) {
  const auto key = MinisignSecretKey::Generate();
  EXPECT_EQ(
      VerifyManifest(key.PublicKey(), kManifest, key.Sign(kManifest, "t", "u", false).FileText(), {}).serial,
      20261217093000u);

  auto relabelled = key.Sign(kManifest, "t");
  // The flag alone changes; the signature bytes still cover the hash, not the text.
  relabelled.prehashed = false;
  // Unkeyed and at the full 64 bytes, this is the same BLAKE2b hash that a prehashed minisign
  // signature covers.
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                     reinterpret_cast<const unsigned char*>(kManifest.data()), kManifest.size(), nullptr, 0);
  // Without this step the refusal below could come from a signature that simply does not fit.
  // Verify accepts the pair, so it is VerifyManifest that turns it down.
  ASSERT_NO_THROW(Verify(key.PublicKey(), relabelled, hash)) << "the signature arithmetic holds";
  try {
    VerifyManifest(key.PublicKey(), hash, relabelled.FileText(), {});
    ADD_FAILURE() << "taken";
  } catch (const ETrustError& e) {
    EXPECT_EQ(e.Fault(), TrustFault::BadSignature);
  }
}

}  // namespace
