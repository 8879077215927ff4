#include "AnswerHead.h"

#include <algorithm>

#include "AsciiCase.h"

namespace morvane {
namespace {

constexpr int kMaxRedirects = 5;

// A whole decimal number of at most 18 digits, nothing else.
std::optional<std::int64_t> ParseLength(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool IsHttps(std::string_view url) {
  return SameTextAscii(url.substr(0, 8), "https://");
}
bool IsHttp(std::string_view url) {
  return SameTextAscii(url.substr(0, 7), "http://");
}

HeadReading Refused(Verdict verdict, std::string detail, std::int64_t total = -1) {
  HeadReading r;
  r.verdict = verdict;
  r.detail = std::move(detail);
  r.total = total;
  return r;
}

// The body goes into the file from `writeAt` on, unless it is longer than
// the download may be.
HeadReading Written(std::int64_t total, std::int64_t writeAt, std::int64_t maxBytes) {
  if (total > maxBytes) return Refused(Verdict::TooLarge, "Longer than a file of its kind", total);
  HeadReading r;
  r.verdict = Verdict::Body;
  r.total = total;
  r.writeAt = writeAt;
  return r;
}

// Bytes kept here beyond the server's end are of another version of the
// file, or the server lies about it; either way they cannot be completed.
HeadReading ShorterThanLocal(std::int64_t total) {
  return Refused(Verdict::Mismatch, "The file on the server is shorter than its part here", total);
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view text) {
  if (!SameTextAscii(text.substr(0, 6), "bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ContentRange r;
  const std::string_view range = text.substr(0, slash), total = text.substr(slash + 1);
  if (total != "*") {
    const auto t = ParseLength(total);
    if (!t) return std::nullopt;
    r.total = *t;
  }
  if (range != "*") {
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = ParseLength(range.substr(0, dash));
    const auto last = ParseLength(range.substr(dash + 1));
    // A range ends after it begins and within the file.
    if (!first || !last || *last < *first || (r.total >= 0 && *last >= r.total)) return std::nullopt;
    r.first = *first;
    r.last = *last;
  }
  return r;
}

bool UsableValidator(std::string_view v) {
  if (v.empty() || v.size() > 200 || v.substr(0, 2) == "W/") return false;
  return std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

HeadReading ReadAnswerHead(const AnswerHead& head, std::int64_t resumeFrom, std::int64_t maxBytes) {
  const long status = head.status;
  const std::string statusText = "HTTP " + std::to_string(status);
  if (status >= 300 && status < 400) return Refused(Verdict::Redirect, statusText);
  if (status == 416) {
    // Nothing lies past our end: the file is whole when the server's is as
    // long as ours.
    const auto range = ParseContentRange(head.contentRange);
    if (resumeFrom <= 0 || !range || range->total < 0 || range->total > resumeFrom)
      return Refused(Verdict::ErrorStatus, statusText);
    if (range->total < resumeFrom) return ShorterThanLocal(range->total);
    HeadReading r;
    r.verdict = Verdict::Complete;
    r.total = range->total;
    return r;
  }
  if (status == 206) {
    // A part of a file only continues bytes we asked it to continue.
    if (resumeFrom <= 0) return Refused(Verdict::Unusable, "Part of a file asked for whole");
    const auto range = ParseContentRange(head.contentRange);
    // A range that starts past our end would leave a hole in the file.
    if (!range || range->first < 0 || range->total < 0 || range->first > resumeFrom)
      return Refused(Verdict::Unusable, "Unusable Content-Range");
    if (range->total < resumeFrom) return ShorterThanLocal(range->total);
    return Written(range->total, range->first, maxBytes);
  }
  if (status >= 200 && status < 300) {
    const auto size = ParseLength(head.contentLength);
    if (!size) return Refused(Verdict::Unusable, "No usable Content-Length");
    // The whole body, though a range may have been asked for: the old bytes
    // and their validator go, the file is written anew.
    HeadReading r = Written(*size, 0, maxBytes);
    if (r.verdict != Verdict::Body) return r;
    r.anew = true;
    if (UsableValidator(head.etag))
      r.validator = head.etag;
    else if (UsableValidator(head.lastModified))
      r.validator = head.lastModified;
    return r;
  }
  return Refused(Verdict::ErrorStatus, statusText);
}

std::string RedirectRefusal(std::string_view from, std::string_view to, int count) {
  if (count > kMaxRedirects) return "Too many redirects";
  if (!IsHttp(to) && !IsHttps(to)) return "Redirect to an unsupported address";
  if (IsHttps(from) && !IsHttps(to)) return "Redirect from HTTPS to HTTP refused";
  return {};
}

}  // namespace morvane
