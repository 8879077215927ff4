#include "Download.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "AnswerHead.h"

namespace morvane {
namespace {

constexpr std::int64_t kMaxDiscarded =
    1 << 20;  // body of an error or redirect answer read to keep the connection

std::string_view Header(CURL* easy, const char* name) {
  curl_header* h = nullptr;
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h || !h->value) return {};
  return h->value;
}

// libcurl's failure in the terms of any client.
Breakoff BreakoffOf(CURLcode rc) {
  switch (rc) {
    case CURLE_OK:
      return Breakoff::None;
    case CURLE_OPERATION_TIMEDOUT:
      return Breakoff::TimedOut;
    case CURLE_PARTIAL_FILE:
      return Breakoff::Short;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return Breakoff::NoConnection;
    default:
      return Breakoff::Other;
  }
}

}  // namespace

Download::Download(std::size_t index, std::string url, std::filesystem::path local, std::int64_t maxBytes,
                   const TProgressSink* progress)
    : file_(std::move(local)) {
  request_.index = index;
  request_.utf8Url = Utf8NameAddress(url);
  request_.url = std::move(url);
  request_.maxBytes = maxBytes;
  request_.progress = progress;
}

std::unique_ptr<Download> Download::Probe(std::string url) {
  auto probe = std::make_unique<Download>(0, std::move(url), std::filesystem::path(), kNoSizeLimit, nullptr);
  probe->request_.utf8Url.clear();
  probe->request_.probe = true;
  return probe;
}

void Download::FailOpen(std::exception_ptr error, std::string text) {
  outcome_.result.localFileError = std::move(error);
  outcome_.result.error = std::move(text);
}

void Download::Start(Connections& connections, const TransferOptions& options) {
  EasyRequest r;
  r.url = request_.url;
  r.maxBytes = request_.maxBytes;
  if (file_.Resumes()) {
    headers_ = WithHeader(WithHeader(nullptr, "Accept: */*"), "If-Range: " + file_.ResumeValidator());
    r.headers = headers_.get();
    r.resumeFrom = file_.StartSize();
  }
  r.onBody = &Download::OnBody;
  r.owner = this;
  r.errorText = errorText_;
  easy_ = connections.Start(r, options);
}

void Download::Recycle(Connections& connections) noexcept {
  connections.Recycle(std::move(easy_), answer_.status != 0);
  file_.Close();
}

void Download::Report() {
  const TProgressSink* progress = request_.progress;
  if (progress && *progress) (*progress)(file_.Position(), std::max<std::int64_t>(answer_.total, 0));
}

void Download::ReportNews() {
  if (!std::exchange(answer_.news, false)) return;
  Report();
}

void Download::ReportTick() {
  if (answer_.stage == Stage::Writing && !file_.Failed()) Report();
}

// libcurl's write callback: nothing may leave it by an exception, which is
// kept instead and thrown again by the session once libcurl has returned.
std::size_t Download::OnBody(char* data, std::size_t, std::size_t n, void* user) noexcept {
  Download& d = *static_cast<Download*>(user);
  try {
    return d.TakeBody(data, n);
  } catch (...) {
    d.outcome_.failure = std::current_exception();
    return 0;
  }
}

std::size_t Download::TakeBody(const char* data, std::size_t n) {
  if (answer_.stage == Stage::Asking) ExamineHead();
  switch (answer_.stage) {
    case Stage::Writing:
      return Store(data, n) ? n : 0;
    case Stage::Probed:
    case Stage::Whole:
    case Stage::Redirected:
    case Stage::ErrorStatus:
      // Read to its end, a short body keeps the connection for what follows.
      answer_.discarded += static_cast<std::int64_t>(n);
      return answer_.discarded > kMaxDiscarded ? 0 : n;
    default:
      return 0;
  }
}

