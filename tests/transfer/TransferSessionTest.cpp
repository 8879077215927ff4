// Downloads against a real nginx; a scripted server only for faults that
// nginx cannot show.
#include "TransferSession.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Errors.h"
#include "FaultServer.h"
#include "NginxServer.h"
#include "TempDir.h"
#include "TestCertificate.h"
#include "TransferCases.h"

using namespace morvane;
using namespace transfercases;
namespace fs = std::filesystem;

namespace {

// A closed local port: nothing listens there.
int ClosedPort() {
  // Nothing ever calls listen on this socket, so once it is closed a connection to the port is
  // refused at once instead of hanging until a timeout.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves sin_port at 0, which asks the kernel to choose a free port at bind.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname reads this length as the room it may fill, so it must hold the full size before
  // the call.
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  // The kernel stores the port in network byte order; callers paste the result into a URL as a
  // decimal number.
  return ntohs(a.sin_port);
}

TEST(TransferSession, DownloadsAndResumesAgainstNginx) {
  DownloadsAndResumes<NginxServer>();
}

TEST(TransferSession, ResumesOnlyTheFileItBegan) {
  // With ETags off nginx still sends Last-Modified, which counts whole seconds; that is why the
  // shared case dates its two versions an hour apart.
  for (const char* validator : {"", "etag off;"}) {  // ETag, else Last-Modified
    SCOPED_TRACE(*validator ? "Last-Modified" : "ETag");
    // A request without a Range header gets 64 KiB at full speed and then 16 KiB/s, so the
    // remaining 96 KiB of the 160 KiB file would take about six seconds, ample time to break off.
    // Any request with a Range header keeps rate 0, which nginx reads as no limit, so resumes are
    // quick.
    const NginxServer nginx(std::string("set $rate 0; if ($http_range = \"\") { set $rate 16k; }\n"
                                        "limit_rate_after 64k; limit_rate $rate;\n") +
                            validator);
    transfercases::ResumesOnlyTheFileItBegan(nginx, "p.trn");
  }
}

TEST(TransferSession, OneConnectionServesTheCallsOfASession) {
  OneConnectionServesTheCalls<NginxServer>();
}

// morvane-publish writes UTF-8 names, which a Linux web server serves only
// under their UTF-8 form; a Windows server knows the Windows-1250 one.
TEST(TransferSession, APolishNameNotFoundInWindows1250IsAskedForInUtf8) {
  NginxServer nginx;
  // The file exists only under its UTF-8 name, so the Windows-1250 request must fail with 404
  // before the second form can succeed.
  nginx.put("\xC5\xBC\xC3\xB3\xC5\x82w \xC5\x81\xC4\x85ka.trn", "utf8");  // "żółw Łąka.trn"
  nginx.put("ab.trn", "ascii");
  Fetch f;
  // The same name in Windows-1250, one byte per letter: 0xBF here is 0xC5 0xBC in the UTF-8 name
  // above.
  const std::string cp1250 = "\xBF\xF3\xB3w \xA3\xB9ka.trn";
  std::vector<FileTarget> targets{{FileAddress(nginx.url(), cp1250), f.local("one")},
                                  {FileAddress(nginx.url(), "missing.trn"), f.local("two")}};
  const auto batch = f.session.GetFiles(targets, {}, {});
  EXPECT_EQ(batch[0].code, 0) << batch[0].error;
  EXPECT_EQ(batch[1].code, -1);
  EXPECT_EQ(f.content("one"), "utf8");
  EXPECT_EQ(f.get(nginx.url(), "ab.trn").code, 0);
  // Four requests are due: two for the Polish name, one for the missing file and one for ab.trn. A
  // needless UTF-8 retry of an ASCII name would show up as a fifth.
  const auto log = nginx.requests(4);
  ASSERT_EQ(log.size(), 4u);
  // The batch may run its files in parallel, so the order in the log is not fixed. A multiset
  // ignores the order yet still notices a request made twice.
  std::multiset<std::string> asked;
  for (const auto& r : log) asked.insert(r.request + " " + std::to_string(r.status));
  EXPECT_EQ(asked, (std::multiset<std::string>{
                       "GET /%BF%F3%B3w%20%A3%B9ka.trn HTTP/1.1 404",
                       "GET /%C5%BC%C3%B3%C5%82w%20%C5%81%C4%85ka.trn HTTP/1.1 200",
                       "GET /missing.trn HTTP/1.1 404",  // an ASCII name is asked for once
                       "GET /ab.trn HTTP/1.1 200",
                   }));
  // %41 is the letter A, so the unescaped name is pure ASCII, has no different UTF-8 form, and the
  // result is empty.
  EXPECT_EQ(Utf8NameAddress("http://h/d/%41b.trn"), "");
  EXPECT_EQ(Utf8NameAddress("http://h/%B9/a.trn"), "") << "only the name is converted";
}

// Only two hex digits make an escape; anything else in the name stays as it
// stands and goes encoded like the rest of it.
TEST(TransferSession, TheUtf8FormKeepsWhatIsNoEscape) {
  struct EscapeCase {
    const char* url;
    const char* utf8;  // empty: no UTF-8 form
  };
  // In each converted name %B9 becomes the byte 0xB9, the letter ą, and goes out as %C4%85. A
  // percent sign that starts no escape becomes %25, so %zz turns into %25zz. The signs in %+4 and
  // %-4 matter because number parsers such as strtol accept them, though they are no hex digits.
  // The last two give nothing: one name has no letter to convert, the other address carries a
  // query.
  const EscapeCase cases[] = {
      {"http://h/d/%B9a.trn", "http://h/d/%C4%85a.trn"},  // "ą"
      {"http://h/%b9a.trn", "http://h/%C4%85a.trn"},
      {"http://h/%B9%zz.trn", "http://h/%C4%85%25zz.trn"},
      {"http://h/%B9%+4.trn", "http://h/%C4%85%25%2B4.trn"},
      {"http://h/%B9%-4.trn", "http://h/%C4%85%25-4.trn"},
      {"http://h/%B9%4", "http://h/%C4%85%254"},  // cut short by the end
      {"http://h/%B9%", "http://h/%C4%85%25"},
      {"http://h/a%4", ""},
      {"http://h/%B9.trn?x=1", ""},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(Utf8NameAddress(c.url), c.utf8) << c.url;
}

TEST(TransferSession, NamesAreEncodedAsAWindowsClientSendsThem) {
  struct NameCase {
    std::string name;  // Windows-1250
    const char* target;
  };
  // Letters, digits and the marks - _ . ~ go out as they are; the other bytes here become % and
  // two upper-case hex digits. A bare # or ? would otherwise end the path, and a bare % would look
  // like the start of an escape.
  const NameCase cases[] = {
      {"plain-name_1.2~x.info", "/plain-name_1.2~x.info"},
      {"with space.trn", "/with%20space.trn"},
      {"hash#1.trn", "/hash%231.trn"},
      {"100%.trn", "/100%25.trn"},
      {"a+b&c=d?e.trn", "/a%2Bb%26c%3Dd%3Fe.trn"},
      {"\xBF\xF3\xB3w \xA3\xB9ka.trn", "/%BF%F3%B3w%20%A3%B9ka.trn"},  // "żółw Łąka"
  };
  NginxServer nginx;
  Fetch f;
  // Files are stored under their raw Windows-1250 bytes, so the first request finds each one and
  // no UTF-8 retry follows. That keeps the count at one request per case.
  for (const NameCase& c : cases) nginx.put(c.name, "x" + c.name);
  std::size_t n = 0;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.target);
    const TransferResult r = f.session.GetFile(FileAddress(nginx.url(), c.name), f.local("out"), {}, {});
    // Every case downloads to the same local file; removing it makes the next one start as a new
    // download.
    fs::remove(f.local("out"));
    EXPECT_EQ(r.code, 0) << r.error;
    // One server serves all the cases and its log accumulates, so the expected count grows by one
    // each time and the newest entry is the last.
    const auto log = nginx.requests(++n);
    ASSERT_EQ(log.size(), n);
    EXPECT_EQ(log.back().request, std::string("GET ") + c.target + " HTTP/1.1");
    EXPECT_EQ(log.back().status, 200);
  }
  EXPECT_EQ(FileAddress("http://h/base dir/", "a b"), "http://h/base dir/a%20b");  // the base stays as given
}

