#include "TransferSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

#include "CurlHandles.h"
#include "Download.h"
#include "DownloadBatch.h"

namespace morvane {
namespace {

// libcurl under a batch: the session's multi handle, driven by the batch's
// loop. What a libcurl callback caught goes on from here, outside of
// libcurl.
class CurlCarrier {
 public:
  CurlCarrier(Connections& connections, const TransferOptions& options)
      : connections_(connections), options_(options) {}

  void Start(Download& d) { d.Start(connections_, options_); }

  std::vector<Download*> Advance(const std::vector<std::shared_ptr<Download>>& active) {
    int running = 0;
    curl_multi_perform(connections_.multi(), &running);
    for (const auto& d : active)
      if (d->Failure()) std::rethrow_exception(d->Failure());
    for (const auto& d : active) d->ReportNews();
    std::vector<Download*> ended;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(connections_.multi(), &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      Download* d = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &d);
      const CURLcode rc = m->data.result;  // `m` goes with the handle's removal
      if (!d->Finish(rc)) ended.push_back(d);
    }
    return ended;
  }

  void Wait(std::chrono::milliseconds wait) {
    curl_multi_poll(connections_.multi(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }

  void Release(Download& d) noexcept { d.Recycle(connections_); }

 private:
  Connections& connections_;
  const TransferOptions& options_;
};

}  // namespace

TransferSession::TransferSession(TransferOptions options)
    : options_(options),
      connections_(std::make_unique<Connections>(std::max(options.maxParallel, 1), options.multiplex)) {}

TransferSession::~TransferSession() = default;

TransferResult TransferSession::GetFile(const std::string& url, const std::filesystem::path& local,
                                        const TProgressSink& progress, const TPumpEvents& pump,
                                        std::int64_t maxBytes) {
  if (busy_) return TransferSession(options_).GetFile(url, local, progress, pump, maxBytes);
  CurlCarrier carrier(*connections_, options_);
  return DownloadOne<Download>(busy_, carrier, options_, url, local, progress, pump, maxBytes);
}

std::vector<TransferResult> TransferSession::GetFiles(const std::vector<FileTarget>& targets,
                                                      const TPumpEvents& pump, const TFileDone& done) {
  if (busy_) return TransferSession(options_).GetFiles(targets, pump, done);
  const int parallel = std::max(options_.maxParallel, 1);
  CurlCarrier carrier(*connections_, options_);
  return DownloadAll<Download>(
      busy_, carrier, options_, targets, pump, done,
      connections_->Multiplexed() ? std::max(options_.maxStreams, parallel) : parallel);
}

TransferResult TransferSession::Probe(const std::string& url, const TPumpEvents& pump) {
  if (busy_) return TransferSession(options_).Probe(url, pump);
  CurlCarrier carrier(*connections_, options_);
  return ProbeOnce<Download>(busy_, carrier, options_, url, pump);
}

}  // namespace morvane
