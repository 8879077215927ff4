#pragma once
// The nginx that with_nginx.py runs beside Wine for a Windows test program:
// where it listens, its document root and its access log, from the
// environment. One nginx serves the whole program: each fixture empties the
// root and reads only the log lines written since it was made.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class RunningNginx {
 public:
  // One line of the access log, split into its fields.
  struct Request {
    std::string request;  // the raw request line, "GET /a%20b HTTP/1.1"
    int status = 0;
    std::string range;  // Range header or "-"
    std::string userAgent;
    std::string accept;
    std::string connection;  // serial number of the connection: equal for keep-alive
  };

  RunningNginx() : root_(Env("MORVANE_NGINX_ROOT")), log_(Env("MORVANE_NGINX_LOG")) {
    for (const auto& entry : std::filesystem::directory_iterator(root_)) std::filesystem::remove_all(entry);
    seen_ = Lines().size();
  }

  // "http://127.0.0.1:PORT/"; over HTTPS with a certificate for localhost,
  // trusted once TrustTestCertificate() has run, or never trusted.
  static std::string Url() { return Env("MORVANE_NGINX_URL"); }
  std::string url() const { return Url(); }
  static std::string TlsUrl() { return Env("MORVANE_NGINX_TLS_URL"); }
  static std::string UntrustedUrl() { return Env("MORVANE_NGINX_UNTRUSTED_URL"); }
  // A server that stalls (under stall/) or drops (under drop/) an answer
  // halfway; see with_nginx.py.
  static std::string FaultyUrl() { return Env("MORVANE_FAULTY_URL"); }
  // An address where nothing listens.
  static std::string ClosedUrl() { return Env("MORVANE_CLOSED_URL"); }
  // The DER file of the certificate TlsUrl() shows.
  static std::string CertificateFile() { return Env("MORVANE_NGINX_CA"); }

  // Writes a file under the root; `name` is UTF-8.
  std::filesystem::path put(const std::string& name, const std::string& content) const {
    const std::filesystem::path path = std::filesystem::path(root_) / std::u8string(name.begin(), name.end());
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
  // The ETag nginx gives a file: its modification time and size in hex.
  std::string etag(const std::string& name) const {
    struct _stat64 st {};
    ::_stat64((root_ + "/" + name).c_str(), &st);
    std::ostringstream text;
    text << '"' << std::hex << st.st_mtime << '-' << st.st_size << '"';
    return text.str();
  }

  // The requests logged since the fixture was made; waits up to 5 s for at
  // least `count` (nginx logs a request after its answer).
  std::vector<Request> requests(std::size_t count = 0) const {
    return requestsUntil([&](const std::vector<Request>& r) { return r.size() >= count; });
  }
  // Those of them whose request line has `part`, waiting for one.
  std::vector<Request> requestsFor(const std::string& part) const {
    std::vector<Request> found;
    for (const Request& r : requestsUntil([&](const std::vector<Request>& all) {
           for (const Request& r : all)
             if (r.request.find(part) != std::string::npos) return true;
           return false;
         }))
      if (r.request.find(part) != std::string::npos) found.push_back(r);
    return found;
  }

 private:
  template <class Enough>
  std::vector<Request> requestsUntil(const Enough& enough) const {
    std::vector<Request> out;
    for (int i = 0; i < 1000; ++i) {
      out.clear();
      const std::vector<std::string> lines = Lines();
      for (std::size_t n = seen_; n < lines.size(); ++n) out.push_back(Parse(lines[n]));
      if (enough(out)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
  }
  static Request Parse(const std::string& line) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, '\t');) f.push_back(field);
    f.resize(6);
    return {f[0], std::atoi(f[1].c_str()), f[2], f[3], f[4], f[5]};
  }
  static std::string Env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
      throw std::runtime_error(std::string(name) + " is not set: run under with_nginx.py");
    return value;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(log_, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string root_, log_;
  std::size_t seen_ = 0;
};
