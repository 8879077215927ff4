#include "TransferSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

#include "CurlHandles.h"
#include "Download.h"
#include "Errors.h"

namespace morvane {
namespace {

using TMakeDownload = std::function<std::unique_ptr<Download>(std::size_t index)>;
using TSettled = std::function<void(Download& download)>;

// One call's downloads on the session's multi handle. The caller's callbacks
// (progress, pump, done) are called from this loop only, between libcurl's
// calls, so that whatever they throw leaves libcurl as it was; the batch
// then ends every download it still holds before the exception goes on.
class Batch {
 public:
  // `busy` marks the session's call in progress: a call from within the
  // caller's callbacks then takes a session of its own.
  Batch(bool& busy, Connections& connections, const TransferOptions& options, const TPumpEvents& pump,
        const TransferSession::TFileDone* done, const TSettled& settled)
      : busy_(busy),
        connections_(connections),
        options_(options),
        pump_(pump),
        done_(done),
        settled_(settled) {
    busy_ = true;
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  // Empty after a return; after an exception every download still here
  // leaves the multi handle, closes its file and keeps what a stop keeps.
  ~Batch() {
    for (const auto& d : active_) {
      d->Abandon();
      d->Recycle(connections_);
    }
    busy_ = false;
  }

  // Runs `count` downloads, made by `make` in index order as slots free; each
  // ends in `done` and then `settled`, after which it is freed.
  void Run(std::size_t count, const TMakeDownload& make, int parallel);

 private:
  void Conclude(Download& d) {
    if (done_ && *done_) (*done_)(d.Index(), d.Result());
    settled_(d);
  }
  void Finished(Download& d);
  void ReadMessages();
  void StopAll(std::size_t count, const TMakeDownload& make);

  bool& busy_;
  Connections& connections_;
  const TransferOptions& options_;
  const TPumpEvents& pump_;
  const TransferSession::TFileDone* done_;  // none for a single file
  const TSettled& settled_;
  // Downloads are made as slots free and go as soon as their file ends, so
  // that a long batch holds only the files in flight.
  std::vector<std::unique_ptr<Download>> active_;
  std::size_t next_ = 0;
};

void Batch::Finished(Download& d) {
  d.Recycle(connections_);
  const auto at = std::find_if(active_.begin(), active_.end(), [&](const auto& p) { return p.get() == &d; });
  const std::unique_ptr<Download> gone = std::move(*at);
  *at = std::move(active_.back());
  active_.pop_back();
  gone->ReportNews();
  Conclude(*gone);
}

void Batch::ReadMessages() {
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(connections_.multi(), &left)) {
    if (m->msg != CURLMSG_DONE) continue;
    Download* d = nullptr;
    curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &d);
    const CURLcode rc = m->data.result;  // `m` goes with the handle's removal
    if (!d->Finish(rc)) Finished(*d);
  }
}

void Batch::StopAll(std::size_t count, const TMakeDownload& make) {
  while (!active_.empty()) {
    Download& d = *active_.back();
    d.Stop();
    Finished(d);
  }
  for (; next_ < count; ++next_) {
    const std::unique_ptr<Download> d = make(next_);
    d->Stop();
    Conclude(*d);
  }
}

void Batch::Run(std::size_t count, const TMakeDownload& make, int parallel) {
  auto lastPump = std::chrono::steady_clock::now();
  for (;;) {
    while (active_.size() < static_cast<std::size_t>(parallel) && next_ < count) {
      std::unique_ptr<Download> d = make(next_++);
      if (d->NeedsFile()) {
        try {
          d->OpenFile();
        } catch (const EInOutError& e) {
          d->FailOpen(std::current_exception(), e.what());
          Conclude(*d);
          continue;
        }
      }
      active_.push_back(std::move(d));
      active_.back()->Start(connections_, options_);
    }
    if (active_.empty()) break;

    int running = 0;
    curl_multi_perform(connections_.multi(), &running);
    // What a libcurl callback caught goes on from here, outside of libcurl.
    for (const auto& d : active_)
      if (d->Failure()) std::rethrow_exception(d->Failure());
    for (const auto& d : active_) d->ReportNews();
    ReadMessages();
    if (active_.empty() && next_ >= count) break;

    const auto sincePump = std::chrono::steady_clock::now() - lastPump;
    if (sincePump < options_.pumpInterval && !active_.empty()) {
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(options_.pumpInterval - sincePump);
      curl_multi_poll(connections_.multi(), nullptr, 0,
                      static_cast<int>(std::max<long long>(wait.count(), 1)), nullptr);
    }
    if (std::chrono::steady_clock::now() - lastPump < options_.pumpInterval) continue;
    for (const auto& d : active_) d->ReportTick();
    const bool goOn = !pump_ || pump_();
    lastPump = std::chrono::steady_clock::now();
    if (!goOn) return StopAll(count, make);
  }
}

}  // namespace

TransferSession::TransferSession(TransferOptions options)
    : options_(options),
      connections_(std::make_unique<Connections>(std::max(options.maxParallel, 1), options.multiplex)) {}

TransferSession::~TransferSession() = default;

TransferResult TransferSession::GetFile(const std::string& url, const std::filesystem::path& local,
                                        const TProgressSink& progress, const TPumpEvents& pump,
                                        std::int64_t maxBytes) {
  if (busy_) return TransferSession(options_).GetFile(url, local, progress, pump, maxBytes);
  auto download = std::make_unique<Download>(0, url, local, maxBytes, &progress);
  download->OpenFile();
  if (pump) pump();
  TransferResult result;
  const TSettled settled = [&](Download& d) { result = d.TakeResult(); };
  Batch batch(busy_, *connections_, options_, pump, nullptr, settled);
  batch.Run(
      1, [&](std::size_t) { return std::move(download); }, 1);
  if (progress) progress(result.position, result.maximum);
  return result;
}

std::vector<TransferResult> TransferSession::GetFiles(const std::vector<FileTarget>& targets,
                                                      const TPumpEvents& pump, const TFileDone& done) {
  if (busy_) return TransferSession(options_).GetFiles(targets, pump, done);
  std::vector<TransferResult> results(targets.size());
  const auto make = [&](std::size_t i) {
    return std::make_unique<Download>(i, targets[i].url, targets[i].local, targets[i].maxBytes, nullptr);
  };
  const int parallel = std::max(options_.maxParallel, 1);
  const TSettled settled = [&](Download& d) { results[d.Index()] = d.TakeResult(); };
  Batch batch(busy_, *connections_, options_, pump, &done, settled);
  batch.Run(targets.size(), make,
            connections_->Multiplexed() ? std::max(options_.maxStreams, parallel) : parallel);
  return results;
}

TransferResult TransferSession::Probe(const std::string& url, const TPumpEvents& pump) {
  if (busy_) return TransferSession(options_).Probe(url, pump);
  TransferResult result;
  const TSettled settled = [&](Download& d) { result = d.TakeResult(); };
  Batch batch(busy_, *connections_, options_, pump, nullptr, settled);
  batch.Run(
      1, [&](std::size_t) { return Download::Probe(url); }, 1);
  return result;
}

}  // namespace morvane
