// Downloads over WinINet. Its calls block, so each download in flight has a
// thread of its own, taken from threads kept between downloads; the
// caller's callbacks (progress, pump, done) are called on the caller's
// thread only, from the loop of the call, which hears from the threads
// through a mailbox.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "AsciiCase.h"
#include "DownloadBatch.h"
#include "DownloadEnd.h"
#include "InternetRequest.h"
#include "TransferSession.h"

namespace morvane {

namespace {

// Threads that wait a while for the next task after one: a thread costs
// more to start and end than a small download from a near server takes
// (under Wine most of all), and a list pass asks for a thousand of them.
// A task started while none waits gets a new thread, so no task waits for
// another; each thread keeps the pool, which may outlive its owner.
class Workers : public std::enable_shared_from_this<Workers> {
 public:
  void Run(std::function<void()> task) {
    bool spawn;
    {
      const std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      spawn = tasks_.size() > idle_;
    }
    if (spawn)
      std::thread([self = shared_from_this()] { self->Serve(); }).detach();
    else
      wake_.notify_one();
  }

 private:
  static constexpr std::chrono::seconds kIdleLife{2};

  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool given = wake_.wait_for(lock, kIdleLife, [&] { return !tasks_.empty(); });
      --idle_;
      if (!given) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // what it holds goes before the thread waits again
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;  // threads waiting for a task
};

}  // namespace

// The session's client handle and threads, kept by every thread still
// using them.
class Connections {
 public:
  explicit Connections(const TransferOptions& options)
      : client_(std::make_shared<InternetClient>(options)), workers_(std::make_shared<Workers>()) {}
  const std::shared_ptr<InternetClient>& client() const { return client_; }
  const std::shared_ptr<Workers>& workers() const { return workers_; }

