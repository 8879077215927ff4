// The nginx fixture serves its root folder and logs each raw request line.
#include "NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// A socket connected to 127.0.0.1:port, or -1.
int Connect(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Success hands the open socket to the caller, who must close it; a refused connection closes it
  // here and gives -1.
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  ::close(s);
  return -1;
}

// One request over a fresh connection; returns the whole answer.
std::string RawGet(int port, const std::string& target) {
  const int s = Connect(port);
  EXPECT_GE(s, 0);
  // "Connection: close" makes the server hang up after its answer, which is what ends the read
  // loop below; with keep-alive, recv would go on waiting.
  const std::string req =
      "GET " + target + " HTTP/1.1\r\nHost: x\r\nUser-Agent: T\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(::send(s, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  ::close(s);
  return answer;
}

TEST(NginxServer, ServesRootAndLogsRequestLines) {
  NginxServer nginx;
  EXPECT_EQ(nginx.url(), "http://127.0.0.1:" + std::to_string(nginx.port()) + "/");
  nginx.put("a b.txt", "hello");
  const std::string ok = RawGet(nginx.port(), "/a%20b.txt");
  EXPECT_NE(ok.find("200 OK"), std::string::npos) << ok;
  // The body comes last in the answer, so its final five bytes are the whole file.
  EXPECT_EQ(ok.substr(ok.size() - 5), "hello");
  EXPECT_NE(RawGet(nginx.port(), "/missing").find("404"), std::string::npos);

  const auto log = nginx.requests(2);
  ASSERT_EQ(log.size(), 2u);
  // The target is logged as sent, with %20 still encoded, though the file served is "a b.txt".
  EXPECT_EQ(log[0].request, "GET /a%20b.txt HTTP/1.1");
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[0].userAgent, "T");
  EXPECT_EQ(log[0].bodyBytes, 5);
  EXPECT_EQ(log[1].status, 404);
  // Each RawGet opens its own socket, so the two requests carry different connection serials.
  EXPECT_NE(log[0].connection, log[1].connection);
}

TEST(NginxServer, ExtraConfigAndStop) {
  // Declared outside the block so that the number outlives the server.
  int port = 0;
  {
    NginxServer nginx("location = /old { return 301 $url/new; }");
    port = nginx.port();
    const std::string moved = RawGet(port, "/old");
    EXPECT_NE(moved.find("Location: " + nginx.url() + "new"), std::string::npos) << moved;
  }
  // Stopped with the object: the port no longer answers.
  EXPECT_EQ(Connect(port), -1);
}

}  // namespace
