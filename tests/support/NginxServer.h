#pragma once
// A real nginx on 127.0.0.1 for tests: started as a child process (not a
// daemon, one process) on a free port with its own configuration, document
// root, pid file, temporary folders and logs in a fresh temporary folder, and
// stopped with the object. Works as root and as a normal user, since the
// single process never changes its user. Plain C++ (no Qt), header only.
//
//   NginxServer nginx;
//   nginx.put("MorvaneUpd.info", "a.dll\r\n");
//   ... fetch nginx.url() + "MorvaneUpd.info" ...
//   auto log = nginx.waitForAccessLog(1);   // one line per request
//   NginxServer::Parse(log[0]).request == "GET /MorvaneUpd.info HTTP/1.1"
//
// Extra directives for the server block (locations, redirects) can be given
// to the constructor; "$url" in them is replaced with url() without its
// trailing "/". With a certificate and key (PEM files) it speaks HTTPS, with
// HTTP/2 offered, and url() starts with "https://".

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class NginxServer {
 public:
  static constexpr const char* kBinary = "/usr/sbin/nginx";

  // One line of the access log, split into its fields.
  struct Request {
    std::string request;      // the raw request line, "GET /a%20b HTTP/1.1"
    int status = 0;           // status code sent
    std::string range;        // Range header or "-"
    std::string userAgent;    // User-Agent header or "-"
    std::string accept;       // Accept header or "-"
    std::string connection;   // serial number of the connection: equal for keep-alive
    long long bodyBytes = 0;  // body bytes sent
  };

  explicit NginxServer(const std::string& extraServerConfig = "", const std::string& tlsCert = "",
                       const std::string& tlsKey = "")
      : tlsCert_(tlsCert), tlsKey_(tlsKey) {
    char tmpl[] = "/tmp/morvane-nginx-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("NginxServer: mkdtemp failed");
    dir_ = tmpl;
    root_ = dir_ + "/root";
    std::filesystem::create_directories(root_);
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      std::filesystem::create_directories(dir_ + "/tmp/" + t);
    // Another process may take the port between probe and start: try again.
    std::string lastError;
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreePort();
      writeConfig(extraServerConfig);
      if (start(lastError)) return;
    }
    removeDir();
    throw std::runtime_error("NginxServer: nginx did not start: " + lastError);
  }

  ~NginxServer() {
    stop();
    removeDir();
  }
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // "http://127.0.0.1:PORT/", with the trailing slash.
  std::string url() const {
    return (tlsCert_.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_) + "/";
  }
  int port() const { return port_; }
  // The document root, without a trailing slash; files put here are served.
  const std::string& root() const { return root_; }
  // Writes a file under the document root (creating folders); returns its path.
  std::string put(const std::string& relPath, const std::string& content) const {
    const std::filesystem::path p = std::filesystem::path(root_) / relPath;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p.string();
  }

  // The ETag nginx gives a file under the root: its modification time and
  // size in hex.
  std::string etag(const std::string& relPath) const {
    struct stat st {};
    ::stat((root_ + "/" + relPath).c_str(), &st);
    std::ostringstream text;
    text << '"' << std::hex << st.st_mtime << '-' << st.st_size << '"';
    return text.str();
  }

  // The access log's lines as they stand now.
  std::vector<std::string> accessLog() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ + "/access.log", std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // nginx writes a line after it has sent the answer, so a client may see
  // the answer first: waits (up to the timeout) until at least `count` lines
  // are there, then returns all lines.
  std::vector<std::string> waitForAccessLog(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    auto lines = accessLog();
    while (lines.size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      lines = accessLog();
    }
    return lines;
  }
  // Parsed lines; waits for at least `count` of them as waitForAccessLog.
  std::vector<Request> requests(std::size_t count = 0) const {
    std::vector<Request> out;
    for (const std::string& line : waitForAccessLog(count)) out.push_back(Parse(line));
    return out;
  }
  static Request Parse(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, '\t');) f.push_back(field);
    f.resize(7);
    Request r;
    r.request = f[0];
    r.status = std::atoi(f[1].c_str());
    r.range = f[2];
    r.userAgent = f[3];
    r.accept = f[4];
    r.connection = f[5];
    r.bodyBytes = std::atoll(f[6].c_str());
    return r;
  }

  // nginx's own error log, for failure messages.
  std::string errorLog() const {
    std::ifstream in(dir_ + "/error.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (s >= 0) ::close(s);
      throw std::runtime_error("NginxServer: no free port");
    }
    ::close(s);
    return ntohs(a.sin_port);
  }

  static bool Answers(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) ::close(s);
    return ok;
  }

  void writeConfig(const std::string& extra) const {
    std::string server = extra;
    const std::string base = url().substr(0, url().size() - 1);
    for (std::size_t at; (at = server.find("$url")) != std::string::npos;) server.replace(at, 4, base);
    std::ofstream c(dir_ + "/nginx.conf", std::ios::trunc);
    c << "daemon off;\n"
         "master_process off;\n"
         "worker_processes 1;\n"
         "pid "
      << dir_ << "/nginx.pid;\n"
      << "error_log " << dir_ << "/error.log warn;\n"
      << "events { worker_connections 1024; }\n"
         "http {\n"
         "  default_type application/octet-stream;\n"
         "  log_format morvane '$request\\t$status\\t$http_range\\t$http_user_agent\\t$http_accept\\t"
         "$connection\\t$body_bytes_sent';\n"
         "  access_log "
      << dir_ << "/access.log morvane;\n"
      << "  client_body_temp_path " << dir_ << "/tmp/client_body;\n"
      << "  proxy_temp_path " << dir_ << "/tmp/proxy;\n"
      << "  fastcgi_temp_path " << dir_ << "/tmp/fastcgi;\n"
      << "  uwsgi_temp_path " << dir_ << "/tmp/uwsgi;\n"
      << "  scgi_temp_path " << dir_ << "/tmp/scgi;\n"
      << "  sendfile on;\n"
         "  keepalive_requests 100000;\n"
         "  keepalive_timeout 60s;\n"
         "  server {\n"
         "    listen 127.0.0.1:"
      << port_ << (tlsCert_.empty() ? "" : " ssl http2") << ";\n"
      << (tlsCert_.empty()
              ? ""
              : "    ssl_certificate " + tlsCert_ + ";\n    ssl_certificate_key " + tlsKey_ + ";\n")
      << "    server_name localhost;\n"
         "    root "
      << root_ << ";\n"
      << server << "\n"
      << "  }\n"
         "}\n";
  }

  bool start(std::string& error) {
    const std::string conf = dir_ + "/nginx.conf";
    const std::string errLog = dir_ + "/error.log";
    const std::string out = dir_ + "/stderr.log";
    const std::string prefix = dir_ + "/";
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
      error = "fork failed";
      return false;
    }
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
      if (::getppid() != parent) ::_exit(127);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execl(kBinary, kBinary, "-p", prefix.c_str(), "-c", conf.c_str(), "-e", errLog.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        std::ifstream in(out);
        error = std::string(std::istreambuf_iterator<char>(in), {}) + errorLog();
        return false;
      }
      if (Answers(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
    error = "no answer within 10 s";
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  void removeDir() const {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string tlsCert_, tlsKey_;
  std::string dir_;
  std::string root_;
  int port_ = 0;
  pid_t pid_ = -1;
};
