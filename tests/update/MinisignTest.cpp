// Keys and signatures against the real minisign tool, both ways.
#include "Minisign.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <tuple>

#include "SourceTrust.h"
#include "TempDir.h"

using namespace morvane::update;

namespace {

// Cheap scrypt, so that tests do not spend a gigabyte per key.
constexpr ScryptCost kCheap{524288, 16777216};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Exit status of a shell command, its output kept out of the test log.
int Shell(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TrustFault FaultOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ETrustError& e) {
    return e.Fault();
  }
  ADD_FAILURE() << "no refusal";
  return TrustFault::NotInManifest;
}

class MinisignTool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Shell("minisign -v"), 0) << "the minisign tool is needed"; }
  TempDir dir;
};

TEST_F(MinisignTool, OurSignaturesVerifyWithMinisign) {
  const auto key = MinisignSecretKey::Generate();
  const std::string data = "morvane-manifest 1\nserial 1\n";
  const std::string file = dir.write("MorvaneUpd.manifest", data);
  const std::string pub = dir.write("key.pub", key.PublicKey().FileText());
  for (bool prehashed : {true, false}) {
    dir.write("MorvaneUpd.manifest.minisig",
              key.Sign(data, "timestamp:1\tfile:MorvaneUpd.manifest", "ours", prehashed).FileText());
    EXPECT_EQ(Shell("minisign -V -p " + pub + " -m " + file), 0) << prehashed;
    EXPECT_EQ(Shell("minisign -V -P " + key.PublicKey().Base64() + " -m " + file), 0) << prehashed;
    // -H insists on the prehashed form.
    EXPECT_EQ(Shell("minisign -V -H -p " + pub + " -m " + file), prehashed ? 0 : 1);
  }
  dir.write("MorvaneUpd.manifest", data + "x");
  EXPECT_NE(Shell("minisign -V -p " + pub + " -m " + file), 0);
}

TEST_F(MinisignTool, MinisignSignaturesVerifyWithOurs) {
  ASSERT_EQ(Shell("cd " + dir.path() + " && minisign -G -W -p k.pub -s k.key"), 0);
  const auto pub = MinisignPublicKey::Parse(Read(dir / "k.pub"));
  EXPECT_EQ(Read(dir / "k.pub"), pub.FileText());  // key id shown as minisign shows it
  const std::string data(100000, 'm');
  dir.write("data", data);
  for (const std::string legacy : {"", "-l"}) {
    ASSERT_EQ(
        Shell("minisign -S " + legacy + " -s " + (dir / "k.key") + " -t 'serial 5' -m " + (dir / "data")), 0);
    const auto sig = MinisignSignature::Parse(Read(dir / "data.minisig"));
    EXPECT_EQ(sig.prehashed, legacy.empty());
    EXPECT_EQ(sig.trustedComment, "serial 5");
    EXPECT_NO_THROW(Verify(pub, sig, data));
    EXPECT_EQ(FaultOf([&] { Verify(pub, sig, data + "!"); }), TrustFault::BadSignature);
  }
  // The unencrypted key minisign wrote signs with us too.
  const auto secret = MinisignSecretKey::Parse(Read(dir / "k.key"), "");
  EXPECT_FALSE(MinisignSecretKey::IsEncrypted(Read(dir / "k.key")));
  EXPECT_EQ(secret.KeyId(), pub.keyId);
  EXPECT_NO_THROW(Verify(pub, secret.Sign(data, "t"), data));
}

TEST_F(MinisignTool, EncryptedKeysWeWriteSignWithMinisign) {
  const auto key = MinisignSecretKey::Generate();
  const std::string text = key.FileText("hasło ąę", kCheap);
  dir.write("k.key", text);
  dir.write("k.pub", key.PublicKey().FileText());
  dir.write("data", "dane");
  EXPECT_TRUE(MinisignSecretKey::IsEncrypted(text));
  ASSERT_EQ(Shell("printf 'hasło ąę\\n' | minisign -S -s " + (dir / "k.key") + " -m " + (dir / "data")), 0);
  EXPECT_EQ(Shell("minisign -V -p " + (dir / "k.pub") + " -m " + (dir / "data")), 0);
  EXPECT_NO_THROW(Verify(key.PublicKey(), MinisignSignature::Parse(Read(dir / "data.minisig")), "dane"));

  // Read back with the password, refused without it.
  const auto back = MinisignSecretKey::Parse(text, "hasło ąę");
  EXPECT_EQ(back.KeyId(), key.KeyId());
  EXPECT_EQ(back.PublicKey().Base64(), key.PublicKey().Base64());
  EXPECT_THROW(MinisignSecretKey::Parse(text, "hasło"), ESecretKeyError);
  EXPECT_THROW(MinisignSecretKey::Parse(text, ""), ESecretKeyError);

  // An unencrypted key we write is one minisign -W takes.
  dir.write("plain.key", key.FileText(""));
  EXPECT_FALSE(MinisignSecretKey::IsEncrypted(Read(dir / "plain.key")));
  EXPECT_EQ(Shell("minisign -S -W -s " + (dir / "plain.key") + " -x " + (dir / "p.minisig") + " -m " +
                  (dir / "data")),
            0);
  EXPECT_EQ(
      Shell("minisign -V -x " + (dir / "p.minisig") + " -p " + (dir / "k.pub") + " -m " + (dir / "data")), 0);
}

