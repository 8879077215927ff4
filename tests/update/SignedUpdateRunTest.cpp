// The update job against a signed source on a real nginx: a source signed
// by the minisign tool installs; every refusal leaves ProgramDir exactly as
// it was; descriptors of an unchanged source come from the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CatalogueTestSupport.h"
#include "LocalPaths.h"
#include "Minisign.h"
#include "NginxServer.h"
#include "PackageTestSupport.h"
#include "SourceKey.h"
#include "SourceManifest.h"
#include "SourceTrust.h"
#include "TempDir.h"
#include "UpdateRun.h"
#include "UpdateTexts.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace morvane::update;

// Names, bytes and modification times of every file under a folder.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  // Folders are entered too, with "/" in place of bytes, so a new empty folder also shows. A file
  // b.dll holding "b, old" becomes the key "b.dll" with the value "b, old@" and its time count.
  // Rewriting a file with equal bytes still changes the entry through that time.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[fs::relative(e.path(), dir).string()] =
        (e.is_regular_file() ? Slurp(e.path()) : "/") + "@" +
        std::to_string(e.last_write_time().time_since_epoch().count());
  return files;
}

// A front without a window. RunBehindWait does the work at once on the calling thread, so its
// results are there when the call returns. Error texts are collected in order, and the run is told
// that the program is not running and that no stop was asked for.
class Front final : public UpdateFront {
 public:
  std::vector<std::string> boxes;
  void ShowError(const std::string& text) override { boxes.push_back(text); }
  void RunBehindWait(const std::function<void()>& work, const std::string&) override { work(); }
  void Progress(std::int64_t, std::int64_t) override {}
  void FilesProgress(std::size_t, std::size_t) override {}
  void RowsReplaced() override {}
  void RowChanged(std::size_t) override {}
  void TicksChanged(std::size_t, std::size_t) override {}
  void RowInstalled(std::size_t) override {}
  bool TaronIsRunning() override { return false; }
  bool StopAsked() override { return false; }
};

// A source of a.dll and b.dll, signed with a key of its own; the updater
// trusts `trusted`.
struct Signed {
  // The order of the members matters, as they are initialised from top to bottom: the paths need
  // tmp, and trusted needs key. They are destroyed in reverse, so run goes before the front it
  // refers to and before the environment, the server and the folder.
  TempDir tmp;
  NginxServer source;
  MinisignSecretKey key = MinisignSecretKey::Generate();
  ScopedEnv work{"MORVANE_UPD_WORKDIR", tmp / "work"};
  ScopedEnv settings{"MORVANE_UPD_SETTINGS", tmp / "settings.conf"};
  ScopedEnv cache{"XDG_CACHE_HOME", tmp / "cache"};
  ScopedEnv trusted{kPublicKeyVariable, key.PublicKey().Base64()};
  test::ScopedTimeZone zone{"Europe/Warsaw"};
  Front front;
  std::unique_ptr<UpdateRun> run;
  // Read by sign() at the moment of the call, so it has to be set before signing. Empty means a
  // manifest without an end.
  std::optional<std::chrono::sys_seconds> expires;  // of the manifests sign() makes

