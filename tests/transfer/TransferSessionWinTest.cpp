// Downloads over WinINet, under Wine, against a real nginx beside it (see
// with_nginx.py): the same rules as the libcurl session's.
#include <windows.h>
// after windows.h
#include <wincrypt.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Errors.h"
#include "RunningNginx.h"
#include "TempDir.h"
#include "TransferSession.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

std::string Bytes(std::size_t n, char seed = 'a') {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

// WinINet verifies the server against the system's trusted roots: the
// test's certificate goes there before any HTTPS request, since the chain
// engine keeps the roots it read first.
class TrustTestCertificate : public ::testing::Environment {
  void SetUp() override {
    const std::string der = Slurp(RunningNginx::CertificateFile());
    ASSERT_FALSE(der.empty());
    HCERTSTORE store =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
    ASSERT_TRUE(store);
    const BOOL added = ::CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    ::CertCloseStore(store, 0);
    ASSERT_TRUE(added);
  }
};
[[maybe_unused]] const auto* const kTrust = ::testing::AddGlobalTestEnvironment(new TrustTestCertificate);

struct Fetch {
  TempDir work;
  TransferSession session;
  int pumps = 0;
  std::vector<std::int64_t> positions;

  explicit Fetch(TransferOptions options = {}) : session(options) {}

  TransferResult get(const std::string& base, const std::string& name) {
    return session.GetFile(
        FileAddress(base, name), local(name),
        [this](std::int64_t pos, std::int64_t) { positions.push_back(pos); },
        [this] {
          ++pumps;
          return true;
        });
  }
  // The local file of `name` on the server, which may name a folder.
  fs::path local(const std::string& name) const { return fs::path(work.path()) / fs::path(name).filename(); }
  std::string content(const std::string& name) const { return Slurp(local(name)); }
  void keepValidator(const std::string& name, const std::string& validator) const {
    std::ofstream(ValidatorPath(local(name)), std::ios::binary) << validator;
  }
  bool hasValidator(const std::string& name) const { return fs::exists(ValidatorPath(local(name))); }
};

enum class Validator { None, Current, Stale };

struct ResumeCase {
  const char* what;
  std::optional<std::string> before;  // local file before the call; none: missing
  Validator validator;                // kept beside the local file
  bool remote;                        // the file is on the server
  int code;
  std::string after;  // local file after the call
  const char* range;  // Range header sent
  int status;         // status nginx answered
};

TEST(TransferSessionWin, DownloadsAndResumesWithIfRange) {
  const std::string remote = Bytes(1000);
  const std::string longer = Bytes(1200, 'k');
  const ResumeCase cases[] = {
      {"new file", std::nullopt, Validator::None, true, 0, remote, "-", 200},
      {"resume from 300", remote.substr(0, 300), Validator::Current, true, 0, remote, "bytes=300-", 206},
      {"already complete", remote, Validator::Current, true, 0, remote, "bytes=1000-", 416},
      {"local longer than the server's file: dropped", longer, Validator::Current, true, -2, "",
       "bytes=1200-", 416},
      {"404 on a new file", std::nullopt, Validator::None, false, -1, "", "-", 404},
      {"404 keeps a partial file", remote.substr(0, 300), Validator::Stale, false, -1, remote.substr(0, 300),
       "bytes=300-", 404},
      {"another version on the server: fetched anew", longer.substr(0, 300), Validator::Stale, true, 0,
       remote, "bytes=300-", 200},
      {"validator unknown: fetched anew", longer.substr(0, 300), Validator::None, true, 0, remote, "-", 200},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.what);
    RunningNginx nginx;
    if (c.remote) nginx.put("f.trn", remote);
    Fetch f;
    if (c.before) f.work.write("f.trn", *c.before);
    if (c.validator == Validator::Current) f.keepValidator("f.trn", nginx.etag("f.trn"));
    if (c.validator == Validator::Stale) f.keepValidator("f.trn", "\"1-1\"");
    const TransferResult r = f.get(RunningNginx::Url(), "f.trn");
    EXPECT_EQ(r.code, c.code) << r.error;
    EXPECT_EQ(f.hasValidator("f.trn"), c.code == -1 && c.before.has_value());
    EXPECT_EQ(fs::exists(f.local("f.trn")), c.code != -2);
    EXPECT_FALSE(r.noAnswer);
    EXPECT_EQ(f.content("f.trn"), c.after);
    EXPECT_EQ(r.maximum, c.remote ? 1000 : 0);
    EXPECT_EQ(r.position, 0);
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

// A whole file under /slow/ comes slowly after its first 64 KiB, so that the
// caller's pump breaks it off halfway; a range comes at full speed.
TEST(TransferSessionWin, AStoppedDownloadResumesOnlyTheFileItBegan) {
  const std::int64_t kFast = 64 << 10;
  const std::string v1 = Bytes(160 << 10, 'a'), v2 = Bytes(160 << 10, 'q');
  RunningNginx nginx;
  const auto publish = [&](const std::string& content, int hoursAgo) {
    const fs::path file = nginx.put("p.trn", content);
    testplatform::SetModificationTime(file, std::time(nullptr) - hoursAgo * 3600);
  };
  Fetch f;
  const std::string url = RunningNginx::Url() + "slow/p.trn";
  const auto breakOff = [&] {
    const TransferResult r = f.session.GetFile(
        url, f.local("p.trn"), [&](std::int64_t pos, std::int64_t) { f.positions.push_back(pos); },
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
  EXPECT_EQ(f.get(RunningNginx::Url(), "slow/p.trn").code, 0);  // the same file: continued
  EXPECT_EQ(f.content("p.trn"), v1);
  EXPECT_FALSE(f.hasValidator("p.trn"));

  fs::remove(f.local("p.trn"));
  breakOff();
  publish(v2, 1);  // republished meanwhile, with the same length
  EXPECT_EQ(f.session.GetFile(url, f.local("p.trn"), {}, {}).code, 0);
  EXPECT_TRUE(f.content("p.trn") == v2);
  EXPECT_FALSE(f.hasValidator("p.trn"));

  // A stopped request is logged when nginx sees its connection go, which
  // may come after the next one: the resumes are told apart by their ranges.
  std::vector<int> resumed;
  for (const auto& req : nginx.requests(4))
    if (req.range != "-") resumed.push_back(req.status);
  EXPECT_EQ(resumed, (std::vector<int>{206, 200}));
}

TEST(TransferSessionWin, RedirectsAreFollowedByTheSessionsRules) {
  struct RedirectCase {
    std::string url;
    int code;
  };
  const RedirectCase cases[] = {
      {RunningNginx::Url() + "old.trn", 0},
      {RunningNginx::Url() + "five.trn", 0},      // five steps, relative ones among them
      {RunningNginx::Url() + "loop1", -1},        // too many
      {RunningNginx::Url() + "ftp.trn", -1},      // another scheme
      {RunningNginx::TlsUrl() + "down.trn", -1},  // from HTTPS to HTTP
      {RunningNginx::TlsUrl() + "up.trn", 0},     // HTTPS to HTTPS
  };
  RunningNginx nginx;
  nginx.put("new.trn", "moved here");
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.url);
    Fetch f;
    const TransferResult r = f.session.GetFile(c.url, f.local("x.trn"), {}, {});
    EXPECT_EQ(r.code, c.code) << r.error;
    EXPECT_FALSE(r.noAnswer);
    EXPECT_EQ(f.content("x.trn"), c.code == 0 ? "moved here" : "");
    if (c.code != 0) {
      EXPECT_EQ(r.fault, TransferFault::ErrorStatus);
    }
  }
  for (const auto& req : nginx.requests())
    EXPECT_EQ(req.request.find("http:"), std::string::npos) << req.request;
}

TEST(TransferSessionWin, DownloadsAreCappedAndWhatOutgrewTheCapIsDeleted) {
  struct CapCase {
    const char* what;
    std::size_t size;
    bool partialBefore;  // 100 bytes and their validator
    int code;
  };
  const CapCase cases[] = {
      {"at the cap", 4096, false, 0},
      {"announced above the cap", 4097, false, -2},
      {"a partial file that can never be completed", 1 << 20, true, -2},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.what);
    RunningNginx nginx;
    nginx.put("d.info", Bytes(c.size));
    Fetch f;
    const auto partial = [&] {
      if (!c.partialBefore) return;
      f.work.write("d.info", Bytes(100));
      f.keepValidator("d.info", nginx.etag("d.info"));
    };
    const std::vector<FileTarget> targets = {
        {RunningNginx::Url() + "d.info", f.local("d.info").string(), 4096}};
    partial();
    const TransferResult one =
        f.session.GetFile(targets[0].url, targets[0].local, {}, {}, targets[0].maxBytes);
    partial();
    const TransferResult batch = f.session.GetFiles(targets, {}).at(0);
    for (const TransferResult& r : {one, batch}) {
      EXPECT_EQ(r.code, c.code) << r.error;
      EXPECT_EQ(r.fault, c.code ? TransferFault::BadLength : TransferFault::None);
    }
    EXPECT_EQ(fs::exists(f.local("d.info")), c.code == 0);
    EXPECT_FALSE(f.hasValidator("d.info"));
  }
}

TEST(TransferSessionWin, BatchFetchesManyFilesAtOnce) {
  RunningNginx nginx;
  std::vector<FileTarget> targets;
  Fetch f;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "file" + std::to_string(i) + ".info";
    if (i != 7) nginx.put(name, Bytes(768 + i, static_cast<char>('a' + i % 20)));
    targets.push_back({FileAddress(RunningNginx::Url(), name), f.local(name).string()});
  }
  f.work.write("file3.info", Bytes(768 + 3, 'd').substr(0, 100));  // partial: resumed
  f.keepValidator("file3.info", nginx.etag("file3.info"));
  fs::create_directory(f.local("file9.info"));  // cannot be opened
  targets.push_back({RunningNginx::ClosedUrl() + "x.info", f.local("x.info").string()});

  std::vector<std::size_t> doneOrder;
  const auto results = f.session.GetFiles(
      targets,
      [&] {
        ++f.pumps;
        return true;
      },
      [&](std::size_t i, const TransferResult&) { doneOrder.push_back(i); });
  ASSERT_EQ(results.size(), targets.size());
  EXPECT_EQ(std::set<std::size_t>(doneOrder.begin(), doneOrder.end()).size(), targets.size());
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "file" + std::to_string(i) + ".info";
    if (i == 7) {
      EXPECT_EQ(results[i].code, -1);
      EXPECT_EQ(results[i].httpStatus, 404);
    } else if (i == 9) {
      EXPECT_THROW(std::rethrow_exception(results[i].localFileError), EInOutError);
    } else {
      EXPECT_EQ(results[i].code, 0) << results[i].error;
      EXPECT_EQ(f.content(name), Bytes(768 + i, static_cast<char>('a' + i % 20)));
    }
  }
  EXPECT_EQ(results.back().code, -1);
  EXPECT_TRUE(results.back().noAnswer);
  EXPECT_EQ(results.back().fault, TransferFault::NoAnswer);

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