bool Download::Store(const char* data, std::size_t n) {
  if (file_.Failed()) return false;
  // A body may run on past its announced length (a chunked one has none).
  if (file_.EndAfter(n) > request_.maxBytes) {
    file_.DropBuffered();
    Refuse(Stage::TooLarge, "Longer than a file of its kind");
    return false;
  }
  return file_.Store(data, n);
}

void Download::Refuse(Stage stage, std::string detail) {
  answer_.stage = stage;
  answer_.detail = std::move(detail);
}

// Settles from the answer's head what becomes of its body.
void Download::ExamineHead() {
  CURL* easy = easy_.get();
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  answer_.status = status;
  if (request_.probe) {
    answer_.stage = Stage::Probed;
    return;
  }
  HeadReading head = ReadAnswerHead({status, Header(easy, "Content-Length"), Header(easy, "Content-Range"),
                                     Header(easy, "ETag"), Header(easy, "Last-Modified")},
                                    file_.Resumes() ? file_.StartSize() : 0, request_.maxBytes);
  answer_.total = head.total;
  if (head.verdict != Verdict::Body) return Refuse(StageOf(head.verdict), std::move(head.detail));
  answer_.stage = Stage::Writing;
  if (head.anew && !file_.Restart(std::move(head.validator))) return;
  file_.Begin(head.writeAt, head.total);
  answer_.news = true;
}

// True when the answer redirects to an address that may be followed.
bool Download::FollowRedirect() {
  char* location = nullptr;
  if (answer_.stage != Stage::Redirected ||
      curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location)
    return false;
  const std::string next = location;
  std::string refusal = RedirectRefusal(request_.url, next, ++request_.redirects);
  if (!refusal.empty()) {
    Refuse(Stage::ErrorStatus, std::move(refusal));
    return false;
  }
  AskAgain(next);
  return true;
}

// A server that keeps its files under UTF-8 names (as a Linux web server
// serving morvane-publish's output does) does not know the Windows-1250 form
// of a Polish name: the same name is asked for once more in UTF-8.
bool Download::AskUtf8Name() {
  if (answer_.stage != Stage::ErrorStatus || answer_.status != 404 || request_.utf8Url.empty()) return false;
  AskAgain(std::exchange(request_.utf8Url, {}));
  return true;
}

// Sends the request again to `next` on the same handle, the answer just read
// forgotten but for its status.
void Download::AskAgain(std::string next) {
  request_.url = std::move(next);
  const long status = answer_.status;
  answer_ = Answer();
  answer_.status = status;
  curl_easy_setopt(easy_.get(), CURLOPT_URL, request_.url.c_str());
}

bool Download::Finish(CURLcode rc) {
  easy_.Detach();
  if (answer_.stage == Stage::Writing) file_.Flush();
  bool answered = false;
  if (easy_) {
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    answered = status != 0;
    // An answer without a body never reached the body callback.
    if (answer_.stage == Stage::Asking && answered && rc == CURLE_OK && !outcome_.stopped) ExamineHead();
    if (!outcome_.stopped && (FollowRedirect() || AskUtf8Name())) {
      easy_.Attach();
      return true;
    }
  }
  Conclude(answered, rc);
  return false;
}

void Download::Stop() {
  outcome_.stopped = true;
  Finish(CURLE_ABORTED_BY_CALLBACK);
}

void Download::Abandon() noexcept {
  try {
    Stop();
  } catch (...) {
    // The exception that ends the call is the one the caller hears of.
  }
}

std::string Download::CurlText(CURLcode rc) const {
  return errorText_[0] ? std::string(errorText_) : std::string(curl_easy_strerror(rc));
}

void Download::Conclude(bool answered, CURLcode rc) {
  DownloadEnd end;
  end.probe = request_.probe;
  end.stopped = outcome_.stopped;
  end.answered = answered;
  end.stage = answer_.stage;
  end.status = answer_.status;
  end.total = answer_.total;
  end.detail = answer_.detail;
  end.breakoff = BreakoffOf(rc);
  end.clientText = CurlText(rc);
  ConcludeDownload(end, file_, outcome_.result);
}

}  // namespace morvane