 private:
  std::shared_ptr<InternetClient> client_;
  std::shared_ptr<Workers> workers_;
};

namespace {

constexpr std::int64_t kMaxDiscarded =
    1 << 20;  // body of an error or redirect answer read to keep the connection
constexpr std::size_t kChunk = 64 * 1024;

class Job;

// Where the threads of one call tell its loop that a download has ended.
class Mailbox {
 public:
  void Post(std::shared_ptr<Job> job) {
    {
      const std::lock_guard lock(mutex_);
      ended_.push_back(std::move(job));
    }
    wake_.notify_one();
  }
  // Until a job has ended, at most `wait`.
  void Wait(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, wait, [&] { return !ended_.empty(); });
  }
  // The jobs ended since the last call.
  std::deque<std::shared_ptr<Job>> Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(ended_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> ended_;
};

bool IsWebAddress(const std::string& url) {
  const std::string_view u(url);
  return SameTextAscii(u.substr(0, 7), "http://") || SameTextAscii(u.substr(0, 8), "https://");
}

// One file (or one probe) in flight. Its thread opens the file, asks,
// writes and concludes; the call's loop reports it, and stops or concludes
// it when it must end first. What both touch is under the lock: once the
// loop has stopped or concluded the job, its thread touches nothing of the
// local files again, however long WinINet keeps it waiting.
class Job : public std::enable_shared_from_this<Job> {
 public:
  Job(std::size_t index, std::string url, std::filesystem::path local, std::int64_t maxBytes,
      const TProgressSink* progress)
      : index_(index),
        url_(std::move(url)),
        utf8Url_(Utf8NameAddress(url_)),
        maxBytes_(maxBytes),
        progress_(progress),
        file_(std::move(local)) {}
  static std::shared_ptr<Job> Probe(std::string url) {
    auto probe = std::make_shared<Job>(0, std::move(url), std::filesystem::path(), kNoSizeLimit, nullptr);
    probe->utf8Url_.clear();
    probe->probe_ = true;
    return probe;
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  std::size_t Index() const { return index_; }
  // The job's thread opens its file (see Work): under Wine each open and
  // close is a round trip to the server, which the loop would otherwise
  // wait for between starting one download and the next.
  bool NeedsFile() const { return false; }
  void OpenFile() { file_.Open(); }
  void FailOpen(std::exception_ptr error, std::string text) {
    result_.localFileError = std::move(error);
    result_.error = std::move(text);
  }

  // Gives the job a thread; it posts the job to `mailbox` when it ends.
  static void Start(const std::shared_ptr<Job>& job, const std::shared_ptr<InternetClient>& client,
                    Workers& workers, const std::shared_ptr<Mailbox>& mailbox,
                    const TransferOptions& options) {
    job->lowSpeedLimit_ = std::max(options.lowSpeedLimit, 1L);
    job->lowSpeedTime_ = options.lowSpeedTime;
    job->windowStart_ = std::chrono::steady_clock::now();
    // The thread keeps what it uses: a stopped job's thread may outlive the
    // call, and the session.
    workers.Run([job, client, mailbox] {
      job->Work(client->get());
      if (job->Ended()) mailbox->Post(job);
    });
  }

  // The loop's side: the job's thread has posted it, concluded. False when
  // the loop has ended it meanwhile and heard of it already.
  bool Conclude() {
    const std::lock_guard lock(mutex_);
    return !std::exchange(taken_, true);
  }
  // The low-speed rule, kept by the loop since a WinINet read may wait for
  // ever (Wine's sets no limit on it): too few bytes over the last stretch of
  // that length, the head's wait included, end the job like a dropped
  // connection. True when it ended so.
  bool Overdue(std::chrono::steady_clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (concluded_ || finished_ || now - windowStart_ < lowSpeedTime_) return false;
    if (std::exchange(windowBytes_, 0) >= lowSpeedLimit_ * lowSpeedTime_.count()) {
      windowStart_ = now;
      return false;
    }
    end_.breakoff = Breakoff::TimedOut;
    end_.clientText = "Too slow";
    ConcludeLocked();
    taken_ = true;
    return true;
  }
  // The caller asked to stop: ends as a stop would end it, whatever the
  // thread is doing.
  void Stop() {
    const std::lock_guard lock(mutex_);
    taken_ = true;
    if (concluded_) return;
    end_.stopped = true;
    ConcludeLocked();
  }
  void Abandon() noexcept {
    try {
      Stop();
    } catch (...) {
      // The exception that ends the call is the one the caller hears of.
    }
  }

  void ReportNews() {
    bool news;
    {
      const std::lock_guard lock(mutex_);
      news = std::exchange(news_, false);
    }
    if (news) Report();
  }
  void ReportTick() {
    bool writing;
    {
      const std::lock_guard lock(mutex_);
      writing = end_.stage == Stage::Writing && !file_.Failed() && !concluded_;
    }
    if (writing) Report();
  }

  const TransferResult& Result() const { return result_; }
  TransferResult TakeResult() { return std::move(result_); }

 private:
  void Report() {
    std::int64_t position, total;
    {
      const std::lock_guard lock(mutex_);
      position = file_.Position();
      total = end_.total;
    }
    if (progress_ && *progress_) (*progress_)(position, std::max<std::int64_t>(total, 0));
  }

  void ConcludeLocked() {
    concluded_ = true;
    if (openFailed_) return;  // nothing was asked, and the result says why
    // Cancels what the thread waits for, where WinINet allows it.
    if (request_) ::InternetCloseHandle(std::exchange(request_, nullptr));
    if (end_.stage == Stage::Writing) file_.Flush();
    end_.probe = probe_;
    end_.answered = end_.status != 0;
    if (end_.stopped && end_.stage == Stage::Writing) {
      end_.breakoff = Breakoff::Other;
      end_.clientText = "Stopped";
    }
    ConcludeDownload(end_, file_, result_);
    file_.Close();
  }

  // The thread's side, at its end: concludes the job, closing its file
  // here rather than on the loop's thread. True when the job ended by
  // itself, not stopped.
  bool Ended() {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    if (concluded_) return false;
    ConcludeLocked();
    return true;
  }
  // Opens the file on the job's thread, unless the loop opened it (a
  // single download) or has ended the job meanwhile. False when the
  // request is not to be sent.
  bool Prepare() {
    const std::lock_guard lock(mutex_);
    if (concluded_) return false;
    if (!probe_ && !file_.IsOpen()) {
      try {
        file_.Open();
      } catch (const EInOutError& e) {
        openFailed_ = true;
        result_.localFileError = std::current_exception();
        result_.error = e.what();
        return false;
      }
    }
    if (file_.Resumes())
      headers_ = "Accept: */*\r\nRange: bytes=" + std::to_string(file_.StartSize()) +
                 "-\r\nIf-Range: " + file_.ResumeValidator() + "\r\n";
    else
      headers_ = "Accept: */*\r\n";
    return true;
  }
  bool Concluded() {
    const std::lock_guard lock(mutex_);
    return concluded_;
  }

  void Work(HINTERNET client) noexcept {
    try {
      if (Prepare()) Ask(client);
    } catch (const std::exception& e) {
      Fail({Breakoff::Other, e.what()});
    } catch (...) {
      Fail({Breakoff::Other, "Failed"});
    }
  }

  // The request handle of the answer being read, shared with the loop,
  // which closes it when it ends the job first.
  class OpenRequest {
   public:
    OpenRequest(Job& job, InternetHandle handle) : job_(job) {
      const std::lock_guard lock(job_.mutex_);
      if (job_.concluded_) return;  // closed with `handle`
      handle_ = job_.request_ = handle.release();
    }
    ~OpenRequest() {
      const std::lock_guard lock(job_.mutex_);
      if (handle_ && job_.request_ == handle_) ::InternetCloseHandle(std::exchange(job_.request_, nullptr));
    }
    OpenRequest(const OpenRequest&) = delete;
    OpenRequest& operator=(const OpenRequest&) = delete;
    // Null when none was opened, or the job has ended meanwhile.
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

   private:
    Job& job_;
    HINTERNET handle_ = nullptr;
  };

  void Ask(HINTERNET client) {
    std::string url = url_;
    if (!IsWebAddress(url)) return Fail({Breakoff::Other, "Unsupported address"});
    for (;;) {
      if (Concluded()) return;
      const OpenRequest request(*this, OpenAddress(client, url, headers_));
      if (!request) return Fail(LastInternetFailure());
      const long status = StatusOf(request.get());
      if (!Examine(request.get(), status)) return;
      Stage stage;
      {
        const std::lock_guard lock(mutex_);
        stage = end_.stage;
      }
      switch (stage) {
        case Stage::Writing:
          return ReadBody(request.get());
        case Stage::Probed:
        case Stage::Whole:
          Drop(request.get());
          return;
        case Stage::Redirected:
          if (!Drop(request.get())) return;
          if (!FollowRedirect(request.get(), url)) return;
          break;
        case Stage::ErrorStatus:
          if (!Drop(request.get())) return;
          if (status != 404 || utf8Url_.empty()) return;
          // A server that keeps its files under UTF-8 names does not know
          // the Windows-1250 form of a Polish name: asked for once more.
          url = std::exchange(utf8Url_, {});
          break;
        default:
          return;  // the rest of the body is of no use: the connection goes
      }
      const std::lock_guard lock(mutex_);
      const long last = end_.status;
      end_ = DownloadEnd();
      end_.status = last;
    }
  }

  void Fail(const InternetFailure& failure) noexcept {
    const std::lock_guard lock(mutex_);
    if (concluded_) return;
    end_.breakoff = failure.breakoff;
    end_.clientText = failure.text;
  }

  // Settles from the answer's head what becomes of its body. False when
  // the job was stopped meanwhile.
  bool Examine(HINTERNET request, long status) {
    HeadReading head;
    if (!probe_) {
      const std::string length = HeaderOf(request, HTTP_QUERY_CONTENT_LENGTH),
                        range = HeaderOf(request, HTTP_QUERY_CONTENT_RANGE),
                        etag = HeaderOf(request, HTTP_QUERY_ETAG),
                        modified = HeaderOf(request, HTTP_QUERY_LAST_MODIFIED);
      head = ReadAnswerHead({status, length, range, etag, modified}, file_.Resumes() ? file_.StartSize() : 0,
                            maxBytes_);
    }
    const std::lock_guard lock(mutex_);
    if (concluded_) return false;
    end_.status = status;
    if (probe_) {
      end_.stage = Stage::Probed;
      return true;
    }
    end_.total = head.total;
    if (head.verdict != Verdict::Body) {
      end_.stage = StageOf(head.verdict);
      end_.detail = std::move(head.detail);
      return true;
    }
    end_.stage = Stage::Writing;
    if (head.anew && !file_.Restart(std::move(head.validator))) return true;
    file_.Begin(head.writeAt, head.total);
    news_ = true;
    return true;
  }

  // Reads a body of no use to its end, so that the connection serves the
  // next request; a long one is cut instead. False when a read failed.
  bool Drop(HINTERNET request) {
    std::int64_t dropped = 0;
    char buffer[4096];
    for (;;) {
      const long long n = ReadSome(request, buffer, sizeof buffer);
      if (n == 0) return true;
      if (n < 0 || (dropped += n) > kMaxDiscarded) return false;
      const std::lock_guard lock(mutex_);
      if (concluded_) return false;
      windowBytes_ += n;
    }
  }

  bool FollowRedirect(HINTERNET request, std::string& url) {
    const std::string next = CombinedAddress(url, HeaderOf(request, HTTP_QUERY_LOCATION));
    std::string refusal = next.empty() ? std::string("Redirect to an unsupported address")
                                       : RedirectRefusal(url, next, ++redirects_);
    if (!refusal.empty()) {
      const std::lock_guard lock(mutex_);
      if (concluded_) return false;
      end_.stage = Stage::ErrorStatus;
      end_.detail = std::move(refusal);
      return false;
    }
    url = next;
    return true;
  }

  void ReadBody(HINTERNET request) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    for (;;) {
      const long long n = ReadSome(request, buffer.get(), kChunk);
      if (n < 0) return Fail(LastInternetFailure());
      const std::lock_guard lock(mutex_);
      if (concluded_) return;
      if (n == 0) {
        if (file_.Position() < end_.total) {
          end_.breakoff = Breakoff::Short;
          end_.clientText = "The body ended before its length";
        }
        return;
      }
      windowBytes_ += n;
      if (!Store(buffer.get(), static_cast<std::size_t>(n))) return;
    }
  }