TEST(TransferSessionWin, PumpCanStopABatch) {
  RunningNginx nginx;
  nginx.put("big.trn", Bytes(1 << 20));
  TransferOptions options;
  options.maxParallel = 1;
  Fetch f(options);
  const std::string url = RunningNginx::Url() + "slow/big.trn";
  const std::vector<FileTarget> targets = {{url, f.local("a").string()}, {url, f.local("b").string()}};
  const auto results = f.session.GetFiles(targets, [] { return false; });
  for (const auto& r : results) {
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.fault, TransferFault::Stopped);
  }
  EXPECT_FALSE(fs::exists(f.local("b")));
}

// A callback of the caller that throws ends the call with that exception;
// the transfers in flight end as a stop would end them, and the session
// serves the calls that follow.
TEST(TransferSessionWin, ACallbackThatThrowsEndsTheCallAndTheSessionServesTheNext) {
  struct CallerFault : std::runtime_error {
    CallerFault() : std::runtime_error("caller") {}
  };
  struct ThrowCase {
    const char* what;
    bool batch;   // GetFiles of many files, else GetFile of the slow one
    bool inPump;  // else in the progress sink (GetFile) or the done callback (GetFiles)
    int at;       // the call of that callback that throws, counted from 1
  };
  const ThrowCase cases[] = {
      {"progress halfway", false, false, 2},
      {"pump halfway", false, true, 2},
      {"pump halfway through a batch", true, true, 2},
      {"file done halfway through a batch", true, false, 5},
  };
  const std::string slow = Bytes(96 << 10, 's');
  for (const ThrowCase& c : cases) {
    SCOPED_TRACE(c.what);
    RunningNginx nginx;
    nginx.put("slow.trn", slow);
    Fetch f;
    std::vector<FileTarget> small;
    for (int i = 0; i < 30; ++i) {
      const std::string name = "s" + std::to_string(i) + ".info";
      nginx.put(name, Bytes(768, static_cast<char>('a' + i % 20)));
      small.push_back({RunningNginx::Url() + name, f.local(name).string()});
    }
    int calls = 0;
    const auto maybeThrow = [&](bool inPump) {
      if (inPump == c.inPump && ++calls == c.at) throw CallerFault();
    };
    const auto pump = [&] {
      maybeThrow(true);
      return true;
    };
    const std::string slowUrl = RunningNginx::Url() + "slow/slow.trn";
    if (c.batch) {
      std::vector<FileTarget> targets{{slowUrl, f.local("slow.trn").string()}};
      targets.insert(targets.end(), small.begin(), small.end());
      EXPECT_THROW(
          f.session.GetFiles(targets, pump, [&](std::size_t, const TransferResult&) { maybeThrow(false); }),
          CallerFault);
    } else {
      EXPECT_THROW(
          f.session.GetFile(
              slowUrl, f.local("slow.trn"), [&](std::int64_t, std::int64_t) { maybeThrow(false); }, pump),
          CallerFault);
    }
    EXPECT_EQ(calls, c.at);  // nothing of the caller's is called after it threw

    const TransferResult r = f.get(RunningNginx::Url(), "slow/slow.trn");
    EXPECT_EQ(r.code, 0) << r.error;
    EXPECT_TRUE(f.content("slow.trn") == slow) << f.content("slow.trn").size() << " bytes";
    const auto batch = f.session.GetFiles(small, {});
    for (int i = 0; i < 30; ++i) EXPECT_EQ(batch.at(i).code, 0) << batch.at(i).error;
  }
}

