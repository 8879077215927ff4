#include "TransferSession.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "AnswerHead.h"
#include "AsciiCase.h"
#include "Cp1250.h"
#include "Errors.h"

namespace morvane {
namespace {

constexpr std::size_t kMaxBuffer = 512 * 1024;  // bytes gathered before a write to disk
constexpr std::size_t kMinBuffer = 4096;
constexpr std::int64_t kSmallFile = 64 * 1024;  // files up to this size take libcurl's default receive buffer
constexpr std::int64_t kMaxDiscarded =
    1 << 20;  // body of an error or redirect answer read to keep the connection

struct GlobalInit {
  GlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

std::string_view Header(CURL* easy, const char* name) {
  curl_header* h = nullptr;
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h || !h->value) return {};
  return h->value;
}

bool IsHttps(std::string_view url) {
  return SameTextAscii(url.substr(0, 8), "https://");
}

[[noreturn]] void RaiseOpenError(const std::filesystem::path& local, int err) {
  throw EInOutError("Cannot open file \"" + local.string() + "\". " + std::strerror(err));
}

}  // namespace

// Facts collected while a download ran; Settle() decides from them alone.
struct TransferFacts {
  bool probe = false;
  bool answered = false;  // a status line came back
  bool stopped = false;   // the caller's pump asked to stop
  Verdict verdict = Verdict::Pending;
  bool writeFailed = false;
  std::int64_t position = 0;  // local length reached
  std::int64_t total = -1;    // remote length, -1 when unknown
};

struct Outcome {
  int code;
  bool noAnswer = false;
};

// The result of a finished download.
Outcome Settle(const TransferFacts& f) {
  if (!f.answered) return {kTransferIncomplete, !f.stopped};
  if (f.probe) return {kTransferComplete};
  switch (f.verdict) {
    case Verdict::Pending:  // stopped before the head, or a head that did not parse
      return {f.stopped ? kTransferIncomplete : kTransferFailed};
    case Verdict::Redirect:
    case Verdict::ErrorStatus:
      return {kTransferIncomplete};
    case Verdict::Unusable:
    case Verdict::TooLarge:
    case Verdict::Mismatch:
      return {kTransferFailed};
    case Verdict::Complete:
      return {kTransferComplete};
    case Verdict::Body:
      if (f.writeFailed) return {kTransferFailed};
      return {f.position >= f.total ? kTransferComplete : kTransferIncomplete};
  }
  return {kTransferFailed};
}

// One file (or one probe) in flight.
struct TransferSession::Job {
  enum class Body { Undecided, Write, Discard, Stop };

  std::size_t index = 0;
  std::string url;
  std::filesystem::path local;
  std::int64_t maxBytes = kNoSizeLimit;
  const TProgressSink* progress = nullptr;

  int fd = -1;
  std::int64_t startSize = 0;
  std::string ifRange;    // validator of the partial local file, when known
  bool hadSide = false;   // a validator file lay beside it
  std::string validator;  // of the version being written
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;  // the session's, plus If-Range
  char errorText[CURL_ERROR_SIZE] = {};
  int redirects = 0;
  std::string utf8Url;  // asked for once when the Windows-1250 form is not found

  TransferFacts facts;
  Body body = Body::Undecided;
  std::string detail;  // why the answer was refused

  std::int64_t writeAt = 0;  // file offset of the first buffered byte
  std::int64_t length = 0;   // local file's length as far as written
  std::int64_t discarded = 0;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0, used = 0;
  int writeErrno = 0;

  TransferResult result;

  ~Job() {
    if (fd >= 0) ::close(fd);
    curl_slist_free_all(headers);
  }

  void OpenLocal() {
    fd = ::open(local.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) RaiseOpenError(local, errno);
    struct stat st {};
    const int err = ::fstat(fd, &st) != 0 ? errno
                    : S_ISDIR(st.st_mode) ? EISDIR
                    : S_ISREG(st.st_mode) ? 0
                                          : EINVAL;
    if (err) {
      ::close(fd);
      fd = -1;
      RaiseOpenError(local, err);
    }
    startSize = st.st_size;
    length = startSize;
    if (startSize > 0)
      ifRange = validator = ReadValidator();
    else
      hadSide = true;  // a stray one from before would name bytes no longer here
  }

  // Bytes already here are continued only when we know which file they
  // belong to; otherwise the server's whole file replaces them.
  bool Resumes() const { return startSize > 0 && !ifRange.empty(); }

