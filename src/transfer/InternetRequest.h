#pragma once
// WinINet's handles, each closed by the object that owns it, and the few
// calls a download makes of them. Blocking calls: each download runs them on
// a thread of its own.

#include <windows.h>
#include <wininet.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "DownloadEnd.h"
#include "TransferSession.h"

namespace morvane {

struct InternetClose {
  void operator()(HINTERNET h) const { ::InternetCloseHandle(h); }
};
using InternetHandle = std::unique_ptr<void, InternetClose>;

// The client handle of a session: the agent, the system's proxy settings,
// the timeouts. Shared by the session and every thread still using it.
class InternetClient {
 public:
  InternetClient(const TransferOptions& options);
  HINTERNET get() const { return handle_.get(); }

 private:
  InternetHandle handle_;
};

// What a failed call of WinINet broke off, and its text.
struct InternetFailure {
  Breakoff breakoff = Breakoff::Other;
  std::string text;
};
InternetFailure LastInternetFailure();

// A GET of `url` with `headers` ("Name: value\r\n" lines), redirects left to
// the caller and nothing read from or written to the cache. Null when no
// answer came (see LastInternetFailure).
InternetHandle OpenAddress(HINTERNET client, const std::string& url, const std::string& headers);

long StatusOf(HINTERNET request);
// A header of the answer; empty when missing.
std::string HeaderOf(HINTERNET request, DWORD query);
// `location` taken relative to `base`; empty when the two do not combine.
std::string CombinedAddress(const std::string& base, const std::string& location);

// Up to `size` bytes of the body as soon as any have come; 0 at its end,
// -1 when the read failed (see LastInternetFailure).
long long ReadSome(HINTERNET request, char* into, std::size_t size);

}  // namespace morvane
