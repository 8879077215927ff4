// morvane-update against a real nginx: what check lists and its status,
// what install writes and dates, what undo gives back, the JSON document,
// and the refusals (a running TaRoN, a second run, a wrong command line).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CatalogueTestSupport.h"
#include "FaultServer.h"
#include "H2FaultSource.h"
#include "Minisign.h"
#include "NginxServer.h"
#include "PackageTestSupport.h"
#include "RunLock.h"
#include "RunSurroundings.h"
#include "SourceManifest.h"
#include "SourceTrust.h"
#include "TempDir.h"
#include "UndoTestSupport.h"
#include "UpdateTexts.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using morvane::test::Collection;
using morvane::test::DescriptorBytes;
using morvane::test::Package;
using morvane::test::ToBytes;
using nlohmann::json;

struct Result {
  int status = -1;
  std::string out, err;
  json document() const { return json::parse(out); }
};

// One run's surroundings: its own settings, working folder and Wine prefix,
// the source on nginx, and no display (TaRoN is looked for among the
// processes).
struct Tool : RunSurroundings {
  explicit Tool(const std::string& sourceConfig = "") : RunSurroundings(sourceConfig) {}
  ScopedEnv display{"DISPLAY", ":9999"};
  morvane::test::ScopedTimeZone zone{"Europe/Warsaw"};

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

  // Starts the tool; finish() waits for it. Runs at the same time need
  // tags of their own for their output.
  // A program the tool runs under, with its arguments (none: run alone).
  std::vector<std::string> under;

