#pragma once
// How a download reads the head of a server's answer: status, lengths,
// Content-Range, validators and redirects. Pure functions of the head's
// texts, apart from the session that applies them, so that any head a
// hostile server may send can be tried on its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// What the head of an answer made of the download.
enum class Verdict {
  Pending,      // no head examined yet
  Body,         // the body is written into the local file
  Complete,     // the local file is whole already (a 416 for its full length)
  Redirect,     // the answer points elsewhere
  ErrorStatus,  // an error status, or a redirect that may not be followed
  Unusable,     // no usable length or range, or a head that did not parse
  TooLarge,     // longer than the download may be
  Mismatch,     // the server's file is shorter than the local part of it
};

// The parts of a head that a download reads; a missing header is empty.
struct AnswerHead {
  long status = 0;
  std::string_view contentLength;
  std::string_view contentRange;
  std::string_view etag;
  std::string_view lastModified;
};

struct HeadReading {
  Verdict verdict = Verdict::Pending;
  std::string detail;       // why the answer was refused
  std::int64_t total = -1;  // the remote file's full length, -1 when unknown
  // Body only: where the body's first byte goes, and whether the local
  // bytes go first (a whole answer), with the validator of the new version.
  std::int64_t writeAt = 0;
  bool anew = false;
  std::string validator;
};

// Reads the head of an answer to a request that asked for the bytes from
// `resumeFrom` on (0: the whole file) of a file that may be at most
// `maxBytes` long. Redirects (3xx) are judged apart, by RedirectRefusal.
HeadReading ReadAnswerHead(const AnswerHead& head, std::int64_t resumeFrom, std::int64_t maxBytes);

// "bytes 300-999/1000" or "bytes */1000"; -1 stands for "*".
struct ContentRange {
  std::int64_t first = -1;
  std::int64_t last = -1;
  std::int64_t total = -1;
};
std::optional<ContentRange> ParseContentRange(std::string_view text);

// A validator that may go into an If-Range header: a strong ETag, else a
// date; printable, one line, of modest length.
bool UsableValidator(std::string_view v);

// Why the `count`th redirect of a download, from `from` to `to`, may not be
// followed; empty when it may.
std::string RedirectRefusal(std::string_view from, std::string_view to, int count);

}  // namespace morvane