TEST(TransferSession, LengthsBeyond2GiBResume) {
  NginxServer nginx;
  // The size is 2147484648 and the local part 500 bytes less, 2147484148. Both lie above
  // 2147483647, the largest signed 32-bit value, so a narrowed offset or total would show, while
  // only 500 bytes have to travel.
  const std::int64_t size = (std::int64_t{1} << 31) + 1000;
  {
    // The unnamed stream creates the file and closes it at the end of the statement; resize_file
    // needs a file that already exists.
    std::ofstream(nginx.root() + "/big.trn");
    fs::resize_file(nginx.root() + "/big.trn", size);  // sparse
  }
  Fetch f;
  {
    std::ofstream(f.local("big.trn"));
    fs::resize_file(f.local("big.trn"), size - 500);
  }
  // Taken only after the file has its final size, because nginx builds the ETag from modification
  // time and length.
  f.keepValidator("big.trn", nginx.etag("big.trn"));
  const TransferResult r = f.get(nginx.url(), "big.trn");
  EXPECT_EQ(r.code, 0) << r.error;
  // Progress counts the whole file, not just the 500 bytes still to come.
  EXPECT_EQ(f.lastMaximum, size);
  EXPECT_EQ(fs::file_size(f.local("big.trn")), static_cast<std::uintmax_t>(size));
  EXPECT_EQ(nginx.requests(1)[0].range, "bytes=2147484148-");
}

