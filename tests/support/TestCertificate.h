/*
 * Has the openssl tool write a key and certificate into a temporary folder, which is removed with
 * the object.
 */
#pragma once
// A self-signed certificate for 127.0.0.1, made fresh for a test.

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "TempDir.h"

struct TestCertificate {
  TempDir dir;
  // Declared after dir, since members initialise in order and both paths are built from it.
  std::string cert = dir / "cert.pem", key = dir / "key.pem";
  TestCertificate() {
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
        "/CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + cert + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl failed");
  }
};
