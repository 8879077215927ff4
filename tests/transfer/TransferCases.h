#pragma once
// Cases that every platform's session must pass against a real nginx, over
// a fixture `Server` with url(), put(name, content), etag(name) and
// requests(count): the Linux tests start one nginx per case, the Windows
// ones share the nginx that runs beside Wine.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Errors.h"
#include "TempDir.h"
#include "TestPlatform.h"
#include "TransferSession.h"

namespace transfercases {

namespace fs = std::filesystem;
using namespace morvane;

inline std::string Bytes(std::size_t n, char seed = 'a') {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

struct Fetch {
  TempDir work;
  TransferSession session;
  int pumps = 0;
  std::int64_t lastMaximum = -1;
  std::vector<std::int64_t> positions;

  explicit Fetch(TransferOptions options = {}) : session(options) {}

  TransferResult get(const std::string& base, const std::string& name) {
    return session.GetFile(
        FileAddress(base, name), local(name),
        [this](std::int64_t pos, std::int64_t max) {
          positions.push_back(pos);
          lastMaximum = max;
        },
        [this] {
          ++pumps;
          return true;
        });
  }
  // The local file of `name` on the server, which may name a folder.
  fs::path local(const std::string& name) const { return fs::path(work.path()) / fs::path(name).filename(); }
  std::string content(const std::string& name) const { return Slurp(local(name)); }
  // What an earlier, broken transfer of `name` left beside it.
  void keepValidator(const std::string& name, const std::string& validator) const {
    std::ofstream(ValidatorPath(local(name)), std::ios::binary) << validator;
  }
  bool hasValidator(const std::string& name) const { return fs::exists(ValidatorPath(local(name))); }
};

enum class Validator { None, Current, Stale, Weak };

// One download from nginx, by the local file's state before it.
struct ResumeCase {
  const char* what;
  std::optional<std::string> before;  // local file before the call; none: missing
  Validator validator;                // kept beside the local file
  const char* remote;                 // file on the server, or nullptr for none
  int code;
  std::string after;     // local file after the call
  const char* range;     // Range header sent
  int status;            // status nginx answered
  std::int64_t maximum;  // progress maximum reported at the end
};

template <class Server>
void DownloadsAndResumes() {
  const std::string remote = Bytes(1000);
  const std::string longer = Bytes(1200, 'k');
  const ResumeCase cases[] = {
      {"new file", std::nullopt, Validator::None, "f.trn", 0, remote, "-", 200, 1000},
      {"resume from 300", remote.substr(0, 300), Validator::Current, "f.trn", 0, remote, "bytes=300-", 206,
       1000},
      {"already complete", remote, Validator::Current, "f.trn", 0, remote, "bytes=1000-", 416, 1000},
      {"local longer than the server's file: dropped", longer, Validator::Current, "f.trn", -2, "",
       "bytes=1200-", 416, 1000},
      {"404 on a new file: nothing saved", std::nullopt, Validator::None, nullptr, -1, "", "-", 404, 0},
      {"404 keeps a partial file", remote.substr(0, 300), Validator::Stale, nullptr, -1,
       remote.substr(0, 300), "bytes=300-", 404, 0},
      {"another version on the server: fetched anew", longer.substr(0, 300), Validator::Stale, "f.trn", 0,
       remote, "bytes=300-", 200, 1000},
      {"validator unknown: fetched anew", longer.substr(0, 300), Validator::None, "f.trn", 0, remote, "-",
       200, 1000},
      {"weak ETag is no validator", longer.substr(0, 300), Validator::Weak, "f.trn", 0, remote, "-", 200,
       1000},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Server nginx;
    if (c.remote) nginx.put(c.remote, remote);
    Fetch f;
    if (c.before) f.work.write("f.trn", *c.before);
    if (c.validator == Validator::Current) f.keepValidator("f.trn", nginx.etag("f.trn"));
    if (c.validator == Validator::Stale) f.keepValidator("f.trn", "\"1-1\"");
    if (c.validator == Validator::Weak) f.keepValidator("f.trn", "W/" + nginx.etag("f.trn"));
    const TransferResult r = f.get(nginx.url(), "f.trn");
    EXPECT_EQ(r.code, c.code) << r.error;
    EXPECT_EQ(f.hasValidator("f.trn"), c.code == -1 && c.before.has_value());
    EXPECT_EQ(fs::exists(f.local("f.trn")), c.code != -2);
    EXPECT_FALSE(r.noAnswer);
    EXPECT_EQ(f.content("f.trn"), c.after);
    EXPECT_EQ(r.maximum, c.maximum);
    EXPECT_EQ(r.position, 0);  // the bar goes back to 0 at the end
    EXPECT_GE(f.pumps, 1);
    const auto log = nginx.requests(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].request, "GET /f.trn HTTP/1.1");
    EXPECT_EQ(log[0].range, c.range);
    EXPECT_EQ(log[0].status, c.status);
    EXPECT_EQ(log[0].userAgent, "MORVANE");
    EXPECT_EQ(log[0].accept, "*/*");
  }
}

// `path` on `nginx` sends a whole file slowly after its first 64 KiB, so
// that the caller breaks the transfer off halfway; a range comes at full
// speed. A stopped request may be logged after the next one (when nginx sees
// its connection go): the resumes are told apart by their ranges.
template <class Server>
void ResumesOnlyTheFileItBegan(const Server& nginx, const std::string& path) {
  const std::int64_t kFast = 64 << 10;
  const std::string v1 = Bytes(160 << 10, 'a'), v2 = Bytes(160 << 10, 'q');
  const auto publish = [&](const std::string& content, int hoursAgo) {
    const fs::path file = nginx.put("p.trn", content);
    morvane::testplatform::SetModificationTime(file, std::time(nullptr) - hoursAgo * 3600);
  };
  Fetch f;
  const auto breakOff = [&] {
    const TransferResult r = f.session.GetFile(
        nginx.url() + path, f.local("p.trn"),
        [&](std::int64_t pos, std::int64_t) { f.positions.push_back(pos); },
        [&] { return f.positions.empty() || f.positions.back() < kFast; });
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.fault, TransferFault::Stopped);
    EXPECT_GE(fs::file_size(f.local("p.trn")), static_cast<std::uintmax_t>(kFast));
    EXPECT_LT(fs::file_size(f.local("p.trn")), v1.size());
    EXPECT_TRUE(f.hasValidator("p.trn"));
    f.positions.clear();
  };