TEST(TransferSessionWin, HttpsOnlyWithACertificateTheSystemTrusts) {
  RunningNginx nginx;
  nginx.put("t.info", "over TLS");
  Fetch f;
  TransferResult r = f.get(RunningNginx::TlsUrl(), "t.info");
  EXPECT_EQ(r.code, 0) << r.error;
  EXPECT_EQ(f.content("t.info"), "over TLS");

  r = f.get(RunningNginx::UntrustedUrl(), "u.info");
  EXPECT_EQ(r.code, -1);
  EXPECT_TRUE(r.noAnswer);
  EXPECT_EQ(r.fault, TransferFault::NoAnswer);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(f.content("u.info"), "");
  for (const auto& req : nginx.requests(1))  // the untrusted server was never asked
    EXPECT_EQ(req.request.find("u.info"), std::string::npos);
}

TEST(TransferSessionWin, AnUnreachableSourceAndAProbe) {
  RunningNginx nginx;
  Fetch f;
  f.work.write("part.trn", "123");
  for (const char* name : {"new.trn", "part.trn"}) {
    const TransferResult r = f.get(RunningNginx::ClosedUrl(), name);
    EXPECT_EQ(r.code, -1);
    EXPECT_TRUE(r.noAnswer);
    EXPECT_EQ(r.fault, TransferFault::NoAnswer);
    EXPECT_FALSE(r.error.empty());
  }
  EXPECT_EQ(f.content("new.trn"), "");
  EXPECT_EQ(f.content("part.trn"), "123");

  TransferResult r = f.session.Probe(RunningNginx::Url() + "nothing/here/", {});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.httpStatus, 404);
  r = f.session.Probe(RunningNginx::ClosedUrl(), {});
  EXPECT_EQ(r.code, -1);
  EXPECT_TRUE(r.noAnswer);
}