TEST(Minisign, RefusesTamperedSignatures) {
  const auto key = MinisignSecretKey::Generate();
  const auto other = MinisignSecretKey::Generate();
  const std::string data = "morvane-manifest 1\nserial 2\n";
  const auto sig = key.Sign(data, "timestamp:2\tfile:MorvaneUpd.manifest");
  ASSERT_NO_THROW(Verify(key.PublicKey(), MinisignSignature::Parse(sig.FileText()), data));

  std::string flipped = data;
  flipped[5] ^= 1;
  auto forged = sig;
  forged.trustedComment = "timestamp:3\tfile:MorvaneUpd.manifest";
  auto badGlobal = sig;
  badGlobal.globalSignature[0] ^= 1;
  auto badSig = sig;
  badSig.signature[63] ^= 0x80;
  // Another key's signature under our key id.
  auto byOther = other.Sign(data, sig.trustedComment);
  byOther.keyId = key.KeyId();
  auto legacyClaim = sig;  // a prehashed signature presented as legacy
  legacyClaim.prehashed = false;

  const std::vector<std::tuple<const char*, MinisignSignature, std::string, TrustFault>> cases = {
      {"flipped data byte", sig, flipped, TrustFault::BadSignature},
      {"data cut short", sig, data.substr(0, data.size() - 1), TrustFault::BadSignature},
      {"trusted comment changed", forged, data, TrustFault::BadSignature},
      {"global signature changed", badGlobal, data, TrustFault::BadSignature},
      {"signature changed", badSig, data, TrustFault::BadSignature},
      {"other key, our key id", byOther, data, TrustFault::BadSignature},
      {"other algorithm", legacyClaim, data, TrustFault::BadSignature},
      {"other key", other.Sign(data, "t"), data, TrustFault::WrongKey},
  };
  for (const auto& [what, s, d, fault] : cases)
    EXPECT_EQ(FaultOf([&] { Verify(key.PublicKey(), MinisignSignature::Parse(s.FileText()), d); }), fault)
        << what;
}

TEST(Minisign, RefusesDamagedFiles) {
  const auto key = MinisignSecretKey::Generate();
  const std::string sig = key.Sign("x", "t").FileText();
  const std::string pub = key.PublicKey().FileText();
  const std::string pubLine = key.PublicKey().Base64();
  EXPECT_NO_THROW(MinisignPublicKey::Parse(pubLine));
  EXPECT_NO_THROW(MinisignPublicKey::Parse(" " + pubLine + "\r\n"));  // pasted into a setting
  EXPECT_NO_THROW(MinisignSignature::Parse(sig + "\n"));

  std::string badAlg = sig;
  badAlg[sig.find('\n') + 2] = 'X';  // "RU" -> "RX": other algorithm bytes
  const std::vector<std::pair<const char*, std::string>> sigs = {
      {"empty", ""},
      {"cut after three lines", sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1)},
      {"cut inside the last line", sig.substr(0, sig.size() - 10)},
      {"cut inside the signature line", sig.substr(0, sig.find('\n') + 20)},
      {"no untrusted comment prefix", sig.substr(sig.find('\n') + 1)},
      {"trusted comment prefix missing",
       [&] {
         std::string s = sig;
         s.replace(s.find("trusted comment: t"), 8, "");
         return s;
       }()},
      {"other algorithm", badAlg},
      {"extra line", sig + "more\n"},
      // Written back, a CR left in a comment would end its line.
      {"trusted comment ending in CR CR LF",
       [&] {
         std::string s = sig;
         s.insert(s.find('\n', s.find("trusted comment: t")), "\r\r");
         return s;
       }()},
      {"CR inside the untrusted comment",
       [&] {
         std::string s = sig;
         s.insert(s.find('\n'), "\rx");
         return s;
       }()},
      {"too long", sig.substr(0, sig.find("trusted comment: ") + 17) + std::string(20000, 'c') + "\n" +
                       sig.substr(sig.rfind('\n', sig.size() - 2) + 1)},
  };
  for (const auto& [what, text] : sigs)
    EXPECT_EQ(FaultOf([&] { MinisignSignature::Parse(text); }), TrustFault::SignatureDamaged) << what;

  const std::vector<std::pair<const char*, std::string>> pubs = {
      {"empty", ""},
      {"cut", pubLine.substr(0, pubLine.size() - 4)},
      {"padding gone", pubLine.substr(0, pubLine.size() - 1)},
      {"not base64", "!" + pubLine.substr(1)},
      {"a signature", sig},
      {"comment without the key", pub.substr(0, pub.find('\n') + 1)},
      {"two keys", pubLine + "\n" + pubLine + "\n"},
  };
  for (const auto& [what, text] : pubs)
    EXPECT_EQ(FaultOf([&] { MinisignPublicKey::Parse(text); }), TrustFault::PublicKeyDamaged) << what;

  const std::string secret = key.FileText("");
  std::string flipped = secret;
  flipped[flipped.size() - 10] = flipped[flipped.size() - 10] == 'A' ? 'B' : 'A';  // inside the checksum
  for (const std::string& text : {std::string(), pub, secret.substr(0, secret.size() - 8), flipped})
    EXPECT_THROW(MinisignSecretKey::Parse(text, ""), ESecretKeyError);
  EXPECT_NO_THROW(MinisignSecretKey::Parse(secret, ""));
}

TEST(Minisign, KeyIdsReadAsMinisignShowsThem) {
  const MinisignKeyId id{0x07, 0x3b, 0x9b, 0xd8, 0xf8, 0x87, 0x79, 0x93};
  EXPECT_EQ(KeyIdText(id), "937987F8D89B3B07");
  // Leading zeros are left out, as minisign leaves them out.
  const MinisignKeyId small{0x42, 0x22, 0xbe, 0xd6, 0xf7, 0xca, 0x7f, 0x03};
  EXPECT_EQ(KeyIdText(small), "37FCAF7D6BE2242");
}

}  // namespace