TEST(TransferSession, RedirectsAreFollowedWithinLimits) {
  NginxServer nginx(
      "location = /old.trn { return 301 $url/new.trn; }\n"
      "location ~ ^/loop(\\d+)$ { return 302 $url/loop$1x; }\n"
      "location = /ftp.trn { return 301 ftp://127.0.0.1/new.trn; }\n"
      "location = /five.trn { return 302 $url/r4; }\n"
      "location = /r4 { return 302 $url/r3; }\n"
      "location = /r3 { return 302 $url/r2; }\n"
      "location = /r2 { return 302 $url/r1; }\n"
      "location = /r1 { return 302 $url/new.trn; }\n");
  nginx.put("new.trn", "moved here");
  Fetch f;
  TransferResult r = f.get(nginx.url(), "old.trn");
  EXPECT_EQ(r.code, 0) << r.error;
  // The content is saved under the name the caller gave, not under the name the redirect led to.
  EXPECT_EQ(f.content("old.trn"), "moved here");
  // Five redirects in a row, from five.trn, r4, r3, r2 and r1, before new.trn answers: a limit
  // below five would break this.
  EXPECT_EQ(f.get(nginx.url(), "five.trn").code, 0);

  r = f.get(nginx.url(), "loop1");
  EXPECT_EQ(r.code, -1);
  EXPECT_FALSE(r.noAnswer);
  EXPECT_EQ(f.content("loop1"), "");
  // The redirect leaves HTTP for another scheme. It must not be followed, and the call ends with
  // -1 like other failed answers.
  r = f.get(nginx.url(), "ftp.trn");
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(f.content("ftp.trn"), "");
}