TEST(TransferSessionWin, AStalledOrTricklingServerEndsLikeADroppedConnection) {
  struct SlowCase {
    const char* what;
    std::string url;
  };
  const SlowCase cases[] = {
      {"stalled", RunningNginx::StallingUrl() + "t.trn"},
      {"trickling", RunningNginx::Url() + "trickle/t.trn"},  // 200 bytes/s, far under the limit
  };
  for (const SlowCase& c : cases) {
    SCOPED_TRACE(c.what);
    RunningNginx nginx;
    nginx.put("t.trn", Bytes(1000));
    TransferOptions options;
    options.lowSpeedTime = std::chrono::seconds(1);
    Fetch f(options);
    const TransferResult r = f.session.GetFile(c.url, f.local("t.trn"), {}, [&] {
      ++f.pumps;
      return true;
    });
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.fault, TransferFault::TooSlow) << r.error;
    EXPECT_FALSE(r.noAnswer);
    EXPECT_GT(r.position, 0);
    EXPECT_LT(r.position, 1000);
    EXPECT_TRUE(f.hasValidator("t.trn"));  // kept for the resume
    EXPECT_GE(f.pumps, 20);                // the caller's events kept flowing
  }
}

// The user's own Internet settings name the proxy.
class ScopedSystemProxy {
 public:
  explicit ScopedSystemProxy(const std::string& hostPort) {
    ::RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_, nullptr);
    Enable(1);
    ::RegSetValueExA(key_, "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(hostPort.c_str()),
                     static_cast<DWORD>(hostPort.size() + 1));
  }
  ~ScopedSystemProxy() {
    Enable(0);
    ::RegDeleteValueA(key_, "ProxyServer");
    ::RegCloseKey(key_);
  }

 private:
  static constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  void Enable(DWORD on) {
    ::RegSetValueExA(key_, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  }
  HKEY key_ = nullptr;
};