  pid_t start(const std::vector<std::string>& args, const std::string& tag = "") const {
    const std::string out = tmp / ("stdout" + tag), err = tmp / ("stderr" + tag);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = under;
    all.push_back(MORVANE_UPDATE_EXE);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  Result finish(pid_t pid, const std::string& tag = "") const {
    Result r;
    if (pid > 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    r.out = Slurp(tmp / ("stdout" + tag));
    r.err = Slurp(tmp / ("stderr" + tag));
    return r;
  }
  Result run(const std::vector<std::string>& args) const { return finish(start(args)); }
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

// What an installation makes durable, and in which order, read from a trace
// of its system calls: each file is flushed before its rename; each rename
// comes after the flush of the journal that holds its file's record and of
// the backup folder that holds its kept file; each row is reported after
// the flush of TaRoN's folder that holds its rename. And the flushes come a
// group at a time: the files' own, and a few for all of them.
TEST(MorvaneUpdate, EveryRecordIsOnTheDiskBeforeItsRenameAndEveryRenameBeforeItsRow) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace cannot trace here";
  Tool t;
  const std::time_t old = morvane::test::LocalInstant(2004, 1, 1, 10, 0, 0);
  t.install("TaRoN.exe", "MZ", old);
  constexpr int kFiles = 12;
  std::string index;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "file" + std::to_string(10 + i) + ".dll";
    names.push_back(name);
    index += name + "\r\n";
    // Half replace a file, half add one.
    if (i % 2 == 0) t.install(name, "old " + name, old);
    t.offer(name, "", "2005-03-01 14:25", "new " + name);
  }
  t.source.put("MorvaneUpd.info", index);
  const std::string trace = t.tmp / "trace";
  // The leak check cannot run under a tracer; the rest of a sanitized build can.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0";
  t.under = {"env", asanOptions, "strace", "-f",
             "-ff", "-y",        "-s",     "4096",
             "-o",  trace,       "-e",     "trace=write,fsync,fdatasync,rename,renameat,renameat2,linkat"};
  const Result r = t.run({"install"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& name : names) EXPECT_EQ(Slurp(t.taron() + name), "new " + name);

  // The calls of the thread that renames, in order.
  std::vector<std::string> calls;
  for (const auto& e : fs::directory_iterator(t.tmp.path()))
    if (e.path().filename().string().rfind("trace.", 0) == 0) {
      std::vector<std::string> lines;
      std::istringstream in(Slurp(e.path()));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      for (const std::string& line : lines)
        if (line.rfind("rename", 0) == 0) {
          calls = lines;
          break;
        }
    }
  ASSERT_FALSE(calls.empty()) << "no rename traced";
  const auto has = [](const std::string& line, std::initializer_list<const char*> parts) {
    for (const char* part : parts)
      if (line.find(part) == std::string::npos) return false;
    return true;
  };
  const auto ok = [](const std::string& line) {
    return line.size() > 4 && line.substr(line.size() - 4) == " = 0";
  };
  const auto journalFlush = [&](const std::string& l) {
    return l.rfind("fdatasync(", 0) == 0 && has(l, {"/journal>"});
  };
  const auto backupFlush = [&](const std::string& l) {
    return l.rfind("fsync(", 0) == 0 && has(l, {"/undo/"}) && !has(l, {"/journal>"});
  };
  const auto folderFlush = [&](const std::string& l) {
    return l.rfind("fsync(", 0) == 0 && has(l, {"/TaRoN>)"});
  };
  const auto firstAfter = [&](std::size_t from, std::size_t to,
                              const std::function<bool(const std::string&)>& is) {
    for (std::size_t i = from; i < to; ++i)
      if (is(calls[i]) && ok(calls[i])) return true;
    return false;
  };
  // The installation's own: the settings the start pass stores are not.
  int flushes = 0, fileFlushes = 0;
  for (const std::string& l : calls)
    if ((l.rfind("fsync(", 0) == 0 || l.rfind("fdatasync(", 0) == 0) && ok(l) && has(l, {"/Morvane/TaRoN"}))
      ++fileFlushes;
    else if ((l.rfind("fsync(", 0) == 0 || l.rfind("fdatasync(", 0) == 0) && ok(l) && has(l, {"/undo"}))
      ++flushes;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string quoted = "\"" + name + "\"";
    std::size_t rename = calls.size(), record = calls.size(), link = calls.size(), report = calls.size();
    std::string temp;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string& l = calls[i];
      if (l.rfind("rename", 0) == 0 && has(l, {quoted.c_str(), "/TaRoN>"}) && ok(l) &&
          rename == calls.size()) {
        rename = i;
        const auto at = l.find("\".morvane-upd-");
        ASSERT_NE(at, std::string::npos) << l;
        temp = l.substr(at + 1, l.find('"', at + 1) - at - 1);
      } else if (l.rfind("write(", 0) == 0 && has(l, {"/journal>", (" " + name + " ").c_str()}) &&
                 rename == calls.size()) {
        record = i;
      } else if (l.rfind("linkat(", 0) == 0 && has(l, {quoted.c_str()}) && ok(l)) {
        link = i;
      } else if (l.rfind("write(2", 0) == 0 && has(l, {(name + " - zaktualizowano").c_str()})) {
        report = i;
      }
    }
    ASSERT_LT(rename, calls.size()) << "no rename";
    ASSERT_LT(record, rename) << "no record before the rename";
    ASSERT_LT(report, calls.size()) << "not reported";
    EXPECT_TRUE(firstAfter(0, rename, [&](const std::string& l) {
      return l.rfind("fsync(", 0) == 0 && has(l, {(temp + ">").c_str()});
    })) << "the file is not flushed before its rename";
    EXPECT_TRUE(firstAfter(record, rename, journalFlush)) << "the record is not flushed before the rename";
    if (link < calls.size()) {
      EXPECT_LT(link, rename);
      EXPECT_TRUE(firstAfter(link, rename, backupFlush)) << "the kept file is not flushed before the rename";
    }
    EXPECT_TRUE(firstAfter(rename, report, folderFlush))
        << "the row is reported before its rename is flushed";
  }
  // Each file once, and TaRoN's folder once for the group.
  EXPECT_EQ(fileFlushes, kFiles + 1);
  // The backup: the state folder as it is begun and as it takes the
  // previous one's place, the journal and the backup folder for the group,
  // and the journal's last mark.
  EXPECT_LE(flushes, 5) << "flushes a file rather than a group";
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

// A file whose descriptor does not come or does not read cannot be judged:
// its row shows nothing, and check and install say why and end with 1.
TEST(MorvaneUpdate, AFileThatCannotBeJudgedIsAFailure) {
  using namespace morvane::texts;
  // Faults no real server shows, behind nginx: a body shorter than its
  // length, and nothing at all.
  FaultServer shortBody([](const FaultServer::Connection& c, const std::string&, int) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 768\r\n\r\n" + std::string(100, 'x'));
  });
  FaultServer stall([](const FaultServer::Connection& c, const std::string&, int) { c.stall(); });
  Tool t(
      "location = /c.info { return 444; }\n"
      "location = /d.info { proxy_pass " +
      shortBody.url() +
      "; }\n"
      "location = /e.info { proxy_pass " +
      stall.url() +
      "; proxy_read_timeout 120s; }\n"
      "location = /f.info { limit_rate 8; }\n");
  ThreeFiles(t);
  const std::time_t recent = morvane::test::LocalInstant(2006, 1, 1, 10, 0, 0);
  struct Case {
    const char* entry;
    std::function<void()> arrange;
    const char* reason;  // nullptr: judged
  };
  const Case cases[] = {
      {"a.dll", {}, nullptr},
      {"b.dll", [&] { fs::remove(t.source.root() + "/b.info"); }, kUnjudgedNotFound},
      {"c.dll", {}, kUnjudgedConnectionLost},
      {"d.dll", {}, kUnjudgedSizeWrong},
      {"e.dll", {}, kUnjudgedTooSlow},
      {"f.dll", {}, kUnjudgedTooSlow},
      {"g.dll", [&] { t.source.put("g.info", "<html>Przerwa techniczna</html>"); }, kUnjudgedUnreadable},
  };
  std::string index;
  for (const Case& c : cases) {
    index += std::string(c.entry) + "\r\n";
    if (std::string(c.entry) > "c") {
      t.offer(c.entry, "", "2005-03-01 14:25", "new");
      t.install(c.entry, "old", recent);
    }
    if (c.arrange) c.arrange();
  }
  t.source.put("MorvaneUpd.info", index);