TEST(TransferSession, HttpsIsVerifiedAndNeverRedirectsToHttp) {
  TestCertificate tls;
  NginxServer plain;
  plain.put("f.trn", "plain");
  // Both servers hold an f.trn with different content, so the text received tells which of them
  // served it. side.trn stays on HTTPS, down.trn points to the plain HTTP server.
  NginxServer nginx("location = /down.trn { return 302 " + plain.url() + "f.trn; }\n" +
                        "location = /side.trn { return 302 $url/f.trn; }\n",
                    tls.cert, tls.key);
  nginx.put("f.trn", "secure");
  TransferOptions options;
  // The test certificate itself serves as the trusted root, so verification stays on and can still
  // succeed.
  options.caFile = tls.cert;
  Fetch f(options);
  TransferResult r = f.get(nginx.url(), "f.trn");
  EXPECT_EQ(r.code, 0) << r.error;
  EXPECT_EQ(f.content("f.trn"), "secure");
  r = f.get(nginx.url(), "side.trn");
  EXPECT_EQ(r.code, 0) << r.error;
  EXPECT_EQ(f.content("side.trn"), "secure");
  r = f.get(nginx.url(), "down.trn");
  EXPECT_EQ(r.code, -1);
  // The 302 was an answer from the server, so refusing to follow it is a failure but not a missing
  // answer.
  EXPECT_FALSE(r.noAnswer);
  EXPECT_EQ(f.content("down.trn"), "");
  // An empty log proves that no request went out over plain HTTP; the short wait gives a late log
  // entry time to appear.
  EXPECT_TRUE(plain.waitForAccessLog(1, std::chrono::milliseconds(100)).empty());

  // Without the certificate among the trusted ones there is no connection.
  Fetch untrusting;
  r = untrusting.get(nginx.url(), "f.trn");
  EXPECT_EQ(r.code, -1);
  // A failed certificate check ends the connection before any HTTP answer, so it is reported like
  // an unreachable server.
  EXPECT_TRUE(r.noAnswer);
  EXPECT_EQ(untrusting.content("f.trn"), "");
}

TEST(TransferSession, BatchOverHttpsSharesOneHttp2Connection) {
  TestCertificate tls;
  NginxServer nginx("", tls.cert, tls.key);
  TransferOptions options;
  options.caFile = tls.cert;
  Fetch f(options);
  std::vector<FileTarget> targets;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "d" + std::to_string(i) + ".info";
    nginx.put(name, Bytes(768, static_cast<char>('a' + i)));
    targets.push_back({nginx.url() + name, f.local(name)});
  }
  // The probe and the index open the connection that the batch goes on.
  nginx.put("MorvaneUpd.info", "d0.dll\r\n");
  EXPECT_EQ(f.session.Probe(nginx.url(), {}).code, 0);
  EXPECT_EQ(f.get(nginx.url(), "MorvaneUpd.info").code, 0);
  const auto results = f.session.GetFiles(targets, {});
  std::set<std::string> connections;
  // 22 requests: the probe, the index and the 20 files of the batch.
  for (const auto& req : nginx.requests(22)) {
    connections.insert(req.connection);
    // The request line ends with the protocol, and HTTP/2.0 is eight characters long.
    EXPECT_EQ(req.request.substr(req.request.size() - 8), "HTTP/2.0");
  }
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(results[i].code, 0) << results[i].error;
    EXPECT_EQ(f.content("d" + std::to_string(i) + ".info"), Bytes(768, static_cast<char>('a' + i)));
  }
  // HTTP/2 carries many requests side by side on one connection, so even the parallel batch needs
  // no second one.
  EXPECT_EQ(connections.size(), 1u);
}

TEST(TransferSession, TheProxyComesFromTheEnvironment) {
  NginxServer proxy;  // nginx answers an absolute address as a proxy is asked
  // The file's path matches the path in the absolute address, without the host, since that is how
  // nginx looks it up.
  proxy.put("taron/f.trn", "via proxy");
  // Set before the session is made, so that it is in place whenever the session reads it.
  ScopedEnv env("http_proxy", proxy.url());
  Fetch f;
  // Names under .invalid never resolve, so the download can succeed only if the proxy is handed
  // the host name unresolved.
  const TransferResult r = f.get("http://updates.example.invalid/taron/", "f.trn");
  EXPECT_EQ(r.code, 0) << r.error;
  EXPECT_EQ(f.content("f.trn"), "via proxy");
  EXPECT_EQ(proxy.requests(1).at(0).request, "GET http://updates.example.invalid/taron/f.trn HTTP/1.1");
}

TEST(TransferSession, UnreachableSourceLeavesANewFileEmpty) {
  Fetch f;
  const std::string base = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  // No validator lies beside these three bytes, so the whole file would be fetched anew; they must
  // still survive when no answer comes.
  f.work.write("part.trn", "123");
  for (const char* name : {"new.trn", "part.trn"}) {
    const TransferResult r = f.get(base, name);
    EXPECT_EQ(r.code, -1);
    EXPECT_TRUE(r.noAnswer);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.position, 0);
  }
  // A new local file is created even though the server cannot be reached, and it stays behind
  // empty.
  EXPECT_TRUE(fs::exists(f.local("new.trn")));
  EXPECT_EQ(f.content("new.trn"), "");
  EXPECT_EQ(f.content("part.trn"), "123");
}

