#include "CurlHandles.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "AsciiCase.h"

namespace morvane {
namespace {

constexpr std::int64_t kSmallFile = 64 * 1024;  // files up to this size take libcurl's default receive buffer

struct GlobalInit {
  GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

bool IsHttps(std::string_view url) {
  return SameTextAscii(url.substr(0, 8), "https://");
}

}  // namespace

HeaderList WithHeader(HeaderList list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list.get(), line.c_str());
  if (!longer) throw std::bad_alloc();
  list.release();
  return HeaderList(longer);
}

AttachedEasy::AttachedEasy(CURLM* multi, EasyHandle easy) : multi_(multi), easy_(std::move(easy)) {
  Attach();
}

AttachedEasy::AttachedEasy(AttachedEasy&& other) noexcept
    : multi_(other.multi_), easy_(std::move(other.easy_)), added_(std::exchange(other.added_, false)) {}

AttachedEasy& AttachedEasy::operator=(AttachedEasy&& other) noexcept {
  if (this != &other) {
    Detach();
    multi_ = other.multi_;
    easy_ = std::move(other.easy_);
    added_ = std::exchange(other.added_, false);
  }
  return *this;
}

void AttachedEasy::Detach() noexcept {
  if (added_) curl_multi_remove_handle(multi_, easy_.get());
  added_ = false;
}

void AttachedEasy::Attach() {
  if (added_ || !easy_) return;
  const CURLMcode rc = curl_multi_add_handle(multi_, easy_.get());
  if (rc != CURLM_OK) throw std::runtime_error(curl_multi_strerror(rc));
  added_ = true;
}

EasyHandle AttachedEasy::Release() noexcept {
  Detach();
  return std::move(easy_);
}

Connections::Connections(int parallel, bool multiplex) {
  static GlobalInit init;
  share_.reset(curl_share_init());
  multi_.reset(curl_multi_init());
  if (!share_ || !multi_) throw std::bad_alloc();
  CURLM* multi = multi_.get();
  if (!multiplex) curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(parallel));
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(parallel));
  // As many streams on one HTTP/2 connection as the server allows.
  curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS, 1000L);
  // Every connection of the session resumes the TLS session of the first
  // and shares its name look-up; one thread only, so no locks.
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  headers_ = WithHeader(nullptr, "Accept: */*");
}

AttachedEasy Connections::Start(const EasyRequest& r, const TransferOptions& o) {
  EasyHandle easy;
  if (idle_.empty()) {
    easy.reset(curl_easy_init());
    if (!easy) throw std::bad_alloc();
  } else {
    easy = std::move(idle_.back());
    idle_.pop_back();
    curl_easy_reset(easy.get());
  }
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "MORVANE");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headers ? r.headers : headers_.get());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // followed by the download, which checks each step
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // Over HTTPS a batch may share one HTTP/2 connection; plain HTTP/1.1
  // takes a connection per file in flight.
  curl_easy_setopt(e, CURLOPT_PIPEWAIT, IsHttps(r.url) ? 1L : 0L);
  // A large receive buffer only for what may be large: a list pass has
  // many small files in flight, each with a buffer of its own.
  if (r.maxBytes > kSmallFile) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(o.connectTimeout.count()));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, std::max(o.lowSpeedLimit, 1L));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.lowSpeedTime.count()));
  if (!o.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o.caFile.c_str());
  if (r.resumeFrom > 0) curl_easy_setopt(e, CURLOPT_RANGE, (std::to_string(r.resumeFrom) + "-").c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, r.onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, r.owner);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r.errorText);
  curl_easy_setopt(e, CURLOPT_PRIVATE, r.owner);
  curl_easy_setopt(e, CURLOPT_SHARE, share_.get());
  return AttachedEasy(multi_.get(), std::move(easy));
}

void Connections::Recycle(AttachedEasy attached, bool answered) noexcept {
  if (!attached) return;
  long version = 0;
  if (answered && curl_easy_getinfo(attached.get(), CURLINFO_HTTP_VERSION, &version) == CURLE_OK)
    multiplexed_ = version >= CURL_HTTP_VERSION_2_0;
  EasyHandle easy = attached.Release();
  // Nothing of the request's own may be reached through an idle handle.
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, nullptr);
  try {
    idle_.push_back(std::move(easy));
  } catch (...) {
    // No room to keep it: freed instead.
  }
}

}  // namespace morvane