  const Result r = t.run({"check", "--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  const json doc = r.document();
  EXPECT_EQ(doc["error"], kSomeUnjudged);
  const json files = doc.at("files");
  ASSERT_EQ(files.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(files[i]["name"], c.entry);
    if (!c.reason) {
      EXPECT_TRUE(files[i]["error"].is_null());
      continue;
    }
    EXPECT_EQ(files[i]["error"], c.reason);
    EXPECT_TRUE(files[i]["server_date"].is_null()) << "the row keeps its placeholder";
    EXPECT_NE(r.err.find(std::string(c.entry) + ": " + c.reason), std::string::npos) << r.err;
  }
  EXPECT_EQ(r.err.find(kNoConnection), std::string::npos) << "the source did answer";
}

// Install does what it can, then says what it could not judge.
TEST(MorvaneUpdate, InstallOfAListWithAnUnjudgedFileInstallsTheRestAndFails) {
  Tool t;
  ThreeFiles(t);
  fs::remove(t.source.root() + "/b.info");
  const Result check = t.run({"check"});
  EXPECT_EQ(check.status, 1) << check.err;
  EXPECT_NE(check.err.find(std::string("b.dll: ") + morvane::texts::kUnjudgedNotFound), std::string::npos)
      << check.err;

  const Result r = t.run({"install", "--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  const json files = r.document().at("files");
  EXPECT_EQ(files[0]["installed"], true);
  EXPECT_EQ(files[1]["installed"], false);
  EXPECT_EQ(files[1]["error"], morvane::texts::kUnjudgedNotFound);
  EXPECT_EQ(files[2]["installed"], true);
  EXPECT_EQ(Slurp(t.taron() + "a.dll"), "a, new");
  EXPECT_EQ(Slurp(t.taron() + "c.dll"), "c, new");

  // Named files: only they count.
  const Result named = t.run({"install", "a.dll"});
  EXPECT_EQ(named.status, 0) << named.err;

  // Named although it could not be judged: installed, and still said by its
  // name why it could not be judged.
  const Result unjudged = t.run({"install", "b.dll"});
  EXPECT_EQ(unjudged.status, 1) << unjudged.err;
  EXPECT_EQ(Slurp(t.taron() + "b.dll"), "b, new");
  EXPECT_NE(unjudged.err.find(std::string("b.dll: ") + morvane::texts::kUnjudgedNotFound), std::string::npos)
      << unjudged.err;
  EXPECT_EQ(unjudged.err.find("zaktualizowano: "), std::string::npos) << unjudged.err;
}

// Over HTTP/2 one stream's failure loses no other file: what its connection
// took with it is asked for again, and exactly the bad file is reported.
TEST(MorvaneUpdate, OneBadStreamOfHttp2LosesNoOtherFile) {
  constexpr int kFiles = 1000;
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    int bad;  // the file reported; -1: none
  };
  const Case cases[] = {
      {"malformed answer", {"--malformed", "f300.info"}, 300},
      {"answer that ends its connection", {"--oversized", "f400.info"}, 400},
      {"reset stream", {"--reset", "f700.info"}, 700},
      {"GOAWAY after 500 streams", {"--goaway-after", "500"}, -1},
  };
  Tool t;
  const std::time_t recent = morvane::test::LocalInstant(2006, 1, 1, 10, 0, 0);
  t.install("TaRoN.exe", "MZ", recent);
  const std::string root = t.tmp / "h2";
  std::string index;
  for (int i = 0; i < kFiles; ++i) {
    const std::string stem = "f" + std::to_string(i);
    index += stem + ".dll\r\n";
    t.tmp.write("h2/" + stem + ".info", DescriptorBytes("", "", "2005-03-01 14:25"));
  }
  t.tmp.write("h2/MorvaneUpd.info", index);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H2FaultSource h2(root, c.faults);
    const ScopedEnv source{"MORVANE_UPD_SOURCE", h2.url()};
    const ScopedEnv ca{"MORVANE_UPD_CAFILE", h2.caFile()};
    const Result r = t.run({"check", "--json"});
    EXPECT_EQ(r.status, c.bad < 0 ? 100 : 1) << r.err;
    const json files = r.document().at("files");
    ASSERT_EQ(files.size(), static_cast<std::size_t>(kFiles));
    int judged = 0, clean = 0;
    for (int i = 0; i < kFiles; ++i) {
      if (i == c.bad) {
        EXPECT_EQ(files[i]["error"], morvane::texts::kUnjudgedConnectionLost);
        EXPECT_TRUE(files[i]["server_date"].is_null());
      } else {
        judged += files[i]["server_date"] == "2005-03-01T14:25:00";
        clean += files[i].contains("error") && files[i]["error"].is_null();
      }
    }
    EXPECT_EQ(judged, kFiles - (c.bad < 0 ? 0 : 1));
    EXPECT_EQ(clean, judged);
  }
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
      {"no command", {}, 2, "użycie:"},
      {"unknown command", {"update"}, 2, "nieznane polecenie"},
      {"unknown option", {"check", "--yes"}, 2, "nieznana opcja"},
      {"check takes one folder", {"check", "a", "b"}, 2, "użycie:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = t.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_NE(t.run({"--help"}).out.find("użycie: morvane-update check"), std::string::npos);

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

// A process named as TaRoN is, as Wine shows it, for the life of the object.
class FakeTaron {
 public:
  explicit FakeTaron(const TempDir& tmp) {
    const std::string program = tmp / "TaRoN.exe";
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    const char* argv[] = {program.c_str(), "30", nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
  }
  ~FakeTaron() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  FakeTaron(const FakeTaron&) = delete;
  FakeTaron& operator=(const FakeTaron&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Nothing is installed while TaRoN runs.
TEST(MorvaneUpdate, NothingIsInstalledWhileTaronRuns) {
  Tool t;
  ThreeFiles(t);
  {
    FakeTaron taron(t.tmp);
    ASSERT_TRUE(taron.running());
    for (const char* command : {"check", "install"}) {
      SCOPED_TRACE(command);
      const Result r = t.run({command});
      EXPECT_EQ(r.status, 3);
      EXPECT_NE(r.err.find("Przed pobraniem aktualizacji należy zamknąć program TaRoN"), std::string::npos);
    }
  }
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
    // The descriptor left out is c.dll's, and its row says so.
    if (c.error == dropped) {
      EXPECT_EQ(doc["files"][2]["error"], morvane::texts::kUnjudgedRefused);
    }
    if (!c.fileError.empty()) {
      EXPECT_EQ(doc["files"][0]["error"], c.fileError);
      EXPECT_EQ(Slurp(t.taron() + "a.dll"), before);
    }
  }
}

// --- Undo ---------------------------------------------------------------------------

using morvane::test::Snap;
using morvane::test::TFileState;
using Snapshot = std::map<std::string, TFileState>;

// Every file of `dir`: bytes, bits and modification time.
Snapshot SnapDir(const std::string& dir) {
  Snapshot files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename()] = *Snap(e.path());
  return files;
}

void PutOld(const std::string& path, const std::string& bytes, unsigned mode, std::int64_t seconds,
            long nanoseconds) {
  fs::create_directories(fs::path(path).parent_path());
  morvane::test::PutFile(path, {bytes, mode, seconds, nanoseconds});
}

// a.dll is replaced, c.dll added, and s.dll only dated: its package brings
// t.dll, a new file, instead. The installed files have odd bits and
// nanoseconds, which the installation's dates lack.
void UndoFiles(Tool& t) {
  const std::time_t old = morvane::test::LocalInstant(2004, 1, 1, 10, 0, 0);
  PutOld(t.taron() + "TaRoN.exe", "MZ", 0755, old, 0);
  PutOld(t.taron() + "a.dll", "a, old", 0640, old, 123456789);
  PutOld(t.taron() + "s.dll", "s, old", 0755, old + 7, 5);
  t.source.put("MorvaneUpd.info", "a.dll\r\nc.dll\r\ns.dll\r\n");
  t.offer("a.dll", "", "2005-03-01 14:25", "a, new");
  t.offer("c.dll", "", "2005-06-01 08:00", "c, new");
  t.offer("s.dll", "", "2005-07-01 12:00", "unused");
  const morvane::test::Bytes package = Package(' ', ' ', Collection({{"t.dll", ToBytes("t, new")}}));
  t.source.put("s.trn", std::string(package.begin(), package.end()));
}

// The backup lives with the test (links) or on another file system (copies).
struct StatePlace {
  const char* name;
  bool otherFileSystem;
};
void PrintTo(const StatePlace& place, std::ostream* out) {
  *out << place.name;
}

class MorvaneUpdateUndo : public ::testing::TestWithParam<StatePlace> {
 protected:
  void SetUp() override {
    UndoFiles(t_);
    if (!GetParam().otherFileSystem) return;
    other_ = std::make_unique<morvane::test::TOtherFileSystem>(t_.tmp.path());
    if (other_->Path().empty()) GTEST_SKIP() << "no second file system";
    state_ = std::make_unique<ScopedEnv>("XDG_STATE_HOME", other_->Path());
  }
  // The kept files of the one backup, beside the installed files.
  std::vector<fs::path> KeptFiles() const {
    std::vector<fs::path> kept;
    for (const auto& backup :
         fs::directory_iterator(std::string(std::getenv("XDG_STATE_HOME")) + "/MorvaneUpd2/undo"))
      for (const auto& e : fs::directory_iterator(backup))
        if (e.path().filename() != "journal") kept.push_back(e.path());
    return kept;
  }

  Tool t_;
  std::unique_ptr<morvane::test::TOtherFileSystem> other_;
  std::unique_ptr<ScopedEnv> state_;
};

// Install, undo, undo once more, install again.
TEST_P(MorvaneUpdateUndo, GivesBackTheFilesFromBeforeTheInstallation) {
  const Snapshot before = SnapDir(t_.taron());
  const Result installed = t_.run({"install"});
  ASSERT_EQ(installed.status, 0) << installed.err;
  const Snapshot after = SnapDir(t_.taron());
  ASSERT_EQ(Slurp(t_.taron() + "t.dll"), "t, new");
  EXPECT_EQ(after.at("s.dll").bytes, "s, old");
  EXPECT_EQ(after.at("s.dll").seconds, morvane::test::LocalInstant(2005, 7, 1, 12, 0, 0));

  // The replaced a.dll is kept by a hard link where the backup shares the
  // file system, by a copy elsewhere, and is the kept file's only link once
  // replaced. s.dll, only dated, keeps its old time alone: no link to it.
  struct stat dated {
  }, kept{};
  ASSERT_EQ(::stat((t_.taron() + "s.dll").c_str(), &dated), 0);
  EXPECT_EQ(dated.st_nlink, 1u);
  const std::vector<fs::path> keptFiles = KeptFiles();
  ASSERT_EQ(keptFiles.size(), 1u) << "a.dll";
  ASSERT_EQ(::stat(keptFiles[0].c_str(), &kept), 0);
  EXPECT_EQ(kept.st_dev != dated.st_dev, GetParam().otherFileSystem);
  EXPECT_EQ(kept.st_nlink, 1u);

  const Result undone = t_.run({"undo", "--json", t_.taron()});
  ASSERT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(undone.document()["restored"], 2);
  EXPECT_EQ(undone.document()["removed"], 2);
  EXPECT_EQ(undone.document()["changed"], json::array());
  EXPECT_FALSE(undone.document().contains("error"));
  EXPECT_EQ(SnapDir(t_.taron()), before);

  const Result again = t_.run({"undo"});
  EXPECT_EQ(again.status, 4);
  EXPECT_NE(again.err.find("Nie ma aktualizacji do cofnięcia."), std::string::npos) << again.err;
  EXPECT_EQ(SnapDir(t_.taron()), before);

  const Result reinstalled = t_.run({"install"});
  ASSERT_EQ(reinstalled.status, 0) << reinstalled.err;
  Snapshot now = SnapDir(t_.taron()), expected = after;
  // t.dll is not dated: it bears the time of its writing.
  now.at("t.dll").seconds = expected.at("t.dll").seconds = 0;
  now.at("t.dll").nanoseconds = expected.at("t.dll").nanoseconds = 0;
  EXPECT_EQ(now, expected);
}

// Files changed after the installation (a.dll rewritten, t.dll, which it
// added, edited, s.dll, which it dated, touched) are left as they are and
// named, the rest is undone, and the status says that not all was.
TEST_P(MorvaneUpdateUndo, LeavesFilesChangedSinceTheInstallationAndNamesThem) {
  const Snapshot before = SnapDir(t_.taron());
  ASSERT_EQ(t_.run({"install"}).status, 0);
  PutOld(t_.taron() + "a.dll", "a, mine", 0640, 1800000000, 0);
  PutOld(t_.taron() + "t.dll", "t, mine", 0644, 1800000000, 0);
  const Snapshot edited = SnapDir(t_.taron());

  const Result undone = t_.run({"undo", "--json"});
  EXPECT_EQ(undone.status, 1) << undone.err;
  EXPECT_EQ(undone.document()["changed"], json({"a.dll", "t.dll"}));
  EXPECT_EQ(undone.document()["restored"], 1) << "s.dll gets its time back";
  EXPECT_EQ(undone.document()["removed"], 1) << "c.dll";
  Snapshot expected = before;
  expected["a.dll"] = edited.at("a.dll");
  expected["t.dll"] = edited.at("t.dll");
  EXPECT_EQ(SnapDir(t_.taron()), expected);

  // The backup keeps a.dll's old bytes; every undo names it again.
  const Result again = t_.run({"undo"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("Tych plików zmienionych po aktualizacji nie przywrócono:\n  a.dll\n"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(again.err.find("t.dll"), std::string::npos) << again.err;
  EXPECT_EQ(SnapDir(t_.taron()), expected);
}

INSTANTIATE_TEST_SUITE_P(Places, MorvaneUpdateUndo,
                         ::testing::Values(StatePlace{"links", false}, StatePlace{"copies", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MorvaneUpdate, UndoRefusals) {
  Tool t;
  UndoFiles(t);
  const Snapshot before = SnapDir(t.taron());
  struct Case {
    const char* name;
    bool install;                   // an installation to undo first
    std::function<void()> arrange;  // and what else the case needs
    std::vector<std::string> args;
    int status;
    const char* message;  // on stderr
  };
  std::unique_ptr<FakeTaron> taron;
  std::optional<morvane::TRunLock> window;
  std::optional<ScopedEnv> elsewhere;
  const Case cases[] = {
      {"nothing installed", false, {}, {"undo", "--json"}, 4, "Nie ma aktualizacji do cofnięcia."},
      {"two folders", false, {}, {"undo", t.taron(), t.taron()}, 2, "użycie:"},
      {"TaRoN runs",
       true,
       [&] { taron = std::make_unique<FakeTaron>(t.tmp); },
       {"undo", "--json"},
       3,
       "Przed pobraniem aktualizacji należy zamknąć program TaRoN!"},
      {"another run",
       false,
       [&] {
         taron.reset();
         window.emplace();
         window->Take(t.tmp / "work");
       },
       {"undo"},
       1,
       "Program MorvaneUpd2 jest już uruchomiony."},
      {"no TaRoN there",
       false,
       [&] { elsewhere.emplace("WINEPREFIX", t.tmp / "elsewhere"); },
       {"undo", t.tmp / "nowhere"},
       1,
       "Nie znaleziono programu TaRoN"},
      {"a kept file linked elsewhere",
       false,
       [&] {
         for (const auto& backup : fs::directory_iterator(t.tmp / "state/MorvaneUpd2/undo"))
           fs::create_hard_link(backup.path() / "k0", t.tmp / "k0 elsewhere");
       },
       {"undo"},
       1,
       "/k0\" jest połączony z innym plikiem; niczego nie cofnięto."},
      {"a kept file lost",
       false,
       [&] {
         for (const auto& backup : fs::directory_iterator(t.tmp / "state/MorvaneUpd2/undo"))
           fs::remove(backup.path() / "k0");
       },
       {"undo", "--json"},
       1,
       "Nie udało się cofnąć aktualizacji: Kopia zapasowa \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.install) {
      ASSERT_EQ(t.run({"install"}).status, 0);
    }
    const Snapshot present = SnapDir(t.taron());
    if (c.arrange) c.arrange();
    const Result r = t.run(c.args);
    window.reset();
    elsewhere.reset();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.args.size() > 1 && c.args[1] == "--json") {
      EXPECT_EQ(r.document()["error"].get<std::string>().rfind(c.message, 0), 0u) << r.out;
    }
    EXPECT_EQ(SnapDir(t.taron()), present) << "nothing put back";
  }
  // The damaged backup stays, and is not half applied.
  EXPECT_EQ(t.run({"undo"}).status, 1);
  EXPECT_NE(SnapDir(t.taron()), before);
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Two runs with working folders of their own aim at one TaRoN folder: while
// one installs there (its package comes slowly), the other neither installs
// nor undoes, and the backup left to undo is the first one's, whole.
TEST(MorvaneUpdate, TwoRunsNeverChangeOneTaronFolderAtOnce) {
  Tool t(R"(set $rate 0; if ($uri = "/a.trn") { set $rate 384k; } limit_rate $rate;)");
  UndoFiles(t);
  t.offer("a.dll", "", "2005-03-01 14:25", RandomBytes(2 << 20, 7));
  ASSERT_EQ(t.run({"install", "c.dll"}).status, 0);  // an installation to undo

  const pid_t first = t.start({"install", "a.dll"}, "first");
  ASSERT_GT(first, 0);
  // Its package is on its way (written in pieces of 512 KiB).
  const fs::path package = t.tmp / "work/a.trn";
  for (int i = 0; i < 500 && !(fs::exists(package) && fs::file_size(package) > 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(fs::file_size(package), 0u);

  const char* busy =
      "Inna kopia programu MorvaneUpd2 aktualizuje właśnie ten katalog programu TaRoN. Spróbuj ponownie, gdy "
      "skończy.";
  {
    fs::create_directories(t.tmp / "work2");
    ScopedEnv work("MORVANE_UPD_WORKDIR", t.tmp / "work2");
    const Result install = t.run({"install", "s.dll", "--json"});
    EXPECT_EQ(install.status, 1) << install.err;
    EXPECT_NE(install.err.find(busy), std::string::npos) << install.err;
    EXPECT_EQ(install.document()["files"][2]["error"], busy) << install.out;
    const Result undo = t.run({"undo"});
    EXPECT_EQ(undo.status, 1) << undo.err;
    EXPECT_NE(undo.err.find(std::string("Nie udało się cofnąć aktualizacji: ") + busy), std::string::npos)
        << undo.err;
  }
  const Result installed = t.finish(first, "first");
  EXPECT_EQ(installed.status, 0) << installed.err;
  for (const auto& r : t.source.requests()) EXPECT_NE(r.request, "GET /s.trn HTTP/1.1");
  EXPECT_FALSE(fs::exists(t.taron() + "t.dll"));
  EXPECT_TRUE(fs::exists(t.taron() + "c.dll")) << "the earlier installation was not undone";

  // The first run's backup is whole: undo gives a.dll back.
  const Result undo = t.run({"undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_TRUE(Slurp(t.taron() + "a.dll") == "a, old");
}

// Undo killed at moments spread over the length of an uninterrupted one:
// every file is then either as the installation left it or as it was
// before, and the next undo finishes the job.
TEST(MorvaneUpdate, UndoKilledAtAnyMomentLeavesEveryFileOldOrNew) {
  constexpr int kKept = 80, kAdded = 16, kMoments = 12;
  Tool t;
  const std::time_t old = morvane::test::LocalInstant(2004, 1, 1, 10, 0, 0);
  PutOld(t.taron() + "TaRoN.exe", "MZ", 0755, old, 0);
  std::string index;
  for (int i = 0; i < kKept + kAdded; ++i) {
    const std::string name = (i < kKept ? "f" : "n") + std::to_string(i) + ".dll";
    if (i < kKept) PutOld(t.taron() + name, RandomBytes(32 << 10, i), i % 2 ? 0755 : 0640, old, 1000 * i);
    t.offer(name, "", "2005-03-01 14:25", RandomBytes(24 << 10, 1000 + i));
    index += name + "\r\n";
  }
  t.source.put("MorvaneUpd.info", index);
  const Snapshot before = SnapDir(t.taron());

  ASSERT_EQ(t.run({"install"}).status, 0);
  const Snapshot after = SnapDir(t.taron());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(t.run({"undo"}).status, 0);
  const auto length = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(SnapDir(t.taron()), before);

  int interrupted = 0, midway = 0;
  for (int k = 0; k < kMoments; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(t.run({"install"}).status, 0);
    ASSERT_EQ(SnapDir(t.taron()), after);
    const pid_t pid = t.start({"undo"});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(length * k / kMoments);
    ::kill(pid, SIGKILL);
    t.finish(pid);

    Snapshot now = SnapDir(t.taron());
    std::erase_if(now, [](const auto& file) { return file.first.rfind(".morvane-upd-", 0) == 0; });
    int putBack = 0;
    for (const auto& [name, state] : after) {
      const auto was = before.find(name);
      const auto is = now.find(name);
      if (is == now.end()) {
        EXPECT_EQ(was, before.end()) << name << " gone";
      } else {
        const bool isOld = was != before.end() && is->second == was->second;
        EXPECT_TRUE(isOld || is->second == state) << name;
        putBack += isOld;
      }
    }
    // Killed in the middle: some files old, some new.
    midway += putBack > 0 && putBack < kKept;

    const Result again = t.run({"undo"});
    // 4: the kill came after the end.
    EXPECT_TRUE(again.status == 0 || again.status == 4) << again.err;
    interrupted += again.status == 0;
    EXPECT_EQ(SnapDir(t.taron()), before);
  }
  EXPECT_GT(interrupted, 0) << "no kill landed before the end";
  RecordProperty("interrupted", interrupted);
  RecordProperty("midway", midway);
}

// A folder named on the command line is the folder used: without TaRoN in
// it nothing is touched, not even the folder where TaRoN is.
TEST(MorvaneUpdate, AFolderGivenIsTheFolderUsed) {
  Tool t;
  ThreeFiles(t);
  ASSERT_EQ(t.run({"install", "c.dll"}).status, 0) << "an installation to undo";
  const std::string other = t.tmp.write("other/a.dll", "a, other");
  const std::string given = fs::path(other).parent_path().string();
  const Snapshot before = SnapDir(t.taron()), beforeOther = SnapDir(given);
  const std::size_t asked = t.source.requests().size();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"install", {"install", "--json", given}, morvane::texts::kTaronNotInFolder + given},
      {"install of a file", {"install", given, "a.dll"}, morvane::texts::kTaronNotInFolder + given},
      {"undo", {"undo", "--json", given}, morvane::texts::kTaronNotInFolder + given},
      {"check", {"check", given}, morvane::texts::kTaronNotInFolder + given},
      {"a Windows path",
       {"install", "C:\\Gry\\Brak"},
       std::string(morvane::texts::kTaronNotInFolder) + "C:\\Gry\\Brak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = t.run(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.args[1] == "--json") {
      EXPECT_EQ(r.document()["error"], c.message);
    }
    EXPECT_EQ(SnapDir(t.taron()), before);
    EXPECT_EQ(SnapDir(given), beforeOther);
  }
  EXPECT_EQ(t.source.requests().size(), asked) << "nothing asked of the source";

  // With no folder named and TaRoN nowhere, check stars nothing.
  const ScopedEnv elsewhere{"WINEPREFIX", t.tmp / "elsewhere"};
  const ScopedEnv settings{"MORVANE_UPD_SETTINGS", t.tmp / "conf/none.conf"};
  const Result r = t.run({"check"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find(morvane::texts::kTaronNowhere), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find('*'), std::string::npos) << r.out;
}

// The JSON documents are UTF-8 whatever the names: index entries are
// Windows-1250 and come out as their letters, a path's bytes that are not
// UTF-8 as U+FFFD, and control characters (C0, DEL, C1) escaped.
TEST(MorvaneUpdate, JsonIsUtf8WhateverTheNames) {
  Tool t;
  const std::string dir = t.tmp / "Gry\xe9\x7f/";
  const std::time_t old = morvane::test::LocalInstant(2004, 1, 1, 10, 0, 0);
  morvane::test::SetModificationTime(t.tmp.write("Gry\xe9\x7f/TaRoN.exe", "MZ"), old);
  morvane::test::SetModificationTime(t.tmp.write("Gry\xe9\x7f/a.dll", "a, old"), old);
  t.source.put("MorvaneUpd.info", "a.dll\r\n\xb9\x81\x01.dll\r\n");
  t.offer("a.dll", "", "2005-03-01 14:25", "a, new");

  const auto controlFree = [](const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
      if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
    }
    return true;
  };
  const Result installed = t.run({"install", "--json", dir});
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_TRUE(controlFree(installed.out)) << installed.out;
  const json files = installed.document().at("files");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["installed"], true);
  EXPECT_EQ(files[1]["name"], "\xc4\x85\xc2\x81\x01.dll") << "ą, U+0081, U+0001";
  EXPECT_NE(installed.out.find("\\u0081\\u0001.dll"), std::string::npos) << installed.out;

  const Result undone = t.run({"undo", "--json", dir});
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_TRUE(controlFree(undone.out)) << undone.out;
  EXPECT_EQ(undone.document()["directory"], t.tmp / "Gry\xef\xbf\xbd\x7f/");
  EXPECT_EQ(Slurp(dir + "a.dll"), "a, old");
}

}  // namespace
