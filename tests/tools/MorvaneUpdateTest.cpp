// morvane-update against a real nginx: what check lists and its status,
// what install writes and dates, the JSON document, and the refusals (a
// running TaRoN, a second run, a wrong command line).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CatalogueTestSupport.h"
#include "Minisign.h"
#include "NginxServer.h"
#include "PackageTestSupport.h"
#include "RunLock.h"
#include "SourceManifest.h"
#include "SourceTrust.h"
#include "TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using morvane::test::Collection;
using morvane::test::DescriptorBytes;
using morvane::test::Package;
using morvane::test::ToBytes;
using nlohmann::json;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Result {
  int status = -1;
  std::string out, err;
  json document() const { return json::parse(out); }
};

// One run's surroundings: its own settings, working folder and Wine prefix,
// the source on nginx, and no display (TaRoN is looked for among the
// processes).
struct Tool {
  TempDir tmp;
  NginxServer source;
  ScopedEnv wine{"WINEPREFIX", tmp / "wine"};
  ScopedEnv work{"MORVANE_UPD_WORKDIR", tmp / "work"};
  ScopedEnv settings{"MORVANE_UPD_SETTINGS", tmp / "conf/MorvaneUpd.conf"};
  ScopedEnv sourceUrl{"MORVANE_UPD_SOURCE", source.url()};
  ScopedEnv display{"DISPLAY", ":9999"};
  morvane::test::ScopedTimeZone zone{"Europe/Warsaw"};

  Tool() { fs::create_directories(tmp / "work"); }

  std::string taron() const { return tmp / "wine/drive_c/Program Files/Morvane/TaRoN/"; }
  void install(const std::string& name, const std::string& content, std::time_t when) {
    const std::string file = tmp.write("wine/drive_c/Program Files/Morvane/TaRoN/" + name, content);
    morvane::test::SetModificationTime(file, when);
  }
  // An entry with its descriptor and its package of one file.
  void offer(const std::string& entry, const std::string& version, const std::string& date,
             const std::string& content) {
    const std::string stem = entry.substr(0, entry.find('.') + 1);
    source.put(stem + "info", DescriptorBytes("", version, date));
    const morvane::test::Bytes package = Package(' ', ' ', Collection({{entry, ToBytes(content)}}));
    source.put(stem + "trn", std::string(package.begin(), package.end()));
  }

