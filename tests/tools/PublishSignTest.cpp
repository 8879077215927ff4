// morvane-publish --sign and --new-key: the manifest covers every published
// file, minisign verifies the signature, serials only grow, and a refused or
// failed signed run leaves the old source whole.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "Minisign.h"
#include "Publish.h"
#include "Sign.h"
#include "SourceManifest.h"
#include "SourceTrust.h"
#include "TempDir.h"

namespace morvane::publish {
namespace {

namespace fs = std::filesystem;
using namespace morvane::update;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = e.is_regular_file() ? Read(e.path()) : "/";
  return files;
}

// Exit status of a shell command; its standard error goes to `err`.
int Shell(const std::string& command, const std::string& err = "/dev/null") {
  const int status = std::system((command + " </dev/null >/dev/null 2>" + err).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PublishSigned : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("product/TaRoN.dll", "MZ not really");
    dir.write("product/zażółć gęślą.cfg", "jaźń");
    dir.write("page/MorvaneUpd2Txt.html", "<p>nowości</p>");
  }
  std::string Publish(const std::string& extra, const std::string& env = "") {
    return env + " " + MORVANE_PUBLISH_EXE + " " + (dir / "product") + " " + (dir / "source") +
           " --info-page " + (dir / "page/MorvaneUpd2Txt.html") + " " + extra;
  }
  TempDir dir;
};

TEST_F(PublishSigned, NewKeySignsWhatMinisignVerifies) {
  ASSERT_EQ(
      Shell("MORVANE_SIGN_PASSWORD= " + std::string(MORVANE_PUBLISH_EXE) + " --new-key " + (dir / "keys")),
      0);
  EXPECT_EQ(fs::status(fs::path(dir / "keys") / kNewSecretKeyName).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Never overwritten.
  EXPECT_EQ(
      Shell("MORVANE_SIGN_PASSWORD= " + std::string(MORVANE_PUBLISH_EXE) + " --new-key " + (dir / "keys")),
      1);

  const std::string key = dir / ("keys/" + std::string(kNewSecretKeyName));
  const std::string pub = dir / ("keys/" + std::string(kNewPublicKeyName));
  ASSERT_EQ(Shell(Publish("--sign " + key + " --serial 7")), 0);
  const fs::path source = dir / "source";
  EXPECT_EQ(Shell("minisign -V -p " + pub + " -m " + (source / kManifestName).string()), 0);

  // Every published file, as served, and nothing else.
  const auto manifest = SourceManifest::Parse(Read(source / kManifestName));
  EXPECT_EQ(manifest.serial, 7u);
  std::size_t listed = 0;
  for (const auto& e : fs::directory_iterator(source)) {
    const std::string name = e.path().filename().string();
    if (name == kManifestName || name == kSignatureName) continue;
    ++listed;
    EXPECT_NO_THROW(CheckFile(manifest, name, e.path())) << name;
  }
  EXPECT_EQ(listed, 6u);  // index, 2 descriptors, 2 packages, the page
  EXPECT_EQ(manifest.entries.size(), listed);
  EXPECT_NE(manifest.Find("zażółć gęślą.trn"), nullptr);
  EXPECT_NE(manifest.Find("MorvaneUpd2Txt.html"), nullptr);

  // The serial only grows; the refusal changes nothing.
  const auto before = Snapshot(source);
  std::string err = dir / "err";
  EXPECT_EQ(Shell(Publish("--sign " + key + " --serial 7"), err), 1);
  EXPECT_NE(Read(err).find("serial 7 is not greater than the source's current 7"), std::string::npos)
      << Read(err);
  EXPECT_EQ(Shell(Publish("--sign " + key + " --serial 3")), 1);
  EXPECT_EQ(Snapshot(source), before);
  // The default serial, the UTC time, is greater.
  ASSERT_EQ(Shell(Publish("--sign " + key)), 0);
  EXPECT_GE(SourceManifest::Parse(Read(source / kManifestName)).serial, 20260000000000u);
  EXPECT_EQ(Shell("minisign -V -p " + pub + " -m " + (source / kManifestName).string()), 0);
}

TEST_F(PublishSigned, EncryptedKeyTakesItsPasswordFromTheEnvironment) {
  const auto key = MinisignSecretKey::Generate();
  dir.write("k.key", key.FileText("tajne hasło", {524288, 16777216}));
  const std::string err = dir / "err";
  // No terminal and no password: refused before anything is written.
  EXPECT_EQ(Shell("env -u MORVANE_SIGN_PASSWORD " + Publish("--sign " + (dir / "k.key")), err), 1);
  EXPECT_NE(Read(err).find("MORVANE_SIGN_PASSWORD"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "source/MorvaneUpd.info"));
  EXPECT_EQ(Shell(Publish("--sign " + (dir / "k.key"), "MORVANE_SIGN_PASSWORD='złe hasło'"), err), 1);
  EXPECT_NE(Read(err).find("Wrong password"), std::string::npos);
  EXPECT_EQ(Read(err).find("hasło"), std::string::npos) << "the password is never shown";

  ASSERT_EQ(Shell(Publish("--sign " + (dir / "k.key"), "MORVANE_SIGN_PASSWORD='tajne hasło'")), 0);
  const std::string manifest = Read(fs::path(dir / "source") / kManifestName);
  EXPECT_NO_THROW(Verify(
      key.PublicKey(), MinisignSignature::Parse(Read(fs::path(dir / "source") / kSignatureName)), manifest));
}

TEST_F(PublishSigned, FailedSignedRunLeavesTheOldSourceWhole) {
  const auto key = MinisignSecretKey::Generate();
  dir.write("k.key", key.FileText(""));
  PublishOptions o;
  o.productDir = dir / "product";
  o.sourceDir = dir / "source";
  o.seal = MakeSealer(o.sourceDir, dir / "k.key", 1);
  morvane::publish::Publish(o);
  const auto before = Snapshot(o.sourceDir);

  // Failing while moving into place, after the packages went in: a folder
  // stands where the new file's package goes.
  dir.write("product/nowy.dat", "new");
  fs::create_directory(o.sourceDir / "nowy.trn");
  o.seal = MakeSealer(o.sourceDir, dir / "k.key", 2);
  EXPECT_THROW(morvane::publish::Publish(o), EPublishError);
  fs::remove(o.sourceDir / "nowy.trn");
  EXPECT_EQ(Snapshot(o.sourceDir), before);

  // Failing right after the manifest went in, over an unsigned source: a
  // folder stands where the signature goes. The manifest goes again.
  PublishOptions unsigned_ = o;
  unsigned_.sourceDir = dir / "unsigned";
  unsigned_.seal = nullptr;
  morvane::publish::Publish(unsigned_);
  fs::create_directory(unsigned_.sourceDir / kSignatureName);
  const auto unsignedBefore = Snapshot(unsigned_.sourceDir);
  unsigned_.seal = MakeSealer(unsigned_.sourceDir, dir / "k.key", 1);
  EXPECT_THROW(morvane::publish::Publish(unsigned_), EPublishError);
  EXPECT_EQ(Snapshot(unsigned_.sourceDir), unsignedBefore);
  EXPECT_FALSE(fs::exists(unsigned_.sourceDir / kManifestName));

  // Failing in the seal itself: nothing placed.
  o.seal = [](const std::vector<StagedFile>&) -> std::vector<SealFile> { throw EPublishError("seal"); };
  EXPECT_THROW(morvane::publish::Publish(o), EPublishError);
  EXPECT_EQ(Snapshot(o.sourceDir), before);

  // A damaged manifest in the source: its serial is unknown, so no signing.
  fs::path manifest = o.sourceDir / kManifestName;
  std::ofstream(manifest, std::ios::app) << "garbage\n";
  EXPECT_THROW(MakeSealer(o.sourceDir, dir / "k.key", 3), EPublishError);
}

// A lifetime in days from the signing, written as a UTC time after the
// serial; minisign still verifies the manifest.
TEST_F(PublishSigned, ExpiresAfterDays) {
  using namespace std::chrono;
  const auto key = MinisignSecretKey::Generate();
  dir.write("k.key", key.FileText(""));
  const std::string pub = dir.write("k.pub", key.PublicKey().FileText());
  const auto before = floor<seconds>(system_clock::now());
  ASSERT_EQ(Shell(Publish("--sign " + (dir / "k.key") + " --expires-after 30")), 0);
  const auto after = floor<seconds>(system_clock::now());
  const fs::path source = dir / "source";
  const std::string text = Read(source / kManifestName);
  const auto manifest = SourceManifest::Parse(text);
  ASSERT_TRUE(manifest.expires);
  EXPECT_GE(*manifest.expires, before + days(30));
  EXPECT_LE(*manifest.expires, after + days(30));
  EXPECT_NE(text.find("\nexpires " + UtcTimeText(*manifest.expires) + "\n"), std::string::npos);
  EXPECT_EQ(Shell("minisign -V -p " + pub + " -m " + (source / kManifestName).string()), 0);
  const auto signature = MinisignSignature::Parse(Read(source / kSignatureName));
  EXPECT_NE(signature.trustedComment.find("\texpires:" + UtcTimeText(*manifest.expires)), std::string::npos);

  // Without the option the manifest does not expire.
  ASSERT_EQ(Shell(Publish("--sign " + (dir / "k.key") + " --serial 99999999999999")), 0);
  EXPECT_FALSE(SourceManifest::Parse(Read(source / kManifestName)).expires);

  // Wrong command lines, refused before anything is written; an empty value
  // is no more a default than a wrong one.
  const auto unchanged = Snapshot(source);
  const std::string sign = "--sign " + (dir / "k.key");
  for (const std::string& extra :
       {std::string("--expires-after 30"), sign + " --expires-after 0", sign + " --expires-after 36501",
        sign + " --expires-after -1", sign + " --expires-after 1d", sign + " --expires-after",
        sign + " --expires-after ''", std::string("--serial 7"), sign + " --serial -1", sign + " --serial 1x",
        sign + " --serial +7", sign + " --serial ' 7'", sign + " --serial 18446744073709551616",
        sign + " --serial ''", sign + " --serial", std::string("--sign ''"), sign + " --key-file ''",
        sign + " --new-key ''", sign + " --info-page ''"})
    EXPECT_EQ(Shell(Publish(extra)), 2) << extra;
  EXPECT_EQ(Snapshot(source), unchanged);
}

TEST(PublishSerial, DefaultIsTheUtcTime) {
  const std::string s = std::to_string(DefaultSerial());
  ASSERT_EQ(s.size(), 14u);
  EXPECT_GE(s.substr(0, 4), "2026");
  EXPECT_LE(s.substr(4, 2), "12");
  EXPECT_LE(s.substr(8, 2), "23");
}

}  // namespace
}  // namespace morvane::publish