  publish(v1, 2);
  breakOff();
  EXPECT_EQ(f.get(nginx.url(), path).code, 0);  // the same file: continued
  EXPECT_EQ(f.content("p.trn"), v1);
  EXPECT_FALSE(f.hasValidator("p.trn"));

  fs::remove(f.local("p.trn"));
  breakOff();
  publish(v2, 1);  // republished meanwhile, with the same length
  EXPECT_EQ(f.get(nginx.url(), path).code, 0);
  EXPECT_TRUE(f.content("p.trn") == v2);
  EXPECT_FALSE(f.hasValidator("p.trn"));

  std::vector<int> resumed;
  for (const auto& req : nginx.requests(4))
    if (req.range != "-") resumed.push_back(req.status);
  EXPECT_EQ(resumed, (std::vector<int>{206, 200}));
}

template <class Server>
void DownloadsAreCapped() {
  struct CapCase {
    const char* what;
    std::size_t size;
    bool partialBefore;  // 100 bytes and their validator
    int code;
  };
  const CapCase cases[] = {
      {"at the cap", 4096, false, 0},
      {"announced above the cap", 4097, false, -2},
      {"a big file under a descriptor name", 1 << 20, false, -2},
      {"a partial file that can never be completed", 1 << 20, true, -2},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.what);
    Server nginx;
    nginx.put("d.info", Bytes(c.size));
    Fetch f;
    const auto partial = [&] {
      if (!c.partialBefore) return;
      f.work.write("d.info", Bytes(100));
      f.keepValidator("d.info", nginx.etag("d.info"));
    };
    const std::vector<FileTarget> targets = {{nginx.url() + "d.info", f.local("d.info").string(), 4096}};
    partial();
    const TransferResult one =
        f.session.GetFile(targets[0].url, targets[0].local, {}, {}, targets[0].maxBytes);
    partial();
    const TransferResult batch = f.session.GetFiles(targets, {}).at(0);
    for (const TransferResult& r : {one, batch}) {
      EXPECT_EQ(r.code, c.code) << r.error;
      EXPECT_FALSE(r.noAnswer);
      EXPECT_EQ(r.fault, c.code ? TransferFault::BadLength : TransferFault::None);
    }
    EXPECT_EQ(fs::exists(f.local("d.info")), c.code == 0);
    EXPECT_FALSE(f.hasValidator("d.info"));
  }
}