TEST(TransferSession, LocalFileThatCannotBeOpenedRaisesBeforeAnyRequest) {
  NginxServer nginx;
  Fetch f;
  // A folder cannot be opened for writing whatever rights the tests run with; a read-only file
  // would not stop root.
  fs::create_directory(f.local("dir.trn"));
  try {
    f.get(nginx.url(), "dir.trn");
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    // The exception must carry both the path and the system's reason, as it is all the caller has
    // to show.
    EXPECT_NE(std::string(e.what()).find(f.local("dir.trn").string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
  }
  // The local file is opened before anything is sent, so the server must not have seen a request.
  EXPECT_TRUE(nginx.waitForAccessLog(1, std::chrono::milliseconds(100)).empty());
}

TEST(TransferSession, WriteErrorEndsWithMinusTwoAndKeepsWhatWasWritten) {
  NginxServer nginx;
  nginx.put("big.trn", Bytes(3 << 20));
  Fetch f;
  // A file size limit makes the disk refuse writes past 1 MiB, as a full disk would.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit limit = old;
  // Only the soft limit is lowered; the hard one stays, so the old value can be restored without
  // special rights.
  limit.rlim_cur = 1 << 20;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // The limit holds for the whole process, so it is lifted right after this call and before any
  // check that may write output.
  const TransferResult r = f.get(nginx.url(), "big.trn");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r.code, -2);
  EXPECT_FALSE(r.noAnswer);
  EXPECT_EQ(r.position, 0);
  // The write that crosses the limit is cut short exactly there, so the file holds the first
  // 1048576 of 3145728 bytes.
  EXPECT_EQ(f.content("big.trn"), Bytes(3 << 20).substr(0, 1 << 20));
}

TEST(TransferSession, ProbeCountsAnyAnswer) {
  NginxServer nginx;
  TransferSession session;
  TransferResult r = session.Probe(nginx.url() + "nothing/here/", {});
  // A 404 still shows that a server is there, so for a probe it is success; httpStatus keeps the
  // actual status.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.httpStatus, 404);
  r = session.Probe("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", {});
  EXPECT_EQ(r.code, -1);
  EXPECT_TRUE(r.noAnswer);
  const auto log = nginx.requests(1);
  EXPECT_EQ(log[0].request, "GET /nothing/here/ HTTP/1.1");
  EXPECT_EQ(log[0].userAgent, "MORVANE");
}

TEST(TransferSession, ConnectionDroppedHalfwayResumesOnTheNextCall) {
  struct DropCase {
    const char* what;
    const char* validatorHeader;  // in the first answer
    const char* ifRange;          // sent with the second request; nullptr: the whole file asked for
  };
  // A strong ETag wins over the date, a weak one is passed over for Last-Modified, and with
  // neither the second request must ask for the whole file.
  const DropCase cases[] = {
      {"ETag", "ETag: \"v1\"\r\nLast-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n", "\"v1\""},
      {"Last-Modified", "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n", "Tue, 01 Dec 2026 10:00:00 GMT"},
      {"weak ETag, else Last-Modified", "ETag: W/\"v1\"\r\nLast-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n",
       "Tue, 01 Dec 2026 10:00:00 GMT"},
      {"no validator: never joined", "", nullptr},
  };
  const std::string body = Bytes(1000);
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.what);
    FaultServer server([&](const FaultServer::Connection& conn, const std::string& head, int n) {
      if (n == 0) {
        // The head announces 1000 bytes but only 400 follow, so the client sees the transfer end
        // early.
        conn.send(std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n") + c.validatorHeader + "\r\n" +
                  body.substr(0, 400));
      } else if (c.ifRange && head.find("Range: bytes=400-\r\n") != std::string::npos &&
                 head.find(std::string("If-Range: ") + c.ifRange + "\r\n") != std::string::npos) {
        // Sent only if the request had both the range from 400 and the expected If-Range.
        // Otherwise the handler stays silent and the second download fails, which makes this
        // branch the check of the headers.
        conn.send(FaultServer::Answer("206 Partial Content",
                                      "Content-Length: 600\r\nContent-Range: bytes 400-999/1000\r\n",
                                      body.substr(400)));
      } else if (!c.ifRange && head.find("Range:") == std::string::npos) {
        // Without a validator a Range header would be wrong, so only a request free of one gets an
        // answer.
        conn.send(FaultServer::Answer("200 OK", "Content-Length: 1000\r\n", body));
      }
    });
    Fetch f;
    TransferResult r = f.get(server.url(), "drop.trn");
    EXPECT_EQ(r.code, -1);
    EXPECT_FALSE(r.noAnswer);
    EXPECT_EQ(r.position, 400);  // the bar keeps its last position
    EXPECT_EQ(r.maximum, 1000);
    EXPECT_EQ(f.content("drop.trn"), body.substr(0, 400));
    // The validator remains only where the next call can use it to continue the file.
    EXPECT_EQ(f.hasValidator("drop.trn"), c.ifRange != nullptr);
    r = f.get(server.url(), "drop.trn");
    EXPECT_EQ(r.code, 0) << r.error;
    EXPECT_EQ(f.content("drop.trn"), body);
    EXPECT_FALSE(f.hasValidator("drop.trn"));
  }
}

