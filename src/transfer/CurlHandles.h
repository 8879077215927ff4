#pragma once
// libcurl's handles, each owned by one object that frees it however its
// owner goes, and the set-up of an easy handle for one request.

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TransferSession.h"

namespace morvane {

// libcurl's handle types are all void: one deleter each.
struct EasyFree {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ShareFree {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
struct HeaderListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;
using MultiHandle = std::unique_ptr<CURLM, MultiFree>;
using ShareHandle = std::unique_ptr<CURLSH, ShareFree>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

// `list` with `line` after it; throws std::bad_alloc when libcurl has no room.
HeaderList WithHeader(HeaderList list, const std::string& line);

// An easy handle and whether it is part of a multi handle now: it leaves the
// multi handle before it is freed, whatever way its owner goes.
class AttachedEasy {
 public:
  AttachedEasy() = default;
  // Adds `easy` to `multi`; throws when libcurl refuses it.
  AttachedEasy(CURLM* multi, EasyHandle easy);
  AttachedEasy(AttachedEasy&& other) noexcept;
  AttachedEasy& operator=(AttachedEasy&& other) noexcept;
  ~AttachedEasy() { Detach(); }

  CURL* get() const { return easy_.get(); }
  explicit operator bool() const { return static_cast<bool>(easy_); }
  // Out of the multi handle, and in again: a redirect goes on the same handle.
  void Detach() noexcept;
  void Attach();
  // Out of the multi handle, and no longer owned here.
  EasyHandle Release() noexcept;

 private:
  CURLM* multi_ = nullptr;
  EasyHandle easy_;
  bool added_ = false;
};

// What one request asks of its easy handle.
struct EasyRequest {
  std::string url;
  curl_slist* headers = nullptr;  // nullptr: the session's own
  std::int64_t resumeFrom = 0;    // a range from this byte on; 0: the whole file
  std::int64_t maxBytes = kNoSizeLimit;
  curl_write_callback onBody = nullptr;
  void* owner = nullptr;      // handed to onBody, and kept as the handle's private pointer
  char* errorText = nullptr;  // CURL_ERROR_SIZE bytes
};

// The handles a session keeps between its calls: the multi handle with its
// connections, the shared TLS sessions and name look-ups, and easy handles
// ready for the next request.
class Connections {
 public:
  Connections(int parallel, bool multiplex);
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  CURLM* multi() const { return multi_.get(); }
  // A handle set up for `request` and added to the multi handle.
  AttachedEasy Start(const EasyRequest& request, const TransferOptions& options);
  // Takes back the handle of a request that ended; `answered`: a status
  // line came back over it. Never throws.
  void Recycle(AttachedEasy easy, bool answered) noexcept;
  // The last answer came over a connection that carries many requests at
  // once (HTTP/2): a batch may then have many more files in flight.
  bool Multiplexed() const { return multiplexed_; }

 private:
  // Declared in the order they may be freed backwards: easy handles first,
  // the share handle last.
  ShareHandle share_;
  HeaderList headers_;
  MultiHandle multi_;
  std::vector<EasyHandle> idle_;
  bool multiplexed_ = false;
};

}  // namespace morvane