// Forty small files, one missing, one that cannot be opened here, one partial
// (resumed), and one more from `closedBase`, where nothing listens.
template <class Server>
void FetchesManyFilesAtOnce(const std::string& closedBase) {
  Server nginx;
  std::vector<FileTarget> targets;
  Fetch f;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "file" + std::to_string(i) + ".info";
    if (i != 7) nginx.put(name, Bytes(768 + i, static_cast<char>('a' + i % 20)));
    targets.push_back({FileAddress(nginx.url(), name), f.local(name).string()});
  }
  f.work.write("file3.info", Bytes(768 + 3, 'd').substr(0, 100));
  f.keepValidator("file3.info", nginx.etag("file3.info"));
  fs::create_directory(f.local("file9.info"));
  targets.push_back({closedBase + "x.info", f.local("x.info").string()});

  std::vector<std::size_t> doneOrder;
  const auto results = f.session.GetFiles(
      targets,
      [&] {
        ++f.pumps;
        return true;
      },
      [&](std::size_t i, const TransferResult&) { doneOrder.push_back(i); });
  ASSERT_EQ(results.size(), targets.size());
  EXPECT_EQ(doneOrder.size(), targets.size());
  EXPECT_EQ(std::set<std::size_t>(doneOrder.begin(), doneOrder.end()).size(), targets.size());
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "file" + std::to_string(i) + ".info";
    if (i == 7) {
      EXPECT_EQ(results[i].code, -1);
      EXPECT_EQ(results[i].httpStatus, 404);
      EXPECT_EQ(f.content(name), "");
    } else if (i == 9) {
      EXPECT_TRUE(results[i].localFileError);
      EXPECT_THROW(std::rethrow_exception(results[i].localFileError), EInOutError);
    } else {
      EXPECT_EQ(results[i].code, 0) << results[i].error;
      EXPECT_EQ(f.content(name), Bytes(768 + i, static_cast<char>('a' + i % 20)));
    }
  }
  EXPECT_EQ(results.back().code, -1);
  EXPECT_TRUE(results.back().noAnswer);
  EXPECT_EQ(results.back().fault, TransferFault::NoAnswer);
  EXPECT_FALSE(results.back().error.empty());

  std::set<std::string> connections;
  for (const auto& req : nginx.requests(39)) {
    connections.insert(req.connection);
    if (req.request == "GET /file3.info HTTP/1.1") {
      EXPECT_EQ(req.range, "bytes=100-");
    }
  }
  EXPECT_GT(connections.size(), 1u);
  EXPECT_LE(connections.size(), 8u);
}