  std::string ReadValidator() {
    std::ifstream in(ValidatorPath(local), std::ios::binary);
    hadSide = in.is_open();
    std::string v(256, '\0');
    in.read(v.data(), static_cast<std::streamsize>(v.size()));
    v.resize(static_cast<std::size_t>(in.gcount()));
    return UsableValidator(v) ? v : std::string();
  }

  void DropValidator() {
    if (hadSide) ::unlink(ValidatorPath(local).c_str());
    hadSide = false;
  }

  // Written only when a download ends short, so that a complete one costs
  // no extra file; a run killed halfway leaves none, and its partial file
  // is then fetched anew.
  void KeepValidator() {
    if (validator.empty()) return DropValidator();
    const std::filesystem::path side = ValidatorPath(local);
    std::ofstream out(side, std::ios::binary | std::ios::trunc);
    hadSide = true;
    if (!(out << validator) || !out.flush()) {
      out.close();
      DropValidator();
    }
  }

  std::int64_t Position() const { return std::max(length, writeAt + static_cast<std::int64_t>(used)); }
  void Report(std::int64_t position) const {
    if (progress && *progress) (*progress)(position, std::max<std::int64_t>(facts.total, 0));
  }

  void Refuse(Verdict verdict, std::string text, Body next) {
    facts.verdict = verdict;
    detail = std::move(text);
    body = next;
  }

  // Settles from the answer's head what becomes of its body.
  void ExamineHead() {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    result.httpStatus = status;
    if (facts.probe) {
      // Read to its end, a short body keeps the connection for what follows.
      body = Body::Discard;
      return;
    }
    HeadReading head = ReadAnswerHead({status, Header(easy, "Content-Length"), Header(easy, "Content-Range"),
                                       Header(easy, "ETag"), Header(easy, "Last-Modified")},
                                      Resumes() ? startSize : 0, maxBytes);
    facts.total = head.total;
    switch (head.verdict) {
      case Verdict::Body:
        break;
      case Verdict::Redirect:  // libcurl knows where it leads once the answer is read
      case Verdict::ErrorStatus:
      case Verdict::Complete:
        return Refuse(head.verdict, std::move(head.detail), Body::Discard);
      default:
        return Refuse(head.verdict, std::move(head.detail), Body::Stop);
    }
    if (head.anew) {
      validator = std::move(head.validator);
      DropValidator();
      if (startSize > 0 && ::ftruncate(fd, 0) != 0) {
        writeErrno = errno;
        facts.verdict = Verdict::Body;
        body = Body::Stop;
        return;
      }
      length = 0;
    }
    writeAt = head.writeAt;
    facts.verdict = Verdict::Body;
    body = Body::Write;
    capacity = static_cast<std::size_t>(
        std::clamp<std::int64_t>(facts.total - writeAt, kMinBuffer, static_cast<std::int64_t>(kMaxBuffer)));
    Report(Position());
  }