  // Under the lock.
  bool Store(const char* data, std::size_t n) {
    if (file_.Failed()) return false;
    // A body may run on past its announced length (a chunked one has none).
    if (file_.EndAfter(n) > maxBytes_) {
      file_.DropBuffered();
      end_.stage = Stage::TooLarge;
      end_.detail = "Longer than a file of its kind";
      return false;
    }
    return file_.Store(data, n);
  }

  const std::size_t index_;
  const std::string url_;
  std::string utf8Url_;  // asked for once when the Windows-1250 form is not found
  const std::int64_t maxBytes_;
  bool probe_ = false;
  const TProgressSink* const progress_;
  std::string headers_;
  long lowSpeedLimit_ = 1;
  std::chrono::seconds lowSpeedTime_{30};
  int redirects_ = 0;

  std::mutex mutex_;
  HINTERNET request_ = nullptr;
  std::chrono::steady_clock::time_point windowStart_;
  std::int64_t windowBytes_ = 0;  // body bytes since windowStart_
  PartFile file_;
  DownloadEnd end_;
  bool concluded_ = false;
  bool taken_ = false;  // the loop has heard of the end
  bool openFailed_ = false;
  bool finished_ = false;  // the thread has done its part
  bool news_ = false;      // a head examined since the last progress report
  TransferResult result_;
};

// The jobs' threads under a batch: each job's own, reporting through the
// call's mailbox.
class ThreadCarrier {
 public:
  ThreadCarrier(const Connections& connections, const TransferOptions& options)
      : client_(connections.client()),
        workers_(connections.workers()),
        options_(options),
        mailbox_(std::make_shared<Mailbox>()) {}