TEST(TransferSessionWin, TheProxyComesFromTheSystemsSettings) {
  RunningNginx proxy;  // nginx answers an absolute address as a proxy is asked
  proxy.put("taron/f.trn", "via proxy");
  const std::string url = RunningNginx::Url();
  const ScopedSystemProxy system(url.substr(7, url.size() - 8));  // "127.0.0.1:PORT"
  Fetch f;
  const TransferResult r = f.get("http://updates.example.invalid/taron/", "f.trn");
  EXPECT_EQ(r.code, 0) << r.error;
  EXPECT_EQ(f.content("f.trn"), "via proxy");
  // Wine's WinINet names the default port in the address it asks the proxy for.
  const auto asked = proxy.requestsFor("updates.example.invalid");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].request, "GET http://updates.example.invalid:80/taron/f.trn HTTP/1.1");
}

TEST(TransferSessionWin, APolishNameNotFoundInWindows1250IsAskedForInUtf8) {
  RunningNginx nginx;
  nginx.put("\xC5\xBC\xC3\xB3\xC5\x82w.trn", "utf8");  // "żółw.trn"
  Fetch f;
  const TransferResult r =
      f.session.GetFile(FileAddress(RunningNginx::Url(), "\xBF\xF3\xB3w.trn"), f.local("one"), {}, {});
  EXPECT_EQ(r.code, 0) << r.error;
  EXPECT_EQ(f.content("one"), "utf8");
  const auto log = nginx.requests(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].request, "GET /%BF%F3%B3w.trn HTTP/1.1");
  EXPECT_EQ(log[1].request, "GET /%C5%BC%C3%B3%C5%82w.trn HTTP/1.1");
}

}  // namespace