  bool WriteThrough(const char* data, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::pwrite(fd, data, n, writeAt);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        writeErrno = w < 0 ? errno : EIO;
        return false;
      }
      data += w;
      n -= static_cast<std::size_t>(w);
      writeAt += w;
      length = std::max(length, writeAt);
    }
    return true;
  }

  bool Flush() {
    if (used == 0 || writeErrno) return !writeErrno;
    const std::size_t n = used;
    used = 0;
    return WriteThrough(buffer.get(), n);
  }

  bool Store(const char* data, std::size_t n) {
    if (writeErrno) return false;
    // A body may run on past its announced length (a chunked one has none).
    if (writeAt + static_cast<std::int64_t>(used + n) > maxBytes) {
      used = 0;
      Refuse(Verdict::TooLarge, "Longer than a file of its kind", Body::Stop);
      return false;
    }
    if (used + n > capacity && !Flush()) return false;
    if (n > capacity) return WriteThrough(data, n);
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(buffer.get() + used, data, n);
    used += n;
    return true;
  }

  static std::size_t OnBody(char* data, std::size_t, std::size_t n, void* user) {
    Job& job = *static_cast<Job*>(user);
    if (job.body == Body::Undecided) job.ExamineHead();
    switch (job.body) {
      case Body::Write:
        return job.Store(data, n) ? n : 0;
      case Body::Discard:
        job.discarded += static_cast<std::int64_t>(n);
        return job.discarded > kMaxDiscarded ? 0 : n;
      default:
        return 0;
    }
  }

  // True when the answer redirects to an address that may be followed.
  bool FollowRedirect() {
    char* location = nullptr;
    if (facts.verdict != Verdict::Redirect ||
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location)
      return false;
    const std::string next = location;
    std::string refusal = RedirectRefusal(url, next, ++redirects);
    if (!refusal.empty()) {
      Refuse(Verdict::ErrorStatus, std::move(refusal), Body::Discard);
      return false;
    }
    AskAgain(next);
    return true;
  }

  // Sends the request again to `next` on the same handle, the answer just
  // read forgotten.
  void AskAgain(std::string next) {
    url = std::move(next);
    body = Body::Undecided;
    facts.verdict = Verdict::Pending;
    detail.clear();
    discarded = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  }

  // A server that keeps its files under UTF-8 names (as a Linux web server
  // serving morvane-publish's output does) does not know the Windows-1250
  // form of a Polish name: the same name is asked for once more in UTF-8.
  bool AskUtf8Name() {
    if (facts.verdict != Verdict::ErrorStatus || result.httpStatus != 404 || utf8Url.empty()) return false;
    AskAgain(std::exchange(utf8Url, {}));
    return true;
  }

  std::string CurlText(CURLcode rc) const {
    return errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc));
  }

  // The transfer of one answer ended with `rc`. Returns true when the job
  // goes on with a redirect; otherwise fills in the result.
  bool Finish(CURLcode rc) {
    if (body == Body::Write) Flush();
    if (easy) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      facts.answered = status != 0;
      // An answer without a body never reached the body callback.
      if (body == Body::Undecided && facts.answered && rc == CURLE_OK && !facts.stopped) ExamineHead();
      if (!facts.stopped && (FollowRedirect() || AskUtf8Name())) return true;
    }
    facts.writeFailed = writeErrno != 0;
    facts.position = Position();
    Conclude(Settle(facts), rc);
    return false;
  }

  TransferFault Fault(const Outcome outcome, CURLcode rc) const {
    if (outcome.code == kTransferComplete) return TransferFault::None;
    if (facts.stopped) return TransferFault::Stopped;
    if (facts.verdict == Verdict::Body && facts.writeFailed) return TransferFault::LocalWrite;
    switch (facts.verdict) {
      case Verdict::Redirect:
      case Verdict::ErrorStatus:
        return TransferFault::ErrorStatus;
      case Verdict::Unusable:
      case Verdict::TooLarge:
        return TransferFault::BadLength;
      default:
        break;
    }
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT:
        return TransferFault::TooSlow;
      case CURLE_PARTIAL_FILE:
        return TransferFault::Short;
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CERTPROBLEM:
        return TransferFault::NoAnswer;
      default:
        return TransferFault::Cut;
    }
  }

  // Puts the outcome into the result and tidies the local files after it.
  void Conclude(const Outcome outcome, CURLcode rc) {
    result.code = outcome.code;
    result.noAnswer = outcome.noAnswer;
    result.maximum = std::max<std::int64_t>(facts.total, 0);
    result.fault = Fault(outcome, rc);
    if (outcome.code == kTransferComplete) {
      result.error.clear();
    } else if (outcome.noAnswer) {
      result.maximum = 0;
      result.error = CurlText(rc);
    } else if (facts.stopped && facts.verdict != Verdict::Body) {
      result.error = "Stopped";
    } else if (facts.verdict == Verdict::Body && facts.writeFailed) {
      result.error = std::strerror(writeErrno);
    } else if (facts.verdict == Verdict::Body && outcome.code == kTransferIncomplete) {
      result.position = facts.position;
      result.error = rc != CURLE_OK ? CurlText(rc) : "Stopped";
    } else if (facts.verdict == Verdict::Pending) {
      result.error = CurlText(rc);
    } else {
      result.error = detail;
    }
    if (facts.probe || fd < 0) return;
    if (facts.verdict == Verdict::TooLarge || facts.verdict == Verdict::Mismatch) {
      // A file that outgrew its kind, or longer than the server's, can never
      // be completed: it goes at once.
      ::unlink(local.c_str());
      DropValidator();
    } else if (outcome.code == kTransferComplete) {
      DropValidator();
    } else if (facts.verdict == Verdict::Body) {
      KeepValidator();
    }
  }
};

struct TransferSession::Engine {
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  curl_slist* headers = nullptr;
  std::vector<CURL*> idle;
  // The last answer came over a connection that carries many requests at
  // once (HTTP/2): a batch may then have many more files in flight.
  bool multiplexed = false;