TEST(TransferSession, UnusableAnswersFromAFaultyServer) {
  struct FaultCase {
    const char* what;
    std::string answer;
    int code;
    std::string after;  // local file "0123" before; empty: deleted
  };
  // Every case answers a resume from byte 4. The garbled length begins with 12, the true body
  // size, so a lenient parser would accept it. A total of 3 is less than the 4 bytes held here, so
  // the local part cannot belong to that file and is deleted. With a total of 9 the refusal proves
  // nothing against the part, which stays. In the last case byte 6 would need a total of at least
  // 7.
  const FaultCase cases[] = {
      {"no Content-Length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nwhole body", -2, "0123"},
      {"garbled Content-Length", FaultServer::Answer("200 OK", "Content-Length: 12abc\r\n", "whole body12"),
       -2, "0123"},
      {"range ignored: written anew", FaultServer::Answer("200 OK", "Content-Length: 10\r\n", "whole body"),
       0, "whole body"},
      {"206 without Content-Range",
       FaultServer::Answer("206 Partial Content", "Content-Length: 6\r\n", "456789"), -2, "0123"},
      {"500 with a body", FaultServer::Answer("500 Oops", "Content-Length: 4\r\n", "oops"), -1, "0123"},
      {"206 for a shorter file than the part here",
       FaultServer::Answer("206 Partial Content", "Content-Length: 3\r\nContent-Range: bytes 0-2/3\r\n",
                           "abc"),
       -2, ""},
      {"416 for a shorter file than the part here",
       FaultServer::Answer("416 Range Not Satisfiable", "Content-Length: 0\r\nContent-Range: bytes */3\r\n",
                           ""),
       -2, ""},
      {"416 for a longer file",
       FaultServer::Answer("416 Range Not Satisfiable", "Content-Length: 0\r\nContent-Range: bytes */9\r\n",
                           ""),
       -1, "0123"},
      {"206 range past its total",
       FaultServer::Answer("206 Partial Content", "Content-Length: 3\r\nContent-Range: bytes 4-6/6\r\n",
                           "456"),
       -2, "0123"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    FaultServer server(
        [&](const FaultServer::Connection& conn, const std::string&, int) { conn.send(c.answer); });
    Fetch f;
    f.work.write("x.trn", "0123");
    f.keepValidator("x.trn", "\"v\"");
    const TransferResult r = f.get(server.url(), "x.trn");
    EXPECT_EQ(r.code, c.code) << r.error;
    EXPECT_FALSE(r.noAnswer);
    EXPECT_EQ(f.content("x.trn"), c.after);
    // A missing file also reads as empty, so its existence is checked on its own.
    EXPECT_EQ(fs::exists(f.local("x.trn")), !c.after.empty());
    // A validator must not outlive its file, or it would vouch for whatever bytes come to lie
    // there next.
    if (c.after.empty()) {
      EXPECT_FALSE(f.hasValidator("x.trn"));
    }
    // Confirms that the case really tested a resume: four bytes on disk, so the range starts at 4
    // under the kept validator.
    EXPECT_NE(server.heads().at(0).find("Range: bytes=4-\r\n"), std::string::npos);
    EXPECT_NE(server.heads().at(0).find("If-Range: \"v\"\r\n"), std::string::npos);
  }
}

// Bytes here of no known version are fetched anew: a part of a file is no
// answer to that request, whatever range it claims.
TEST(TransferSession, APartAnsweringARequestForTheWholeFileIsRefused) {
  FaultServer server([](const FaultServer::Connection& conn, const std::string&, int) {
    // The range is consistent in itself and covers a whole 4-byte file; it is refused only because
    // no range was asked for.
    conn.send(FaultServer::Answer("206 Partial Content",
                                  "Content-Length: 4\r\nContent-Range: bytes 0-3/4\r\n", "abcd"));
  });
  Fetch f;
  f.work.write("w.trn", "0123456789");  // no validator beside it
  const TransferResult r = f.get(server.url(), "w.trn");
  EXPECT_EQ(r.code, -2) << r.error;
  // The refusal comes before the local file is cut or written, so the ten old bytes remain.
  EXPECT_EQ(f.content("w.trn"), "0123456789");
  EXPECT_EQ(server.heads().at(0).find("Range:"), std::string::npos);
}

TEST(TransferSession, DownloadsAreCappedAndWhatOutgrewTheCapIsDeleted) {
  DownloadsAreCapped<NginxServer>();
}

// A body that never ends, in chunks, whatever length its head announced.
void SendEndlessChunks(const FaultServer::Connection& c, const std::string& head) {
  c.send(head);
  // The chunk size is hexadecimal: 1000 stands for the 4096 bytes that follow. At most 4096 such
  // chunks go out, 16 MiB in all. MSG_NOSIGNAL makes a send to a closed connection fail and end
  // the loop, where SIGPIPE would kill the test.
  const std::string chunk = "1000\r\n" + std::string(4096, 'z') + "\r\n";
  // Bounded, so that a transfer without a cap ends too.
  for (int i = 0; i < 4096 && ::send(c.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0; ++i) {
  }
  // The zero-length chunk ends the body properly for a client that is still reading.
  c.send("0\r\n\r\n");
}

TEST(TransferSession, EndlessBodiesStopAtTheCap) {
  struct EndlessCase {
    const char* what;
    std::string head;
    bool partialBefore;  // "0123" and a validator
    bool deleted;
  };
  // Transfer-Encoding overrides Content-Length in HTTP, so a head can announce 10 bytes, pass the
  // cap check and still be followed by far more. The cap must therefore be counted against the
  // bytes received too. Once they outgrow it the file is deleted, including the part that was
  // there before.
  const EndlessCase cases[] = {
      {"no length: refused before writing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false,
       false},
      {"a small length, then chunks",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n", false, true},
      {"a range, then chunks",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\nTransfer-Encoding: chunked\r\n\r\n",
       true, true},
  };
  for (const EndlessCase& c : cases) {
    SCOPED_TRACE(c.what);
    FaultServer server([&](const FaultServer::Connection& conn, const std::string&, int) {
      SendEndlessChunks(conn, c.head);
    });
    Fetch f;
    if (c.partialBefore) {
      f.work.write("e.info", "0123");
      f.keepValidator("e.info", "\"v\"");
    }
    // The last argument caps the file at 4096 bytes; the two empty callbacks mean no progress
    // reports and no pump.
    const TransferResult r = f.session.GetFile(server.url() + "e.info", f.local("e.info"), {}, {}, 4096);
    EXPECT_EQ(r.code, -2);
    EXPECT_EQ(fs::exists(f.local("e.info")), !c.deleted);
    // Refused for want of a length, the download still leaves the new file it had created, with
    // nothing in it.
    if (!c.deleted) {
      EXPECT_EQ(f.content("e.info"), "");
    }
    EXPECT_FALSE(f.hasValidator("e.info"));
  }
}

TEST(TransferSession, StalledOrTricklingServerEndsLikeADroppedConnection) {
  struct SlowCase {
    const char* what;
    FaultServer::Handler handler;
    std::string after;  // the partial file kept
  };
  const SlowCase cases[] = {
      {"stalled",
       [](const FaultServer::Connection& c, const std::string&, int) {
         // Ten of the announced 1000 bytes arrive, then the connection stays open in silence, so
         // only the low-speed limit can end the transfer.
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nETag: \"t\"\r\n\r\n0123456789");
         c.stall();
       },
       "0123456789"},
      // 200 bytes/s, well under the low-speed limit, for five seconds at most.
      {"trickling",
       [](const FaultServer::Connection& c, const std::string&, int) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nETag: \"t\"\r\n\r\n");
         // Ten bytes every 50 ms for 50 rounds is 500 bytes in about 2.5 seconds, so the file
         // cannot complete even if the client waits to the end.
         for (int i = 0; i < 50; ++i) {
           if (::send(c.fd, "0123456789", 10, MSG_NOSIGNAL) <= 0) return;
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
         }
       },
       ""},
  };
  for (const SlowCase& c : cases) {
    SCOPED_TRACE(c.what);
    FaultServer server(c.handler);
    TransferOptions options;
    // One second is shorter than the trickle lasts, so the client gives up while bytes are still
    // arriving.
    options.lowSpeedTime = std::chrono::seconds(1);
    Fetch f(options);
    const TransferResult r = f.get(server.url(), "slow.trn");
    EXPECT_EQ(r.code, -1);
    EXPECT_FALSE(r.noAnswer);
    EXPECT_GT(r.position, 0);
    EXPECT_LT(r.position, 1000);
    // How much of the trickle arrives depends on timing, so only the stalled case has fixed
    // content to compare.
    if (!c.after.empty()) {
      EXPECT_EQ(f.content("slow.trn"), c.after);
    }
    EXPECT_TRUE(f.hasValidator("slow.trn"));  // kept for the resume
    // Twenty calls in about one second of waiting mean that the pump runs at least every 50 ms or
    // so, even with no data coming in.
    EXPECT_GE(f.pumps, 20);                   // the caller's events kept flowing while it waited
  }
}

