#pragma once
// HTTP downloads into working files, with resume, over libcurl. One session
// keeps its connections open between calls, so that a run's many small files
// share one connection. Plain C++: no window code; progress and the pumping
// of the caller's event queue come in as callbacks.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace morvane {

class Connections;

// Results of a download.
inline constexpr int kTransferComplete = 0;     // the local file has the full length
inline constexpr int kTransferIncomplete = -1;  // no answer, an error status, or the body ended short
inline constexpr int kTransferFailed = -2;      // unusable answer (no length), a write error, too large

// No limit on the size of a download.
inline constexpr std::int64_t kNoSizeLimit = std::numeric_limits<std::int64_t>::max();

// Why a download did not complete, as data for the caller's own messages.
enum class TransferFault {
  None,         // complete
  Stopped,      // the caller's pump asked to stop
  NoAnswer,     // no connection was made (refused, unreachable, name, proxy or TLS failure)
  Cut,          // the connection ended before the answer was whole
  Short,        // the body ended before the length it announced
  TooSlow,      // under the low-speed limit for too long, or no connection in time
  ErrorStatus,  // an error status or a redirect that is not followed (see httpStatus)
  BadLength,    // no usable length or range, or longer than the download may be
  LocalWrite,   // the local file could not be written
};

struct TransferResult {
  int code = kTransferFailed;
  TransferFault fault = TransferFault::None;
  // The server gave no answer at all (unreachable, refused, name or proxy
  // failure, TLS failure): the caller tells the user it cannot connect.
  bool noAnswer = false;
  // libcurl's or the status's text of the failure, for messages and logs.
  std::string error;
  long httpStatus = 0;
  // Final state of the progress: position and maximum (the remote length).
  std::int64_t position = 0;
  std::int64_t maximum = 0;
  // Batch downloads only: the local file could not be opened or created
  // (an EInOutError); the file was not requested.
  std::exception_ptr localFileError;
};

struct TransferOptions {
  std::chrono::seconds connectTimeout{30};
  // A read that delivers under lowSpeedLimit bytes/s for lowSpeedTime ends
  // like a dropped connection; a real connection never stays that slow.
  long lowSpeedLimit = 1024;
  std::chrono::seconds lowSpeedTime{30};
  // Progress and event pumping happen at most this often (and at least this
  // often while a download waits for data).
  std::chrono::milliseconds pumpInterval{20};
  // Files of a batch in flight at once, each on a connection of its own
  // (HTTP/1.1); at most this many connections are open.
  int maxParallel = 8;
  // Files of a batch in flight at once when the source carries many
  // requests on one connection (HTTP/2); a round trip to a far source then
  // serves this many.
  int maxStreams = 1024;
  // Many files on one HTTP/2 connection; false: a connection of its own for
  // each, so that one file's failure cannot end another's connection.
  bool multiplex = true;
  // A PEM file of certificates to trust instead of the system's; empty: the
  // system's. Certificates and host names are always verified.
  std::string caFile;
};

// position and maximum in bytes; maximum is the full remote length.
using TProgressSink = std::function<void(std::int64_t position, std::int64_t maximum)>;
// Runs the caller's pending events; false stops the downloads in flight.
using TPumpEvents = std::function<bool()>;

struct FileTarget {
  std::string url;
  // The local path as plain text: a path object also keeps each of its
  // parts, several times the room, and a batch may hold very many targets.
  std::string local;
  // Past this many bytes the download fails (-2) and the local file is
  // deleted; an announced length above it fails before anything is written.
  std::int64_t maxBytes = kNoSizeLimit;
};

// The callbacks of the caller (progress, pump, done) are called from the
// session's own loop, never from within libcurl. One that throws ends the
// call with its exception: every download of the call ends as a stop ends it
// (a part written stays for a resume), no callback is called after it, and
// the session serves the calls that follow.
class TransferSession {
 public:
  explicit TransferSession(TransferOptions options = {});
  ~TransferSession();
  TransferSession(const TransferSession&) = delete;
  TransferSession& operator=(const TransferSession&) = delete;

  // Downloads `url` into `local`. A local file of length n > 0 is continued
  // from byte n with a range request, on condition that the server still has
  // the file it began (the validator kept beside it, see ValidatorPath);
  // without a validator it is fetched anew. Throws EInOutError, before
  // anything is sent, when the local file cannot be opened or created.
  TransferResult GetFile(const std::string& url, const std::filesystem::path& local,
                         const TProgressSink& progress, const TPumpEvents& pump,
                         std::int64_t maxBytes = kNoSizeLimit);

  // Downloads every target with the same rules as GetFile, several at once
  // over parallel connections. `done` is told of each file as it finishes.
  // Returns one result per target, in order.
  using TFileDone = std::function<void(std::size_t index, const TransferResult& result)>;
  std::vector<TransferResult> GetFiles(const std::vector<FileTarget>& targets, const TPumpEvents& pump,
                                       const TFileDone& done = {});

  // Sends the same request to `url` and keeps nothing of the answer: code 0
  // for any HTTP answer, whatever its status; noAnswer otherwise. A short
  // body is read and dropped, so that the connection serves the downloads
  // that follow.
  TransferResult Probe(const std::string& url, const TPumpEvents& pump);

 private:
  TransferOptions options_;
  std::unique_ptr<Connections> connections_;
  bool busy_ = false;
};

// The side file that keeps the server's validator (ETag, else
// Last-Modified) of a partial download: the local name + ".validator" + the
// local name's own extension, so that the masks that clean up the working
// files take it too, while its extra dots keep it apart from every
// descriptor and package name. It goes when the download completes or the
// local file is deleted.
std::filesystem::path ValidatorPath(const std::filesystem::path& local);

// SourceUrl followed by the name percent-encoded: every byte but the
// unreserved characters of an address (letters, digits, "-._~") becomes
// %XX. The name is Windows-1250, so Polish letters go as their 8-bit codes,
// as a Windows client sends them.
std::string FileAddress(const std::string& sourceUrl, const std::string& cp1250Name);

// The address of the same file with its name, when it holds 8-bit
// Windows-1250 bytes, percent-encoded as UTF-8 instead; empty when the name
// is plain ASCII. Every download that gets a 404 for the first form asks once
// for this one.
std::string Utf8NameAddress(const std::string& url);

}  // namespace morvane