  Engine(int parallel, bool multiplex) {
    static GlobalInit init;
    multi = curl_multi_init();
    if (!multiplex) curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(parallel));
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(parallel));
    // As many streams on one HTTP/2 connection as the server allows.
    curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS, 1000L);
    // Every connection of the session resumes the TLS session of the first
    // and shares its name look-up; one thread only, so no locks.
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    headers = curl_slist_append(nullptr, "Accept: */*");
  }
  ~Engine() {
    for (CURL* e : idle) curl_easy_cleanup(e);
    curl_multi_cleanup(multi);
    curl_share_cleanup(share);
    curl_slist_free_all(headers);
  }

  void Start(Job& job, const TransferOptions& o) {
    CURL* e = nullptr;
    if (idle.empty()) {
      e = curl_easy_init();
    } else {
      e = idle.back();
      idle.pop_back();
      curl_easy_reset(e);
    }
    job.easy = e;
    curl_easy_setopt(e, CURLOPT_URL, job.url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "MORVANE");
    if (job.Resumes()) {
      job.headers = curl_slist_append(nullptr, "Accept: */*");
      job.headers = curl_slist_append(job.headers, ("If-Range: " + job.ifRange).c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, job.headers ? job.headers : headers);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // followed by the job, which checks each step
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // Over HTTPS a batch may share one HTTP/2 connection; plain HTTP/1.1
    // takes a connection per file in flight.
    curl_easy_setopt(e, CURLOPT_PIPEWAIT, IsHttps(job.url) ? 1L : 0L);
    // A large receive buffer only for what may be large: a list pass has
    // many small files in flight, each with a buffer of its own.
    if (job.maxBytes > kSmallFile) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(o.connectTimeout.count()));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, std::max(o.lowSpeedLimit, 1L));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.lowSpeedTime.count()));
    if (!o.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o.caFile.c_str());
    if (job.Resumes()) curl_easy_setopt(e, CURLOPT_RANGE, (std::to_string(job.startSize) + "-").c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Job::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &job);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job.errorText);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &job);
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_multi_add_handle(multi, e);
  }

  void Release(Job& job) {
    long version = 0;
    if (job.result.httpStatus != 0 &&
        curl_easy_getinfo(job.easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK)
      multiplexed = version >= CURL_HTTP_VERSION_2_0;
    curl_multi_remove_handle(multi, job.easy);
    curl_easy_setopt(job.easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(job.easy, CURLOPT_HTTPHEADER, nullptr);
    idle.push_back(job.easy);
    job.easy = nullptr;
    if (job.fd >= 0) {
      ::close(job.fd);
      job.fd = -1;
    }
  }
};

TransferSession::TransferSession(TransferOptions options)
    : options_(options),
      engine_(std::make_unique<Engine>(std::max(options.maxParallel, 1), options.multiplex)) {}

TransferSession::~TransferSession() = default;

void TransferSession::Run(std::size_t count, const TMakeJob& make, int parallel, const TPumpEvents& pump,
                          const TFileDone& done, const TJobDone& settled) {
  busy_ = true;
  struct Busy {
    bool& flag;
    ~Busy() { flag = false; }
  } busy{busy_};

  // Jobs are made as slots free and go as soon as their file ends, so that a
  // long batch holds only the files in flight.
  std::vector<std::unique_ptr<Job>> active;
  std::size_t next = 0;
  auto lastPump = std::chrono::steady_clock::now();
  auto conclude = [&](Job& job) {
    if (done) done(job.index, job.result);
    settled(job);
  };
  auto finished = [&](Job& job) {
    engine_->Release(job);
    const auto at =
        std::find_if(active.begin(), active.end(), [&](const auto& p) { return p.get() == &job; });
    std::unique_ptr<Job> gone = std::move(*at);
    *at = std::move(active.back());
    active.pop_back();
    conclude(*gone);
  };

  for (;;) {
    while (active.size() < static_cast<std::size_t>(parallel) && next < count) {
      std::unique_ptr<Job> job = make(next++);
      if (!job->facts.probe && job->fd < 0) {
        try {
          job->OpenLocal();
        } catch (const EInOutError& e) {
          job->result.localFileError = std::current_exception();
          job->result.error = e.what();
          conclude(*job);
          continue;
        }
      }
      engine_->Start(*job, options_);
      active.push_back(std::move(job));
    }
    if (active.empty()) break;

    int running = 0;
    curl_multi_perform(engine_->multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(engine_->multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      Job* job = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &job);
      const CURLcode rc = m->data.result;
      curl_multi_remove_handle(engine_->multi, job->easy);
      if (job->Finish(rc))
        curl_multi_add_handle(engine_->multi, job->easy);
      else
        finished(*job);
    }
    if (active.empty() && next >= count) break;

    const auto sincePump = std::chrono::steady_clock::now() - lastPump;
    if (sincePump < options_.pumpInterval && !active.empty()) {
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(options_.pumpInterval - sincePump);
      curl_multi_poll(engine_->multi, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 1)),
                      nullptr);
    }
    if (std::chrono::steady_clock::now() - lastPump < options_.pumpInterval) continue;
    for (const auto& job : active)
      if (job->body == Job::Body::Write) job->Report(job->Position());
    const bool goOn = !pump || pump();
    lastPump = std::chrono::steady_clock::now();
    if (!goOn) {
      while (!active.empty()) {
        Job& job = *active.back();
        job.facts.stopped = true;
        job.Finish(CURLE_ABORTED_BY_CALLBACK);
        finished(job);
      }
      for (; next < count; ++next) {
        const std::unique_ptr<Job> job = make(next);
        job->facts.stopped = true;
        job->Finish(CURLE_ABORTED_BY_CALLBACK);
        conclude(*job);
      }
      break;
    }
  }
}