  Result run(const std::vector<std::string>& args) const {
    const std::string out = tmp / "stdout", err = tmp / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{MORVANE_UPDATE_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    Result r;
    if (::posix_spawn(&pid, MORVANE_UPDATE_EXE, &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }
};

// a.dll is older than the server's, b.dll as new, c.dll not installed. No
// file has a version resource, and no descriptor a version: the dates decide.
void ThreeFiles(Tool& t) {
  const std::time_t old = morvane::test::LocalInstant(2004, 1, 1, 10, 0, 0);
  const std::time_t recent = morvane::test::LocalInstant(2006, 1, 1, 10, 0, 0);
  t.install("TaRoN.exe", "MZ", recent);
  t.install("a.dll", "a, old", old);
  t.install("b.dll", "b", recent);
  t.source.put("MorvaneUpd.info", "a.dll\r\nb.dll\r\nc.dll\r\n");
  t.offer("a.dll", "", "2005-03-01 14:25", "a, new");
  t.offer("b.dll", "", "2005-03-01 14:25", "b, new");
  t.offer("c.dll", "", "2005-06-01 08:00", "c, new");
}

TEST(MorvaneUpdate, CheckListsEveryEntryAndSaysWhetherUpdatesWait) {
  Tool t;
  ThreeFiles(t);
  t.offer("c.dll", "2.0", "2005-06-01 08:00", "c, new");
  const Result text = t.run({"check"});
  EXPECT_EQ(text.status, 100) << text.err;
  EXPECT_NE(text.out.find("* a.dll"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  b.dll"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("* c.dll"), std::string::npos) << text.out;

  const Result r = t.run({"check", "--json"});
  EXPECT_EQ(r.status, 100);
  const json files = r.document().at("files");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["name"], "a.dll");
  EXPECT_EQ(files[0]["update"], true);
  EXPECT_TRUE(files[0]["server_version"].is_null());
  EXPECT_EQ(files[2]["server_version"], "2.0");
  EXPECT_EQ(files[0]["server_date"], "2005-03-01T14:25:00");
  EXPECT_EQ(files[0]["local_date"], "2004-01-01T10:00:00");
  EXPECT_EQ(files[1]["update"], false);
  EXPECT_EQ(files[2]["update"], true);
  EXPECT_TRUE(files[2]["local_version"].is_null());
  EXPECT_TRUE(files[2]["local_date"].is_null());
  EXPECT_FALSE(files[0].contains("installed")) << "check installs nothing";
  EXPECT_EQ(Slurp(t.taron() + "a.dll"), "a, old");
  // Like the window on closing, the run leaves no working file behind.
  for (const auto& e : fs::directory_iterator(t.tmp / "work"))
    EXPECT_EQ(e.path().filename().string()[0], '.') << e.path();
}

TEST(MorvaneUpdate, InstallInstallsWhatCheckTicksAndThenNothingWaits) {
  Tool t;
  ThreeFiles(t);
  const Result r = t.run({"install", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const json files = r.document().at("files");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["installed"], true);
  EXPECT_EQ(files[1]["installed"], false);
  EXPECT_TRUE(files[1]["error"].is_null());
  EXPECT_EQ(files[2]["installed"], true);
  EXPECT_EQ(Slurp(t.taron() + "a.dll"), "a, new");
  EXPECT_EQ(Slurp(t.taron() + "b.dll"), "b");
  EXPECT_EQ(Slurp(t.taron() + "c.dll"), "c, new");
  struct stat st {};
  ::stat((t.taron() + "c.dll").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, morvane::test::LocalInstant(2005, 6, 1, 8, 0, 0));

  const Result again = t.run({"check"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
}

TEST(MorvaneUpdate, InstallOfNamedFilesTakesOnlyThose) {
  Tool t;
  ThreeFiles(t);
  const Result r = t.run({"install", t.taron(), "c.dll"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(t.taron() + "a.dll"), "a, old");
  EXPECT_EQ(Slurp(t.taron() + "c.dll"), "c, new");
  EXPECT_NE(r.err.find("Liczba zaktualizowanych plików: 1"), std::string::npos) << r.err;

  // A name the index does not list is a failure of its own; the rest goes on.
  const Result unknown = t.run({"install", "--json", "b.dll", "x.dll"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(Slurp(t.taron() + "b.dll"), "b, new");
  const json files = unknown.document().at("files");
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[3]["name"], "x.dll");
  EXPECT_EQ(files[3]["installed"], false);
  EXPECT_NE(files[3]["error"].get<std::string>().find("x.dll"), std::string::npos);
}

TEST(MorvaneUpdate, AFileThatFailsGivesItsReasonAndStatusOne) {
  Tool t;
  ThreeFiles(t);
  t.source.put("c.trn", "<html>Przerwa techniczna</html>");
  const Result r = t.run({"install", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Wystąpił błąd podczas pobierania aktualizacji dla: c.trn"), std::string::npos)
      << r.err;
  const json files = r.document().at("files");
  EXPECT_EQ(files[0]["installed"], true);
  EXPECT_EQ(files[2]["installed"], false);
  EXPECT_NE(files[2]["error"].get<std::string>().find("c.trn"), std::string::npos);
}

// Failures before the list, and the command line.
TEST(MorvaneUpdate, ExitStatuses) {
  Tool t;
  ThreeFiles(t);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;  // on stderr
  };
  std::string down;
  {
    NginxServer gone;  // its port is free again once it stops
    down = gone.url();
  }
  const Case cases[] = {
      {"help", {"--help"}, 0, ""},
      {"no command", {}, 2, "usage:"},
      {"unknown command", {"update"}, 2, "nieznane polecenie"},
      {"unknown option", {"check", "--yes"}, 2, "nieznana opcja"},
      {"check takes one folder", {"check", "a", "b"}, 2, "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = t.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_NE(t.run({"--help"}).out.find("usage: morvane-update check"), std::string::npos);

  {
    ScopedEnv source("MORVANE_UPD_SOURCE", down);
    const Result r = t.run({"check", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Nie można uzyskać połączenia z serwerem aktualizacji!"), std::string::npos);
    EXPECT_EQ(r.document()["error"], "Nie można uzyskać połączenia z serwerem aktualizacji!");
  }
  {
    ScopedEnv source("MORVANE_UPD_SOURCE", t.source.url() + "empty/");
    const Result r = t.run({"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Nie można pobrać informacji o aktualizacjach!"), std::string::npos);
  }
  {
    morvane::TRunLock window;
    ASSERT_EQ(window.Take(t.tmp / "work"), morvane::TRunLock::TResult::Taken);
    const std::size_t asked = t.source.requests().size();
    const Result r = t.run({"install"});
    EXPECT_EQ(t.source.requests().size(), asked) << "nothing asked of the source";
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Program MorvaneUpd2 jest już uruchomiony."), std::string::npos);
  }
  {
    // No TaRoN where the directory rules look.
    ScopedEnv wine("WINEPREFIX", t.tmp / "elsewhere");
    const Result r = t.run({"install", t.tmp / "nowhere"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Nie znaleziono programu TaRoN"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Slurp(t.taron() + "a.dll"), "a, old");
}

// A process named as TaRoN is, as Wine shows it: nothing is installed.
TEST(MorvaneUpdate, NothingIsInstalledWhileTaronRuns) {
  Tool t;
  ThreeFiles(t);
  const std::string program = t.tmp / "TaRoN.exe";
  fs::copy_file("/bin/sleep", program);
  pid_t pid = -1;
  const char* argv[] = {program.c_str(), "30", nullptr};
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  for (const char* command : {"check", "install"}) {
    SCOPED_TRACE(command);
    const Result r = t.run({command});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("Przed pobraniem aktualizacji należy zamknąć program TaRoN"), std::string::npos);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(Slurp(t.taron() + "a.dll"), "a, old");
  EXPECT_FALSE(fs::exists(t.taron() + "c.dll"));
}

// A signed source: a refusal is status 1 and the JSON document says why.
TEST(MorvaneUpdate, RefusalsOfASignedSource) {
  using namespace morvane::update;
  const std::string wrongKey = TrustFaultText(TrustFault::WrongKey);
  const std::string dropped =
      "Informacje o niektórych aktualizacjach różnią się od podpisanego spisu plików i zostały pominięte!";
  struct Case {
    const char* name;
    std::function<void(Tool&)> change;
    const char* command;
    int status;
    std::string error;      // of the document; empty: none
    std::string fileError;  // of a.dll; empty: none
  };
  const Case cases[] = {
      {"whole", [](Tool&) {}, "check", 100, "", ""},
      {"whole, installed", [](Tool&) {}, "install", 0, "", ""},
      {"signed by another key",
       [](Tool& t) {
         const std::string text = Slurp(t.source.root() + "/" + kManifestName);
         t.source.put(kSignatureName, MinisignSecretKey::Generate().Sign(text, "x").FileText());
       },
       "check", 1, wrongKey, ""},
      {"a descriptor that differs",
       [](Tool& t) { t.source.put("c.info", DescriptorBytes("", "9", "2009-06-01 08:00")); }, "check", 1,
       dropped, ""},
      {"a descriptor that differs, installing",
       [](Tool& t) { t.source.put("c.info", DescriptorBytes("", "9", "2009-06-01 08:00")); }, "install", 1,
       dropped, ""},
      {"a package that differs", [](Tool& t) { t.source.put("a.trn", Slurp(t.source.root() + "/b.trn")); },
       "install", 1, "",
       std::string("Wystąpił błąd podczas pobierania aktualizacji dla: a.trn (") +
           TrustFaultText(TrustFault::FileMismatch) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tool t;
    ThreeFiles(t);
    const MinisignSecretKey key = MinisignSecretKey::Generate();
    const ScopedEnv trusted{"MORVANE_UPD_PUBLIC_KEY", key.PublicKey().Base64()};
    const ScopedEnv cache{"XDG_CACHE_HOME", t.tmp / "cache"};
    SourceManifest manifest;
    manifest.serial = 1;
    for (const auto& e : fs::directory_iterator(t.source.root()))
      manifest.AddFile(e.path().filename().string(), e.path());
    t.source.put(kManifestName, manifest.Format());
    t.source.put(kSignatureName, key.Sign(manifest.Format(), "serial:1").FileText());
    c.change(t);
    const std::string before = Slurp(t.taron() + "a.dll");
    const Result r = t.run({c.command, "--json"});
    EXPECT_EQ(r.status, c.status) << r.err;
    const json doc = r.document();
    EXPECT_EQ(doc.contains("error") ? doc["error"].get<std::string>() : "", c.error);
    if (!c.fileError.empty()) {
      EXPECT_EQ(doc["files"][0]["error"], c.fileError);
      EXPECT_EQ(Slurp(t.taron() + "a.dll"), before);
    }
  }
}

}  // namespace
