#pragma once
// One call of a session: its downloads run as slots free, whatever client
// carries them. The caller's callbacks (progress, pump, done) are called
// from this loop only, never from within the client, so that whatever they
// throw leaves the client as it was; the batch then ends every download it
// still holds before the exception goes on.
//
// A download type D has Index, NeedsFile, OpenFile, FailOpen, Stop,
// Abandon, ReportNews, ReportTick, Result and TakeResult, a constructor
// (index, url, local, maxBytes, progress) and D::Probe(url). A carrier of
// the client has:
//   void Start(D&)               sends the download's request
//   std::vector<D*> Advance(const std::vector<std::shared_ptr<D>>& active)
//                                moves the transfers on; the downloads that
//                                ended, their results settled
//   void Wait(std::chrono::milliseconds)   until there is news, at most that long
//   void Release(D&) noexcept    the download leaves the client

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Errors.h"
#include "TransferSession.h"

namespace morvane {

template <class D, class Carrier>
class DownloadBatch {
 public:
  using TMake = std::function<std::shared_ptr<D>(std::size_t index)>;
  using TSettled = std::function<void(D& download)>;

  // `busy` marks the session's call in progress: a call from within the
  // caller's callbacks then takes a session of its own.
  DownloadBatch(bool& busy, Carrier& carrier, const TransferOptions& options, const TPumpEvents& pump,
                const TransferSession::TFileDone* done, const TSettled& settled)
      : busy_(busy), carrier_(carrier), options_(options), pump_(pump), done_(done), settled_(settled) {
    busy_ = true;
  }
  DownloadBatch(const DownloadBatch&) = delete;
  DownloadBatch& operator=(const DownloadBatch&) = delete;
  // Empty after a return; after an exception every download still here
  // leaves the client, closes its file and keeps what a stop keeps.
  ~DownloadBatch() {
    for (const auto& d : active_) {
      d->Abandon();
      carrier_.Release(*d);
    }
    busy_ = false;
  }

  // Runs `count` downloads, made by `make` in index order as slots free; each
  // ends in `done` and then `settled`, after which it is freed.
  void Run(std::size_t count, const TMake& make, int parallel) {
    auto lastPump = std::chrono::steady_clock::now();
    for (;;) {
      while (active_.size() < static_cast<std::size_t>(parallel) && next_ < count) {
        std::shared_ptr<D> d = make(next_++);
        if (d->NeedsFile()) {
          try {
            d->OpenFile();
          } catch (const EInOutError& e) {
            d->FailOpen(std::current_exception(), e.what());
            Conclude(*d);
            continue;
          }
        }
        active_.push_back(d);
        carrier_.Start(*d);
      }
      if (active_.empty()) break;

      for (D* d : carrier_.Advance(active_)) Finished(*d);
      for (const auto& d : active_) d->ReportNews();
      if (active_.empty() && next_ >= count) break;

      const auto sincePump = std::chrono::steady_clock::now() - lastPump;
      if (sincePump < options_.pumpInterval && !active_.empty())
        carrier_.Wait(
            std::max(std::chrono::duration_cast<std::chrono::milliseconds>(options_.pumpInterval - sincePump),
                     std::chrono::milliseconds(1)));
      if (std::chrono::steady_clock::now() - lastPump < options_.pumpInterval) continue;
      for (const auto& d : active_) d->ReportTick();
      const bool goOn = !pump_ || pump_();
      lastPump = std::chrono::steady_clock::now();
      if (!goOn) return StopAll(count, make);
    }
  }

 private:
  void Conclude(D& d) {
    if (done_ && *done_) (*done_)(d.Index(), d.Result());
    settled_(d);
  }
  void Finished(D& d) {
    carrier_.Release(d);
    const auto at =
        std::find_if(active_.begin(), active_.end(), [&](const auto& p) { return p.get() == &d; });
    const std::shared_ptr<D> gone = std::move(*at);
    *at = std::move(active_.back());
    active_.pop_back();
    gone->ReportNews();
    Conclude(*gone);
  }
  void StopAll(std::size_t count, const TMake& make) {
    while (!active_.empty()) {
      D& d = *active_.back();
      d.Stop();
      Finished(d);
    }
    for (; next_ < count; ++next_) {
      const std::shared_ptr<D> d = make(next_);
      d->Stop();
      Conclude(*d);
    }
  }

  bool& busy_;
  Carrier& carrier_;
  const TransferOptions& options_;
  const TPumpEvents& pump_;
  const TransferSession::TFileDone* done_;  // none for a single file
  const TSettled& settled_;
  // Downloads are made as slots free and go as soon as their file ends, so
  // that a long batch holds only the files in flight.
  std::vector<std::shared_ptr<D>> active_;
  std::size_t next_ = 0;
};

// The session's three calls over a carrier; `busy` as above.
template <class D, class Carrier>
TransferResult DownloadOne(bool& busy, Carrier& carrier, const TransferOptions& options,
                           const std::string& url, const std::filesystem::path& local,
                           const TProgressSink& progress, const TPumpEvents& pump, std::int64_t maxBytes) {
  auto download = std::make_shared<D>(0, url, local, maxBytes, &progress);
  download->OpenFile();
  if (pump) pump();
  TransferResult result;
  const typename DownloadBatch<D, Carrier>::TSettled settled = [&](D& d) { result = d.TakeResult(); };
  DownloadBatch<D, Carrier> batch(busy, carrier, options, pump, nullptr, settled);
  batch.Run(
      1, [&](std::size_t) { return std::move(download); }, 1);
  if (progress) progress(result.position, result.maximum);
  return result;
}

template <class D, class Carrier>
std::vector<TransferResult> DownloadAll(bool& busy, Carrier& carrier, const TransferOptions& options,
                                        const std::vector<FileTarget>& targets, const TPumpEvents& pump,
                                        const TransferSession::TFileDone& done, int parallel) {
  std::vector<TransferResult> results(targets.size());
  const auto make = [&](std::size_t i) {
    return std::make_shared<D>(i, targets[i].url, targets[i].local, targets[i].maxBytes, nullptr);
  };
  const typename DownloadBatch<D, Carrier>::TSettled settled = [&](D& d) {
    results[d.Index()] = d.TakeResult();
  };
  DownloadBatch<D, Carrier> batch(busy, carrier, options, pump, &done, settled);
  batch.Run(targets.size(), make, parallel);
  return results;
}

template <class D, class Carrier>
TransferResult ProbeOnce(bool& busy, Carrier& carrier, const TransferOptions& options, const std::string& url,
                         const TPumpEvents& pump) {
  TransferResult result;
  const typename DownloadBatch<D, Carrier>::TSettled settled = [&](D& d) { result = d.TakeResult(); };
  DownloadBatch<D, Carrier> batch(busy, carrier, options, pump, nullptr, settled);
  batch.Run(
      1, [&](std::size_t) { return std::shared_ptr<D>(D::Probe(url)); }, 1);
  return result;
}

}  // namespace morvane
