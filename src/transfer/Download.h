#pragma once
// One file (or one probe) in flight: what is asked for, what the answer's
// head made of it, the local file it goes into, and how it ended.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "CurlHandles.h"
#include "DownloadEnd.h"
#include "PartFile.h"
#include "TransferSession.h"

namespace morvane {

class Download {
 public:
  // A download of `url` into `local` (not opened yet), or a probe of `url`.
  Download(std::size_t index, std::string url, std::filesystem::path local, std::int64_t maxBytes,
           const TProgressSink* progress);
  static std::unique_ptr<Download> Probe(std::string url);
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;
  Download(Download&&) = delete;

  std::size_t Index() const { return request_.index; }
  // A download opens its local file before it asks; a probe has none.
  bool NeedsFile() const { return !request_.probe && !file_.IsOpen(); }
  // Throws EInOutError when the local file cannot be opened or created.
  void OpenFile() { file_.Open(); }
  // The file could not be opened: the download ends without a request.
  void FailOpen(std::exception_ptr error, std::string text);

  void Start(Connections& connections, const TransferOptions& options);
  // The transfer of one answer ended with `rc`. True when the download goes
  // on with another request on its handle; otherwise the result is settled.
  bool Finish(CURLcode rc);
  // The caller asked to stop: ends as a stop would end it.
  void Stop();
  // The call ends by an exception: stops, without a word to the caller,
  // leaving the local files as a stop leaves them. Never throws.
  void Abandon() noexcept;
  // Gives the handle back to the session's pool and closes the local file.
  void Recycle(Connections& connections) noexcept;

  // What a libcurl callback caught, to be thrown again outside of libcurl.
  const std::exception_ptr& Failure() const { return outcome_.failure; }
  // Tells the caller's progress sink where the file stands: once a head was
  // examined, and on every tick while the body is written. Called from the
  // session's loop only, never from within libcurl.
  void ReportNews();
  void ReportTick();

  const TransferResult& Result() const { return outcome_.result; }
  TransferResult TakeResult() { return std::move(outcome_.result); }

 private:
  struct Request {
    std::size_t index = 0;
    std::string url;      // the address now asked for; a redirect changes it
    std::string utf8Url;  // asked for once when the Windows-1250 form is not found
    int redirects = 0;
    std::int64_t maxBytes = kNoSizeLimit;
    bool probe = false;
    const TProgressSink* progress = nullptr;
  };
  // The head of the answer now being read.
  struct Answer {
    Stage stage = Stage::Asking;
    long status = 0;             // of the last head examined
    std::int64_t total = -1;     // the remote length, -1 when unknown
    std::string detail;          // why the answer was refused
    std::int64_t discarded = 0;  // body bytes dropped
    bool news = false;           // examined since the last progress report
  };
  struct Outcome {
    bool stopped = false;        // by the caller's pump, or by an exception
    std::exception_ptr failure;  // caught within libcurl
    TransferResult result;
  };
  static std::size_t OnBody(char* data, std::size_t, std::size_t n, void* user) noexcept;
  std::size_t TakeBody(const char* data, std::size_t n);
  bool Store(const char* data, std::size_t n);
  void Report();
  void ExamineHead();
  void Refuse(Stage stage, std::string detail);
  bool FollowRedirect();
  bool AskUtf8Name();
  void AskAgain(std::string next);
  void Conclude(bool answered, CURLcode rc);
  std::string CurlText(CURLcode rc) const;

  Request request_;
  Answer answer_;
  PartFile file_;
  Outcome outcome_;
  // The handle and what it points at: the handle goes first.
  HeaderList headers_;  // the session's, plus If-Range
  char errorText_[CURL_ERROR_SIZE] = {};
  AttachedEasy easy_;
};

}  // namespace morvane