  void Start(Job& job) { Job::Start(job.shared_from_this(), client_, *workers_, mailbox_, options_); }

  std::vector<Job*> Advance(const std::vector<std::shared_ptr<Job>>& active) {
    std::vector<Job*> ended;
    for (const std::shared_ptr<Job>& job : mailbox_->Take()) {
      // A job stopped meanwhile has settled already.
      if (!job->Conclude()) continue;
      ended.push_back(job.get());
    }
    const auto now = std::chrono::steady_clock::now();
    for (const auto& job : active)
      if (job->Overdue(now)) ended.push_back(job.get());
    return ended;
  }

  void Wait(std::chrono::milliseconds wait) { mailbox_->Wait(wait); }

  void Release(Job&) noexcept {}

 private:
  std::shared_ptr<InternetClient> client_;
  std::shared_ptr<Workers> workers_;
  const TransferOptions& options_;
  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace

TransferSession::TransferSession(TransferOptions options)
    : options_(options), connections_(std::make_unique<Connections>(options)) {}

TransferSession::~TransferSession() = default;

TransferResult TransferSession::GetFile(const std::string& url, const std::filesystem::path& local,
                                        const TProgressSink& progress, const TPumpEvents& pump,
                                        std::int64_t maxBytes) {
  if (busy_) return TransferSession(options_).GetFile(url, local, progress, pump, maxBytes);
  ThreadCarrier carrier(*connections_, options_);
  return DownloadOne<Job>(busy_, carrier, options_, url, local, progress, pump, maxBytes);
}

std::vector<TransferResult> TransferSession::GetFiles(const std::vector<FileTarget>& targets,
                                                      const TPumpEvents& pump, const TFileDone& done) {
  if (busy_) return TransferSession(options_).GetFiles(targets, pump, done);
  ThreadCarrier carrier(*connections_, options_);
  return DownloadAll<Job>(busy_, carrier, options_, targets, pump, done, std::max(options_.maxParallel, 1));
}

TransferResult TransferSession::Probe(const std::string& url, const TPumpEvents& pump) {
  if (busy_) return TransferSession(options_).Probe(url, pump);
  ThreadCarrier carrier(*connections_, options_);
  return ProbeOnce<Job>(busy_, carrier, options_, url, pump);
}

}  // namespace morvane
