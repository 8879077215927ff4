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
#include "TransferCases.h"
#include "TransferSession.h"

using namespace morvane;
using namespace transfercases;
namespace fs = std::filesystem;

namespace {

// WinINet verifies the server against the system's trusted roots: the
// test's certificate goes there before any HTTPS request, since the chain
// engine keeps the roots it read first.
class TrustTestCertificate : public ::testing::Environment {
  // GoogleTest runs this once before the first test. The ASSERTs matter here: after a fatal
  // failure in a global environment's SetUp, GoogleTest runs none of the tests, so a missing
  // certificate does not show up as a row of puzzling HTTPS failures.
  void SetUp() override {
    const std::string der = Slurp(RunningNginx::CertificateFile());
    ASSERT_FALSE(der.empty());
    // The _A provider takes the store's name as a narrow string, so "Root" needs no wide literal.
    HCERTSTORE store =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
    ASSERT_TRUE(store);
    // REPLACE_EXISTING lets a second run in the same Wine prefix add the certificate again without
    // an error. The result is kept and asserted only after the store is closed, because ASSERT
    // returns from SetUp at once and would leave the handle open.
    const BOOL added = ::CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    ::CertCloseStore(store, 0);
    ASSERT_TRUE(added);
  }
};
// The initialiser registers the environment during static initialisation, before RUN_ALL_TESTS can
// start. GoogleTest takes ownership of the object, so nothing here deletes it; the variable exists
// only to make the call happen.
[[maybe_unused]] const auto* const kTrust = ::testing::AddGlobalTestEnvironment(new TrustTestCertificate);

TEST(TransferSessionWin, DownloadsAndResumesWithIfRange) {
  DownloadsAndResumes<RunningNginx>();
}

// A whole file under /slow/ comes slowly after its first 64 KiB, a range at
// full speed.
TEST(TransferSessionWin, AStoppedDownloadResumesOnlyTheFileItBegan) {
  const RunningNginx nginx;
  ResumesOnlyTheFileItBegan(nginx, "slow/p.trn");
}

TEST(TransferSessionWin, RedirectsAreFollowedByTheSessionsRules) {
  // The expected code also selects the expected content: 0 means the redirect ended at new.trn, -1
  // that the session refused to follow it.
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
    // A new Fetch for each row, so no row runs on the session of the one before.
    Fetch f;
    const TransferResult r = f.session.GetFile(c.url, f.local("x.trn"), {}, {});
    EXPECT_EQ(r.code, c.code) << r.error;
    // A refused redirect is still an answer from the server, so it is reported as ErrorStatus and
    // not as NoAnswer, which a closed port gives further down.
    EXPECT_FALSE(r.noAnswer);
    EXPECT_EQ(f.content("x.trn"), c.code == 0 ? "moved here" : "");
    if (c.code != 0) {
      EXPECT_EQ(r.fault, TransferFault::ErrorStatus);
    }
  }
  // A request line with "http:" in it would carry an absolute address, the form used towards a
  // proxy. A server reached directly is asked for the path alone, also after a redirect.
  for (const auto& req : nginx.requests())
    EXPECT_EQ(req.request.find("http:"), std::string::npos) << req.request;
}

TEST(TransferSessionWin, OneConnectionServesTheCallsOfASession) {
  OneConnectionServesTheCalls<RunningNginx>();
}

TEST(TransferSessionWin, DownloadsAreCappedAndWhatOutgrewTheCapIsDeleted) {
  DownloadsAreCapped<RunningNginx>();
}

TEST(TransferSessionWin, BatchFetchesManyFilesAtOnce) {
  FetchesManyFilesAtOnce<RunningNginx>(RunningNginx::ClosedUrl());
}

TEST(TransferSessionWin, PumpCanStopABatch) {
  RunningNginx nginx;
  // Of this 1 MiB only the first 65536 bytes come quickly, so the transfer is still under way when
  // the pump is called.
  nginx.put("big.trn", Bytes(1 << 20));
  TransferOptions options;
  // With one transfer at a time, "b" waits behind "a". It must be reported as Stopped too,
  // although it never began and left no file.
  options.maxParallel = 1;
  Fetch f(options);
  const std::string url = RunningNginx::Url() + "slow/big.trn";
  const std::vector<FileTarget> targets = {{url, f.local("a").string()}, {url, f.local("b").string()}};
  // The pump's return value decides: false stops the whole batch, true would let it go on.
  const auto results = f.session.GetFiles(targets, [] { return false; });
  for (const auto& r : results) {
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.fault, TransferFault::Stopped);
  }
  EXPECT_FALSE(fs::exists(f.local("b")));
}

TEST(TransferSessionWin, ACallbackThatThrowsEndsTheCallAndTheSessionServesTheNext) {
  ACallbackThatThrowsEndsTheCall<RunningNginx>([] { return std::make_unique<RunningNginx>(); },
                                               "slow/slow.trn");
}