TEST(TransferSession, BatchFetchesManyFilesOverParallelConnections) {
  FetchesManyFilesAtOnce<NginxServer>("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
}

TEST(TransferSession, PumpCanStopABatch) {
  NginxServer nginx;
  {
    std::ofstream(nginx.root() + "/big.trn");
    fs::resize_file(nginx.root() + "/big.trn", std::int64_t{1} << 30);  // sparse
  }
  TransferOptions options;
  // With one transfer at a time the second file has to wait its turn while the first one runs.
  options.maxParallel = 1;
  Fetch f(options);
  const std::vector<FileTarget> targets = {{nginx.url() + "big.trn", f.local("a")},
                                           {nginx.url() + "big.trn", f.local("b")}};
  const auto results = f.session.GetFiles(targets, [] { return false; });
  // The file that was still waiting is reported as failed as well, so each target gets a result.
  for (const auto& r : results) EXPECT_EQ(r.code, -1);
  // A local file is opened only when its transfer starts, so a stop leaves no empty file for a
  // target still in the queue.
  EXPECT_FALSE(fs::exists(f.local("b")));
}

TEST(TransferSession, ACallbackThatThrowsEndsTheCallAndTheSessionServesTheNext) {
  ACallbackThatThrowsEndsTheCall<NginxServer>(
      [] {
        // Past the first 64 KiB the 96 KiB file needs about two more seconds at 16 KiB/s, so it is
        // still in flight when a callback throws halfway. The small files, 768 bytes each, never
        // reach the limit, and a resume with a Range header runs at full speed.
        return std::make_unique<NginxServer>(
            "set $rate 0; if ($http_range = \"\") { set $rate 16k; }\n"
            "limit_rate_after 64k; limit_rate $rate;\n");
      },
      "slow.trn");
}

}  // namespace