TransferResult TransferSession::GetFile(const std::string& url, const std::filesystem::path& local,
                                        const TProgressSink& progress, const TPumpEvents& pump,
                                        std::int64_t maxBytes) {
  if (busy_) return TransferSession(options_).GetFile(url, local, progress, pump, maxBytes);
  auto job = std::make_unique<Job>();
  job->url = url;
  job->utf8Url = Utf8NameAddress(url);
  job->local = local;
  job->maxBytes = maxBytes;
  job->progress = &progress;
  job->OpenLocal();
  if (pump) pump();
  TransferResult result;
  Run(
      1, [&](std::size_t) { return std::move(job); }, 1, pump, {},
      [&](Job& j) { result = std::move(j.result); });
  if (progress) progress(result.position, result.maximum);
  return result;
}

std::vector<TransferResult> TransferSession::GetFiles(const std::vector<FileTarget>& targets,
                                                      const TPumpEvents& pump, const TFileDone& done) {
  if (busy_) return TransferSession(options_).GetFiles(targets, pump, done);
  std::vector<TransferResult> results(targets.size());
  auto make = [&](std::size_t i) {
    auto job = std::make_unique<Job>();
    job->index = i;
    job->url = targets[i].url;
    job->utf8Url = Utf8NameAddress(job->url);
    job->local = targets[i].local;
    job->maxBytes = targets[i].maxBytes;
    return job;
  };
  const int parallel = std::max(options_.maxParallel, 1);
  Run(targets.size(), make, engine_->multiplexed ? std::max(options_.maxStreams, parallel) : parallel, pump,
      done, [&](Job& job) { results[job.index] = std::move(job.result); });
  return results;
}

TransferResult TransferSession::Probe(const std::string& url, const TPumpEvents& pump) {
  if (busy_) return TransferSession(options_).Probe(url, pump);
  TransferResult result;
  Run(
      1,
      [&](std::size_t) {
        auto job = std::make_unique<Job>();
        job->url = url;
        job->facts.probe = true;
        return job;
      },
      1, pump, {}, [&](Job& job) { result = std::move(job.result); });
  return result;
}

std::filesystem::path ValidatorPath(const std::filesystem::path& local) {
  const std::string name = local.filename().string();
  const std::string ext = local.has_extension() ? local.extension().string() : "." + name;
  return local.parent_path() / (name + ".validator" + ext);
}

std::string Utf8NameAddress(const std::string& url) {
  const std::size_t slash = url.rfind('/');
  if (slash == std::string::npos) return {};
  std::string name;
  bool wide = false;
  for (std::size_t i = slash + 1; i < url.size(); ++i) {
    if (url[i] == '?' || url[i] == '#') return {};
    if (url[i] == '%' && i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
      const auto byte = static_cast<unsigned char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      wide = wide || byte >= 0x80;
      name += static_cast<char>(byte);
      i += 2;
    } else {
      name += url[i];
    }
  }
  if (!wide) return {};
  return FileAddress(url.substr(0, slash + 1), Cp1250ToUtf8(name));
}

std::string FileAddress(const std::string& sourceUrl, const std::string& cp1250Name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = sourceUrl;
  for (const char ch : cp1250Name) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace morvane