// A callback of the caller that throws ends the call with that exception;
// the transfers in flight end as a stop would end them, and the session
// serves the calls that follow. `slowServer` makes a fixture where
// `slowPath` sends a whole file slowly after its first 64 KiB, so that it is
// in flight when the callback throws, and a range at full speed.
template <class Server>
void ACallbackThatThrowsEndsTheCall(const std::function<std::unique_ptr<Server>()>& slowServer,
                                    const std::string& slowPath) {
  struct CallerFault : std::runtime_error {
    CallerFault() : std::runtime_error("caller") {}
  };
  enum class Thrower { Progress, Pump, Done };
  struct ThrowCase {
    const char* what;
    bool batch;  // GetFiles of many files, else GetFile of the slow one
    Thrower thrower;
    int at;  // the call of that callback that throws, counted from 1
  };
  const ThrowCase cases[] = {
      {"progress at the head", false, Thrower::Progress, 1},
      {"progress halfway", false, Thrower::Progress, 2},
      {"pump before the request", false, Thrower::Pump, 1},
      {"pump halfway", false, Thrower::Pump, 2},
      {"pump halfway through a batch", true, Thrower::Pump, 2},
      {"file done halfway through a batch", true, Thrower::Done, 5},
  };
  const std::string slow = Bytes(96 << 10, 's');
  for (const ThrowCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<Server> nginx = slowServer();
    nginx->put("slow.trn", slow);
    Fetch f;
    std::vector<FileTarget> small;
    for (int i = 0; i < 30; ++i) {
      const std::string name = "s" + std::to_string(i) + ".info";
      nginx->put(name, Bytes(768, static_cast<char>('a' + i % 20)));
      small.push_back({nginx->url() + name, f.local(name).string()});
    }
    int calls = 0;
    const auto maybeThrow = [&](Thrower t) {
      if (t == c.thrower && ++calls == c.at) throw CallerFault();
    };
    const auto progress = [&](std::int64_t, std::int64_t) { maybeThrow(Thrower::Progress); };
    const auto pump = [&] {
      maybeThrow(Thrower::Pump);
      return true;
    };
    const auto done = [&](std::size_t, const TransferResult&) { maybeThrow(Thrower::Done); };
    const std::string slowUrl = nginx->url() + slowPath;
    if (c.batch) {
      std::vector<FileTarget> targets{{slowUrl, f.local("slow.trn").string()}};
      targets.insert(targets.end(), small.begin(), small.end());
      EXPECT_THROW(f.session.GetFiles(targets, pump, done), CallerFault);
    } else {
      EXPECT_THROW(f.session.GetFile(slowUrl, f.local("slow.trn"), progress, pump), CallerFault);
    }
    EXPECT_EQ(calls, c.at);  // nothing of the caller's is called after it threw

    const TransferResult r = f.get(nginx->url(), slowPath);
    EXPECT_EQ(r.code, 0) << r.error;
    EXPECT_TRUE(f.content("slow.trn") == slow) << f.content("slow.trn").size() << " bytes";
    EXPECT_FALSE(f.hasValidator("slow.trn"));
    const auto batch = f.session.GetFiles(small, {});
    for (int i = 0; i < 30; ++i) {
      EXPECT_EQ(batch.at(i).code, 0) << batch.at(i).error;
      EXPECT_EQ(f.content("s" + std::to_string(i) + ".info"), Bytes(768, static_cast<char>('a' + i % 20)));
    }
  }
}

// The probe, the downloads and their error answers of one session keep one
// connection.
template <class Server>
void OneConnectionServesTheCalls() {
  Server nginx;
  nginx.put("a.info", Bytes(768));
  nginx.put("b.info", Bytes(768, 'b'));
  Fetch f;
  EXPECT_EQ(f.session.Probe(nginx.url(), {}).code, 0);  // the probe's answer is an error page
  EXPECT_EQ(f.get(nginx.url(), "a.info").code, 0);
  EXPECT_EQ(f.get(nginx.url(), "missing.info").code, -1);  // an error answer keeps the connection too
  EXPECT_EQ(f.get(nginx.url(), "b.info").code, 0);
  const auto log = nginx.requests(4);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_NE(log[0].status, 200);
  for (const auto& req : log) EXPECT_EQ(req.connection, log[0].connection) << req.request;
}

}  // namespace transfercases