  // The program folder starts with an old b.dll and no a.dll, so the two rows cover an outdated
  // file and a missing one. Nothing is signed yet: a test calls sign() or puts a manifest of its
  // own on the server.
  Signed() {
    fs::create_directories(tmp / "work");
    tmp.write("TaRoN/b.dll", "b, old");
    source.put("MorvaneUpd.info", "a.dll\r\nb.dll\r\n");
    offer("a.dll", "a, new");
    offer("b.dll", "b, new");
    source.put("MorvaneUpd2Txt.html", "<p>nowości</p>");
    NewRun();
  }
  // The closing slash lets callers append a file name directly.
  std::string dir() const { return tmp / "TaRoN/"; }
  const std::vector<TRowState>& rows() const { return run->State().rows; }
  // Stands for the next start of the updater: the state in memory is new, while the working
  // folder, settings, cache and server stay. The front stays as well, so boxes from an earlier run
  // remain until a test clears them.
  void NewRun() {
    run = std::make_unique<UpdateRun>(front);
    run->UseSource(source.url());
    run->UseProgramDir(dir());
  }
  void offer(const std::string& entry, const std::string& content) {
    // Keeps the dot: "a.dll" gives "a.", from which come a.info and a.trn. An entry must have a
    // dot, since npos + 1 wraps to 0 and would leave an empty stem.
    const std::string stem = entry.substr(0, entry.find('.') + 1);
    // Descriptors of their own: the cache keeps equal ones once.
    source.put(stem + "info", test::DescriptorBytes("", "1.0 " + entry, "2030-03-01 14:25"));
    const test::Bytes package = test::Package(' ', ' ', test::Collection({{entry, test::ToBytes(content)}}));
    source.put(stem + "trn", std::string(package.begin(), package.end()));
  }
  // Signs every file now under the root but `leaveOut`.
  void sign(std::uint64_t serial, const std::string& leaveOut = "", const MinisignSecretKey* by = nullptr) {
    // The manifest describes the files as they are on disk at this moment. A file put on the
    // server afterwards therefore differs from its entry, which many cases below rely on, and a
    // new serial or lifetime needs another call.
    SourceManifest manifest;
    manifest.serial = serial;
    manifest.expires = expires;
    for (const auto& e : fs::directory_iterator(source.root())) {
      const std::string name = e.path().filename().string();
      // The manifest and signature of an earlier call are skipped, as both are replaced below. A
      // file named in leaveOut stays on the server and is merely not listed.
      if (name != kManifestName && name != kSignatureName && name != leaveOut)
        manifest.AddFile(name, e.path());
    }
    const std::string text = manifest.Format();
    source.put(kManifestName, text);
    // With `by` given, another key signs while the updater still trusts the one in `trusted`.
    source.put(kSignatureName, (by ? *by : key).Sign(text, "serial:" + std::to_string(serial)).FileText());
  }
  std::string settingsFile() const { return tmp / "settings.conf"; }
  // Reads the stored settings, not the state of the run, so it shows what a later run would find.
  std::optional<std::uint64_t> floor() const {
    return ReadAcceptedSerial(settingsFile(), key.KeyId(), source.url());
  }
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    for (const auto& r : source.requests()) lines.push_back(r.request);
    return lines;
  }
};

