#pragma once
// An update source over HTTP/2 with the faults of h2_fault_source.py (a
// malformed answer, a reset stream, a GOAWAY midway), serving the files of a
// folder over TLS with a certificate of its own. Runs Debian's python3-h2.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestCertificate.h"

extern char** environ;

class H2FaultSource {
 public:
  H2FaultSource(const std::string& root, const std::vector<std::string>& faults) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args{
        "/usr/bin/python3", MORVANE_H2_FAULT_SOURCE, "--root", root, "--cert", tls_.cert, "--key", tls_.key};
    args.insert(args.end(), faults.begin(), faults.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    while (spawned == 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (spawned != 0 || line.empty()) {
      Stop();
      throw std::runtime_error("h2_fault_source.py did not start");
    }
    url_ = "https://127.0.0.1:" + line + "/";
  }
  ~H2FaultSource() { Stop(); }
  H2FaultSource(const H2FaultSource&) = delete;
  H2FaultSource& operator=(const H2FaultSource&) = delete;

  const std::string& url() const { return url_; }
  // The certificate a client must trust.
  const std::string& caFile() const { return tls_.cert; }

 private:
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  TestCertificate tls_;
  pid_t pid_ = -1;
  std::string url_;
};
