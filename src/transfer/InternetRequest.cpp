/*
 * Wraps the WinINet calls a download needs: one client handle carries the timeouts, requests are
 * opened on it, and their status, headers and body are read from the request handle. Failures show
 * as a null handle, 0, an empty string or -1, with the reason left in the thread's last error.
 * LastInternetFailure must therefore run before another Windows call replaces it.
 */
#include "InternetRequest.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace morvane {
namespace {

// The client's cache plays no part: answers are neither taken from it nor
// kept in it, so that a range always continues the server's file.
constexpr DWORD kRequestFlags = INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE |
                                INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES |
                                INTERNET_FLAG_NO_UI;

void SetTimeout(HINTERNET h, DWORD option, std::chrono::milliseconds value) {
  // Clamped before the cast to 32 bits, so that a huge value cannot wrap to a short timeout; zero
  // or less becomes 1 ms.
  DWORD ms = static_cast<DWORD>(std::clamp<long long>(value.count(), 1, 0x7FFFFFFF));
  ::InternetSetOptionA(h, option, &ms, sizeof ms);
}

// Every thread of a batch has a connection of its own; WinINet's own limit
// per server is lower.
void AllowConnections(DWORD count) {
  // A null handle addresses the settings of the whole process, so a limit is only raised: with a
  // count of 4, a limit of 2 becomes 4 and one of 10 stays.
  for (const DWORD option :
       {INTERNET_OPTION_MAX_CONNS_PER_SERVER, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER}) {
    DWORD now = 0, size = sizeof now;
    if (!::InternetQueryOptionA(nullptr, option, &now, &size) || now < count)
      ::InternetSetOptionA(nullptr, option, &count, sizeof count);
  }
}

// Certificate and proxy script failures count as no connection, since no answer can come before
// they are solved. Short is never returned from here.
Breakoff BreakoffOf(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_TIMEOUT:
      return Breakoff::TimedOut;
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_INVALID_URL:
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
    case ERROR_INTERNET_BAD_AUTO_PROXY_SCRIPT:
    case ERROR_INTERNET_UNABLE_TO_DOWNLOAD_SCRIPT:
      return Breakoff::NoConnection;
    default:
      return Breakoff::Other;
  }
}

std::string ErrorText(DWORD error) {
  char* text = nullptr;
  // WinINet's own codes have their texts in its DLL, not in the system's table. Inserts are
  // ignored because no arguments are passed for them.
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   ::GetModuleHandleA("wininet.dll"), error, 0,
                                   reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = "WinINet error " + std::to_string(error);
  if (n > 0 && text) {
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
      message.pop_back();
    if (!message.empty()) out += ": " + message;
  }
  // FormatMessageA allocated this buffer, so it is freed here with LocalFree.
  if (text) ::LocalFree(text);
  return out;
}

}  // namespace

InternetClient::InternetClient(const TransferOptions& options) {
  handle_.reset(::InternetOpenA("MORVANE", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!handle_) throw std::runtime_error(ErrorText(::GetLastError()));
  HINTERNET h = handle_.get();
  // Options set on the client handle are inherited by the requests opened from it, so they are set
  // before any request.
  SetTimeout(h, INTERNET_OPTION_CONNECT_TIMEOUT, options.connectTimeout);
  SetTimeout(h, INTERNET_OPTION_SEND_TIMEOUT, options.lowSpeedTime);
  // A read that waits this long ends as a stalled one; slower trickles are
  // cut by the download itself.
  SetTimeout(h, INTERNET_OPTION_RECEIVE_TIMEOUT, options.lowSpeedTime);
  // At least 1, as a negative value would turn into a huge DWORD.
  AllowConnections(static_cast<DWORD>(std::max(options.maxParallel, 1)));
}

InternetFailure LastInternetFailure() {
  // Taken first, because ErrorText makes Windows calls that may change the last error.
  const DWORD error = ::GetLastError();
  return {BreakoffOf(error), ErrorText(error)};
}

// Redirects are not followed, so a 302 comes back as an answer like any other.
InternetHandle OpenAddress(HINTERNET client, const std::string& url, const std::string& headers) {
  return InternetHandle(::InternetOpenUrlA(client, url.c_str(), headers.c_str(),
                                           static_cast<DWORD>(headers.size()), kRequestFlags, 0));
}

long StatusOf(HINTERNET request) {
  DWORD status = 0, size = sizeof status;
  if (!::HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
    return 0;
  return static_cast<long>(status);
}

// A missing header and a failed query both give an empty string. A value too long for 256 bytes
// gets one more try at the size WinINet asked for: 300 leads to a buffer of 301. Beyond 64 KB it
// is given up.
std::string HeaderOf(HINTERNET request, DWORD query) {
  std::string value(256, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD size = static_cast<DWORD>(value.size());
    if (::HttpQueryInfoA(request, query, value.data(), &size, nullptr)) {
      // On success the size leaves out the terminating null.
      value.resize(size);
      return value;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > 64 * 1024) break;
    value.resize(size + 1);
  }
  return {};
}

// Resolves a relative location against the base: "c.dat" against a path "/a/b.dat" gives
// "/a/c.dat". The buffer grows once, as in HeaderOf.
std::string CombinedAddress(const std::string& base, const std::string& location) {
  std::string out(2048, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD size = static_cast<DWORD>(out.size());
    if (::InternetCombineUrlA(base.c_str(), location.c_str(), out.data(), &size, ICU_NO_ENCODE)) {
      out.resize(size);
      return out;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > 64 * 1024) break;
    out.resize(size + 1);
  }
  return {};
}

// Returns the bytes read, 0 at the end of the body, or -1 on failure.
long long ReadSome(HINTERNET request, char* into, std::size_t size) {
  // A read of the whole buffer would wait until it is full; asking what has
  // come first lets a slow body report, and stop, as it goes.
  DWORD available = 0;
  if (!::InternetQueryDataAvailable(request, &available, 0, 0)) return -1;
  if (available == 0) return 0;
  DWORD read = 0;
  // With 8000 bytes waiting and room for 4096, 4096 are read and the rest stays for the next call.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(available, size));
  if (!::InternetReadFile(request, into, want, &read)) return -1;
  return read;
}

}  // namespace morvane