std::chrono::sys_seconds Now() {
  // Manifest times are whole seconds, so the fraction is cut off before they are compared or
  // stored.
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

int Shell(const std::string& command) {
  // Input comes from /dev/null, so a tool that asks a question gets end of file and does not hang
  // the test. The result is the raw status of std::system, where 0 means success.
  return std::system((command + " </dev/null >/dev/null 2>&1").c_str());
}

TEST(SignedSource, SignedByMinisignInstalls) {
  Signed s;
  const std::string keys = s.tmp / "keys";
  fs::create_directories(keys);
  ASSERT_EQ(Shell("minisign -G -W -p " + keys + "/k.pub -s " + keys + "/k.key"), 0);
  // Takes the place of the key that Signed put into the environment. Being declared after s, it is
  // destroyed first, so the two settings are undone in the right order.
  const ScopedEnv trusted{kPublicKeyVariable, MinisignPublicKey::Parse(Slurp(keys + "/k.pub")).Base64()};
  // Built by hand because sign() would sign with the key in s, while here the tool has to do it.
  // The files are listed one by one, and the information page is left out.
  SourceManifest manifest;
  manifest.serial = 5;
  manifest.expires = Now() + std::chrono::days(1);  // a lifetime not over yet
  for (const char* name : {"MorvaneUpd.info", "a.info", "a.trn", "b.info", "b.trn"})
    manifest.AddFile(name, s.source.root() + "/" + name);
  const std::string path = s.source.put(kManifestName, manifest.Format());
  ASSERT_EQ(
      Shell("minisign -S -s " + keys + "/k.key -m " + path + " -x " + s.source.root() + "/" + kSignatureName),
      0);

  ASSERT_EQ(s.run->StartPass(), TStartOutcome::Listed);
  // Both rows are installed: a.dll was missing and b.dll was old.
  EXPECT_EQ(s.run->InstallSelected(), 2);
  EXPECT_EQ(s.front.boxes, std::vector<std::string>{});
  EXPECT_EQ(Slurp(s.dir() + "a.dll"), "a, new");
  EXPECT_EQ(Slurp(s.dir() + "b.dll"), "b, new");
  // s.floor() would not do here, since it asks for the key in s and the serial was accepted under
  // the tool's key.
  EXPECT_EQ(ReadAcceptedSerial(s.settingsFile(), MinisignPublicKey::Parse(Slurp(keys + "/k.pub")).keyId, ""),
            5u)
      << "kept for the next run";
}

// Each refusal: the box, the outcome, nothing installed, ProgramDir as it was.
TEST(SignedSource, RefusalsLeaveProgramDirAlone) {
  const std::string failedA = std::string(texts::kInstallFailed) + "a.trn";
  // The first box also chooses the checks made below, so each case needs at least one.
  // `notRequested` holds request lines that must not appear once `change` is done, which shows how
  // early the run stopped.
  struct Case {
    const char* name;
    std::function<void(Signed&)> change;  // after a good source was signed with serial 10
    TStartOutcome outcome;
    std::vector<std::string> boxes;
    std::vector<std::string> notRequested;
  };
  const Case cases[] = {
      {"a flipped byte in a package",
       [](Signed& s) {
         std::string bytes = Slurp(s.source.root() + "/a.trn");
         bytes.back() ^= 0x01;  // in the file's data: the package still reads
         s.source.put("a.trn", bytes);
       },
       TStartOutcome::Listed,
       {failedA},
       {}},
      {"a descriptor swapped with another entry's",
       [](Signed& s) {
         const std::string a = Slurp(s.source.root() + "/a.info");
         // Signing happens while a.info holds the 2.0 text. Afterwards b.info gets that text and
         // a.info gets its former one back, so both are well formed and neither is what the
         // manifest lists. One box covers the two.
         s.source.put("a.info", test::DescriptorBytes("", "2.0", "2031-03-01 14:25"));
         s.sign(10);
         s.source.put("b.info", Slurp(s.source.root() + "/a.info"));
         s.source.put("a.info", a);
       },
       TStartOutcome::Listed,
       {texts::kDescriptorsRefused},
       {}},
      {"an older signed manifest",
       [](Signed& s) {
         // This pass stores 10 as the lowest serial to accept, and the new run then meets 9. Its
         // box and its requests belong to the preparation: the box is cleared here, and the loop
         // below starts its count of requests after them.
         s.run->StartPass();  // serial 10 accepted
         s.NewRun();
         s.front.boxes.clear();
         s.sign(9);
       },
       TStartOutcome::Refused,
       {TrustFaultText(TrustFault::OldSerial)},
       {"GET /MorvaneUpd.info HTTP/1.1"}},
      {"an expired manifest",
       [](Signed& s) {
         // The serial stays 10, so the lifetime, over by one second, is the one thing wrong.
         s.expires = Now() - std::chrono::seconds(1);
         s.sign(10);
       },
       TStartOutcome::Refused,
       {TrustFaultText(TrustFault::Expired)},
       {"GET /MorvaneUpd.info HTTP/1.1"}},
      {"a signature by another key",
       [](Signed& s) {
         const MinisignSecretKey other = MinisignSecretKey::Generate();
         s.sign(10, "", &other);
       },
       TStartOutcome::Refused,
       {TrustFaultText(TrustFault::WrongKey)},
       {"GET /MorvaneUpd.info HTTP/1.1"}},
      {"the signature missing",
       [](Signed& s) { fs::remove(s.source.root() + "/" + kSignatureName); },
       TStartOutcome::Refused,
       {texts::kSourceNotSigned},
       {"GET /MorvaneUpd.info HTTP/1.1"}},
      {"a signature that does not hold",
       [](Signed& s) { s.source.put(kManifestName, Slurp(s.source.root() + "/" + kManifestName) + "\n"); },
       TStartOutcome::Refused,
       {TrustFaultText(TrustFault::BadSignature)},
       {"GET /MorvaneUpd.info HTTP/1.1"}},
      {"a package not in the manifest",
       [](Signed& s) { s.sign(10, "a.trn"); },
       TStartOutcome::Listed,
       {failedA},
       {"GET /a.trn HTTP/1.1"}},
      {"the index not in the manifest",
       [](Signed& s) { s.sign(10, "MorvaneUpd.info"); },
       TStartOutcome::Refused,
       {TrustFaultText(TrustFault::NotInManifest)},
       {"GET /MorvaneUpd.info HTTP/1.1"}},
      {"an index that differs",
       [](Signed& s) { s.source.put("MorvaneUpd.info", "b.dll\r\na.dll\r\n"); },
       TStartOutcome::Refused,
       {TrustFaultText(TrustFault::FileMismatch)},
       {"GET /a.info HTTP/1.1"}},
      {"a package longer than its manifest size",
       [](Signed& s) { s.source.put("a.trn", Slurp(s.source.root() + "/a.trn") + std::string(100000, 'x')); },
       TStartOutcome::Listed,
       {failedA},
       {}},
      {"a key that does not parse",
       [](Signed&) { ::setenv(kPublicKeyVariable, "RWQnot a key", 1); },
       TStartOutcome::Refused,
       {TrustFaultText(TrustFault::PublicKeyDamaged)},
       {"GET /MorvaneUpd.manifest HTTP/1.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server, folder and key for each case, so no stored serial or cached file carries over
    // to the next.
    Signed s;
    s.sign(10);
    c.change(s);
    // Taken after the change, because a change may itself run a pass; what counts is that the pass
    // below alters nothing.
    const auto before = Snapshot(s.dir());
    const std::size_t earlier = s.requests().size();
    EXPECT_EQ(s.run->StartPass(), c.outcome);
    const bool package = c.boxes.front() == failedA;
    if (package) {
      ASSERT_EQ(s.rows().size(), 2u);
      // Only a.dll is left ticked, so a result of 0 speaks for the refused package. With b.dll
      // ticked as well, its good package would be counted.
      s.run->Tick(0, true);
      s.run->Tick(1, false);
      EXPECT_EQ(s.run->InstallSelected(), 0);
      EXPECT_TRUE(s.rows()[0].ticked) << "a.dll stays ticked";
      EXPECT_FALSE(fs::exists(s.tmp / "work/a.trn")) << "the refused package goes";
    } else if (c.outcome == TStartOutcome::Listed) {
      // Refused descriptors do not stop the listing, but no row is ticked, so installing the
      // selection has nothing to do.
      for (const TRowState& row : s.rows()) EXPECT_FALSE(row.ticked) << row.caption;
      EXPECT_EQ(s.run->InstallSelected(), 0);
    }
    // The index can be refused under a manifest that was itself accepted; these calls are tried
    // only when the manifest was not.
    if (c.outcome == TStartOutcome::Refused && s.run->State().trust != TSourceTrust::Verified) {
      // Later commands of the window fetch nothing unsigned either.
      EXPECT_EQ(s.run->ReadIndex(), -1);
      EXPECT_EQ(s.run->TakeInfoPage(), "");
    }
    // Compared after the extra calls above, so it also shows that they added no second box.
    EXPECT_EQ(s.front.boxes, c.boxes);
    // A refused package is a failed installation and leaves `refusal` empty; in the other cases,
    // the refused descriptors among them, it is set.
    EXPECT_EQ(!s.run->State().refusal, package);
    EXPECT_EQ(Snapshot(s.dir()), before);
    const std::vector<std::string> lines = s.requests();
    for (std::size_t i = earlier; i < lines.size(); ++i)
      for (const std::string& never : c.notRequested) EXPECT_NE(lines[i], never);
  }
}

// A descriptor that differs is refused and ticks nothing; one the manifest
// does not list is not fetched, as if the source had none.
TEST(SignedSource, DescriptorsTheManifestDoesNotVouchFor) {
  struct Case {
    const char* name;
    bool listed;
    std::vector<std::string> boxes;
    bool ticked;  // a.dll, which is not installed
  };
  const Case cases[] = {
      {"differs", true, {texts::kDescriptorsRefused}, false},
      {"not listed", false, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Signed s;
    // In the second case a.info stays on the server and is only missing from the manifest, so a
    // request for it would have succeeded.
    s.sign(10, c.listed ? "" : "a.info");
    if (c.listed) s.source.put("a.info", test::DescriptorBytes("", "9.9", "2039-03-01 14:25"));
    ASSERT_EQ(s.run->StartPass(), TStartOutcome::Listed);
    EXPECT_EQ(s.front.boxes, c.boxes);
    // A missing a.dll is ticked when it has no descriptor at all, but not when its descriptor was
    // refused.
    EXPECT_EQ(s.rows()[0].ticked, c.ticked);
    EXPECT_FALSE(s.rows()[0].serverDate);
    EXPECT_TRUE(s.rows()[1].ticked) << "b.dll is older than its signed descriptor";
    EXPECT_FALSE(fs::exists(s.tmp / "work/a.info"));
    const auto lines = s.requests();
    // The differing descriptor has to be fetched once to be found different; for the unlisted one
    // the count is 0.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "GET /a.info HTTP/1.1"), c.listed ? 1 : 0);
    // A refresh says it once more, once.
    s.front.boxes.clear();
    s.run->Refresh();
    EXPECT_EQ(s.front.boxes, c.boxes);
  }
}

TEST(SignedSource, WithoutAKeyNothingSignedIsFetched) {
  Signed s;
  const ScopedEnv none{kPublicKeyVariable, ""};
  s.sign(10);
  // Any look at this signature would end in a refusal, so a listed source and two installed files
  // show that it was ignored.
  s.source.put(kSignatureName, "damaged");
  ASSERT_EQ(s.run->StartPass(), TStartOutcome::Listed);
  EXPECT_EQ(s.run->InstallSelected(), 2);
  // The signature's name contains the manifest's, so one search covers the requests for both.
  for (const std::string& line : s.requests()) EXPECT_EQ(line.find("manifest"), std::string::npos) << line;
  EXPECT_EQ(s.run->TakeInfoPage(), DefaultSourceUrl() + "MorvaneUpd2Txt.html");
}

TEST(SignedSource, TheSameSerialAgainIsAccepted) {
  Signed s;
  s.sign(10);
  ASSERT_EQ(s.run->StartPass(), TStartOutcome::Listed);
  s.NewRun();
  // The stored serial is 10 and the source offers 10 again, which is not older. Signing with 11
  // then raises the stored serial.
  EXPECT_EQ(s.run->StartPass(), TStartOutcome::Listed);
  s.sign(11);
  s.NewRun();
  EXPECT_EQ(s.run->StartPass(), TStartOutcome::Listed);
  EXPECT_EQ(s.floor(), 11u);
  EXPECT_EQ(s.front.boxes, std::vector<std::string>{});
}

// A file is checked on the open file that is then used: one put in its
// place in the working folder after the check (another package, well
// formed) is never read.
TEST(SignedSource, AFileIsUsedFromTheOpenFileThatWasChecked) {
  Signed s;
  s.sign(1);
  ASSERT_EQ(s.run->StartPass(), TStartOutcome::Listed);
  const TFetchedFile fetched = s.run->FetchFile("a.trn");
  ASSERT_TRUE(fetched.Usable());
  const test::Bytes other = test::Package(' ', ' ', test::Collection({{"a.dll", test::ToBytes("a, other")}}));
  const fs::path local = s.run->WorkFile("a.trn");
  // The other package is written beside the file and renamed over it. Writing into the existing
  // file would change the very one that `fetched` holds open; a rename gives the name to a new
  // file and leaves the open one alone. The stream is a temporary, closed at the end of the
  // statement, so its bytes are out before the rename.
  std::ofstream(local.string() + ".new", std::ios::binary)
      .write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
  fs::rename(local.string() + ".new", local);
  EXPECT_EQ(fetched.ReadAll(), Slurp(s.source.root() + "/a.trn"));

  // Fetched again, it comes as the manifest lists it.
  const TFetchedFile again = s.run->FetchFile("a.trn");
  ASSERT_TRUE(again.Usable());
  EXPECT_EQ(again.ReadAll(), Slurp(s.source.root() + "/a.trn"));
  std::string why;
  // Here 0 means success, unlike InstallSelected, which returns how many were installed.
  EXPECT_EQ(s.run->FetchAndInstall("a.trn", &why), 0) << why;
  EXPECT_EQ(Slurp(s.dir() + "a.dll"), "a, new");
}

// The serial accepted is kept per trusted key: another spelling of the
// source's address is no way back to older files. An entry of an earlier
// version, kept per address, still counts for that address.
TEST(SignedSource, TheFloorBelongsToTheKey) {
  // Replaces the whole settings file, so the entry given is the only one the next run finds.
  const auto sections = [](Signed& s, const std::string& text) { s.tmp.write("settings.conf", text); };
  struct Case {
    const char* name;
    std::function<void(Signed&)> before;  // then the source is signed with serial 9
    bool otherSpelling;                   // "localhost" for "127.0.0.1"
    TStartOutcome outcome;
  };
  const Case cases[] = {
      {"10 taken through another spelling",
       [](Signed& s) {
         s.sign(10);
         ASSERT_EQ(s.run->StartPass(), TStartOutcome::Listed);
       },
       true, TStartOutcome::Refused},
      {"an old entry for this address",
       [&](Signed& s) {
         sections(s, "[Software\\Morvane\\MorvaneUpd\\SourceSerials]\n\"" + s.source.url() + "\"=\"10\"\n");
       },
       false, TStartOutcome::Refused},
      {"an old entry for another address",
       [&](Signed& s) {
         sections(s, "[Software\\Morvane\\MorvaneUpd\\SourceSerials]\n\"http://elsewhere/\"=\"99\"\n");
       },
       false, TStartOutcome::Listed},
      {"the floor of another key",
       [&](Signed& s) {
         // If this 99 counted for the trusted key, the source with serial 9 would be refused.
         const MinisignSecretKey other = MinisignSecretKey::Generate();
         sections(
             s, "[Software\\Morvane\\MorvaneUpd\\KeySerials]\n\"" + KeyIdText(other.KeyId()) + "\"=\"99\"\n");
       },
       false, TStartOutcome::Listed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Signed s;
    c.before(s);
    s.sign(9);
    // Drops what a pass in `before` left in memory, so the refusal has to come from the stored
    // serial.
    s.NewRun();
    if (c.otherSpelling) {
      std::string url = s.source.url();
      // Nine is the length of the numeric host, so the port and the rest of the address stay and
      // the same server answers. The host must be in the address, or replace would throw.
      s.run->UseSource(url.replace(url.find("127.0.0.1"), 9, "localhost"));
    }
    s.front.boxes.clear();
    EXPECT_EQ(s.run->StartPass(), c.outcome);
    if (c.outcome == TStartOutcome::Refused && s.run->State().trust != TSourceTrust::Verified) {
      EXPECT_EQ(s.front.boxes, std::vector<std::string>{TrustFaultText(TrustFault::OldSerial)});
    } else {
      EXPECT_EQ(s.front.boxes, std::vector<std::string>{});
      // The floor is read for the trusted key, so 9 was stored even where the file held an entry
      // for another address or key.
      EXPECT_EQ(s.floor(), 9u);
    }
  }
}

// While a key is set, a settings store that cannot be read leaves the floor
// unknown: the source is refused, saying why. One that cannot be written
// keeps this run's verified files and says that later runs lose the check.
TEST(SignedSource, ASettingsStoreThatFailsIsNamed) {
  struct Case {
    const char* name;
    std::function<void(Signed&)> change;
    TStartOutcome outcome;
    const char* box;
  };
  // The value is written as given, without added quotes, so a case chooses its type: "\"ten\"" is
  // a string, while dword:0000000a is a number.
  const auto keyEntry = [](Signed& s, const std::string& value) {
    s.tmp.write("settings.conf", "[Software\\Morvane\\MorvaneUpd\\KeySerials]\n\"" +
                                     KeyIdText(s.key.KeyId()) + "\"=" + value + "\n");
  };
  const Case cases[] = {
      {"a folder in its place", [](Signed& s) { fs::create_directories(s.settingsFile()); },
       TStartOutcome::Refused, texts::kAcceptedSerialUnreadable},
      {"a value of another type", [&](Signed& s) { keyEntry(s, "dword:0000000a"); }, TStartOutcome::Refused,
       texts::kAcceptedSerialUnreadable},
      {"a value that is no serial", [&](Signed& s) { keyEntry(s, "\"ten\""); }, TStartOutcome::Refused,
       texts::kAcceptedSerialUnreadable},
      {"an old entry that is no serial",
       [](Signed& s) {
         s.tmp.write("settings.conf",
                     "[Software\\Morvane\\MorvaneUpd\\SourceSerials]\n\"" + s.source.url() + "\"=\"-1\"\n");
       },
       TStartOutcome::Refused, texts::kAcceptedSerialUnreadable},
      {"marked read-only",
       [&](Signed& s) {
         // 5 is below the 10 on offer, so the source is accepted and the run has a new serial to
         // store, which the read-only file prevents.
         keyEntry(s, "\"5\"");
         fs::permissions(s.settingsFile(),
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       TStartOutcome::Listed, texts::kAcceptedSerialUnwritable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Signed s;
    s.sign(10);
    c.change(s);
    EXPECT_EQ(s.run->StartPass(), c.outcome);
    EXPECT_EQ(s.front.boxes, std::vector<std::string>{c.box + s.settingsFile()});
    const auto lines = s.requests();
    // The index is requested once when the source is listed and not at all when it is refused, so
    // the stored serial is judged before the index is fetched.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "GET /MorvaneUpd.info HTTP/1.1"),
              c.outcome == TStartOutcome::Listed ? 1 : 0);
    if (c.outcome == TStartOutcome::Listed) {
      EXPECT_EQ(s.floor(), 5u) << "as it was";
    }
  }
}

// The page is shown from a checked copy, or not at all.
TEST(SignedSource, InformationPage) {
  struct Case {
    const char* name;
    std::function<void(Signed&)> change;
    bool shown;
    std::vector<std::string> boxes;
  };
  // A changed page brings a box, while an unlisted one is left out in silence, as if the source
  // had none.
  const Case cases[] = {
      {"signed", [](Signed&) {}, true, {}},
      {"changed",
       [](Signed& s) { s.source.put("MorvaneUpd2Txt.html", "<p>NOWOŚCI</p>"); },
       false,
       {TrustFaultText(TrustFault::FileMismatch)}},
      {"not signed", [](Signed& s) { s.sign(10, "MorvaneUpd2Txt.html"); }, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Signed s;
    s.sign(10);
    c.change(s);
    ASSERT_EQ(s.run->StartPass(), TStartOutcome::Listed);
    const std::string address = s.run->TakeInfoPage();
    EXPECT_EQ(s.front.boxes, c.boxes);
    if (!c.shown) {
      EXPECT_EQ(address, "");
      continue;
    }
    const std::string local = s.tmp / "work/MorvaneUpd2Txt.html";
    // The address points at the copy in the working folder, not at the server, so what is shown is
    // the text that was checked.
    EXPECT_EQ(address, "file://" + local);
    EXPECT_EQ(Slurp(local), "<p>nowości</p>");
  }
}

// An unchanged source of many files costs the manifest, the signature and
// the index; a damaged cached copy is fetched again.
TEST(SignedSource, DescriptorsOfAnUnchangedSourceComeFromTheCache) {
  Signed s;
  std::string index;
  // The packages hold equal content, but each descriptor carries its entry's name, so there are 50
  // different ones to cache. The files of a.dll and b.dll stay on the server and in the manifest;
  // the new index does not name them, so they are not requested.
  for (int i = 0; i < 50; ++i) {
    const std::string entry = "f" + std::to_string(i) + ".dll";
    index += entry + "\r\n";
    s.offer(entry, "f");
  }
  s.source.put("MorvaneUpd.info", index);
  s.sign(10);
  ASSERT_EQ(s.run->StartPass(), TStartOutcome::Listed);
  const std::size_t first = s.requests().size();
  EXPECT_EQ(first, 1u + 3u + 50u) << "the probe, three signed files and every descriptor";
  const auto rows = s.rows();

  s.NewRun();
  ASSERT_EQ(s.run->StartPass(), TStartOutcome::Listed);
  std::vector<std::string> second = s.requests();
  // The server's list runs on across both runs. Cutting off the first 54 lines leaves the requests
  // of the second.
  second.erase(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(first));
  EXPECT_EQ(second, (std::vector<std::string>{"GET / HTTP/1.1", "GET /MorvaneUpd.manifest HTTP/1.1",
                                              "GET /MorvaneUpd.manifest.minisig HTTP/1.1",
                                              "GET /MorvaneUpd.info HTTP/1.1"}));
  ASSERT_EQ(s.rows().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Equal dates and ticks show that the cached descriptors were really used, and not just that
    // fetching was skipped.
    EXPECT_EQ(s.rows()[i].serverDate, rows[i].serverDate);
    EXPECT_EQ(s.rows()[i].ticked, rows[i].ticked);
  }

  // A damaged copy is a miss.
  const SourceManifest manifest = SourceManifest::Parse(Slurp(s.source.root() + "/" + kManifestName));
  // A cached descriptor is named by the hex SHA-256 of its content, so the path can be worked out
  // from the manifest's entry for f7.info.
  const std::string copy =
      s.tmp / ("cache/MorvaneUpd2-descriptors/" + HexOf(manifest.Find("f7.info")->sha256));
  ASSERT_TRUE(fs::exists(copy));
  // One added byte is enough: the content no longer has the hash the file is named by. The
  // temporary stream closes at once, so the byte is on disk before the next run.
  std::ofstream(copy, std::ios::binary | std::ios::app) << "x";
  const std::size_t before = s.requests().size();
  s.NewRun();
  ASSERT_EQ(s.run->StartPass(), TStartOutcome::Listed);
  // Five are the four requests of an unchanged source and the one descriptor fetched again; the
  // other 49 still come from the cache.
  EXPECT_EQ(s.requests().size(), before + 5);
  EXPECT_EQ(s.requests().back(), "GET /f7.info HTTP/1.1");
  EXPECT_EQ(s.front.boxes, std::vector<std::string>{});
}

}  // namespace
}  // namespace morvane