TEST(TransferSessionWin, HttpsOnlyWithACertificateTheSystemTrusts) {
  RunningNginx nginx;
  nginx.put("t.info", "over TLS");
  Fetch f;
  TransferResult r = f.get(RunningNginx::TlsUrl(), "t.info");
  EXPECT_EQ(r.code, 0) << r.error;
  EXPECT_EQ(f.content("t.info"), "over TLS");

  // The TLS handshake fails before any HTTP response exists, so this counts as no answer, with an
  // error text but no content.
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
  // Two starting states are tried against the closed port: no local file, and a partial one of
  // three bytes. The failed call must leave the partial one exactly as it was.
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

  // For Probe any HTTP response will do: a 404 gives code 0, with the status passed on in
  // httpStatus. The closed port gives -1.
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
      {"stalled", RunningNginx::FaultyUrl() + "stall/t.trn"},
      {"trickling", RunningNginx::Url() + "trickle/t.trn"},  // 200 bytes/s, far under the limit
  };
  for (const SlowCase& c : cases) {
    SCOPED_TRACE(c.what);
    RunningNginx nginx;
    nginx.put("t.trn", Bytes(1000));
    TransferOptions options;
    // One second keeps the test short and still cuts the transfer midway: at 200 bytes a second
    // the 1000 bytes would need five. Hence the position strictly between 0 and 1000 below.
    options.lowSpeedTime = std::chrono::seconds(1);
    Fetch f(options);
    const TransferResult r = f.session.GetFile(c.url, f.local("t.trn"), {}, [&] {
      ++f.pumps;
      return true;
    });
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.fault, TransferFault::TooSlow) << r.error;
    // Part of the body did arrive, so this is TooSlow and not NoAnswer.
    EXPECT_FALSE(r.noAnswer);
    EXPECT_GT(r.position, 0);
    EXPECT_LT(r.position, 1000);
    EXPECT_TRUE(f.hasValidator("t.trn"));  // kept for the resume
    EXPECT_GE(f.pumps, 20);                // the caller's events kept flowing
  }
}

TEST(TransferSessionWin, AConnectionDroppedHalfwayResumesOnTheNextCall) {
  Fetch f;
  // The server breaks off after 400 of 1000 bytes. The local file is named after the last part of
  // the path, d.trn, without the drop/ folder.
  TransferResult r = f.get(RunningNginx::FaultyUrl(), "drop/d.trn");
  EXPECT_EQ(r.code, -1);
  EXPECT_FALSE(r.noAnswer);
  EXPECT_EQ(r.position, 400);  // the bar keeps its last position
  EXPECT_EQ(r.maximum, 1000);
  EXPECT_EQ(f.content("d.trn"), Bytes(400));
  EXPECT_TRUE(f.hasValidator("d.trn"));
  // The 400 bytes and the validator kept from the first call let this one fetch the other 600.
  // Comparing with Bytes(1000) shows that the parts join without gap or overlap; the validator
  // goes once the file is complete.
  r = f.get(RunningNginx::FaultyUrl(), "drop/d.trn");  // asks for the rest if "v1" still stands
  EXPECT_EQ(r.code, 0) << r.error;
  EXPECT_EQ(f.content("d.trn"), Bytes(1000));
  EXPECT_FALSE(f.hasValidator("d.trn"));
}

// The user's own Internet settings name the proxy.
class ScopedSystemProxy {
 public:
  // The size given for a REG_SZ value counts the terminating null, hence size() + 1.
  explicit ScopedSystemProxy(const std::string& hostPort) {
    ::RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_, nullptr);
    Enable(1);
    ::RegSetValueExA(key_, "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(hostPort.c_str()),
                     static_cast<DWORD>(hostPort.size() + 1));
  }
  // Leaves the profile with the proxy off, so that later tests reach their servers directly.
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
  // Drops the 7 characters of the scheme and the final slash: an address of 22 characters gives
  // substr(7, 14). The settings are made before the Fetch, so they stand when its session starts,
  // and are undone after it has gone.
  const ScopedSystemProxy system(url.substr(7, url.size() - 8));  // "127.0.0.1:PORT"
  Fetch f;
  // Names under .invalid never resolve, so a successful download can only have come through the
  // proxy.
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
  // The server has the file only under its UTF-8 name, while FileAddress below gets the same
  // letters as the Windows-1250 bytes BF F3 B3.
  nginx.put("\xC5\xBC\xC3\xB3\xC5\x82w.trn", "utf8");  // "żółw.trn"
  Fetch f;
  const TransferResult r =
      f.session.GetFile(FileAddress(RunningNginx::Url(), "\xBF\xF3\xB3w.trn"), f.local("one"), {}, {});
  EXPECT_EQ(r.code, 0) << r.error;
  EXPECT_EQ(f.content("one"), "utf8");
  // The order is part of the rule: Windows-1250 first, then UTF-8 after the miss. The first letter
  // goes out as %BF and then as %C5%BC.
  const auto log = nginx.requests(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].request, "GET /%BF%F3%B3w.trn HTTP/1.1");
  EXPECT_EQ(log[1].request, "GET /%C5%BC%C3%B3%C5%82w.trn HTTP/1.1");
}

}  // namespace
