// The reading of a server's answer head on any bytes. The input is a head
// as a server sends it ("HTTP/1.1 206 ..." then "Name: value" lines), with
// three lines of its own for the download's side of it: X-Resume-From,
// X-Max-Bytes and X-Url (the address asked). Whatever the head says, a body
// is written only where it keeps the local file whole, and a redirect is
// followed only where it may lead.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "AnswerHead.h"
#include "AsciiCase.h"

namespace {

using namespace morvane;

bool Starts(std::string_view text, std::string_view prefix) {
  return SameTextAscii(text.substr(0, prefix.size()), prefix);
}

std::int64_t Number(std::string_view text) {
  std::int64_t v = 0;
  for (const char c : text.substr(0, 18)) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
  }
  return v;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  AnswerHead head;
  std::int64_t resumeFrom = 0, maxBytes = INT64_MAX;
  std::string_view url = "http://127.0.0.1/f", location;
  int redirects = 1;
  bool first = true;
  for (std::size_t at = 0; at <= input.size();) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      const std::size_t blank = line.find(' ');
      if (blank != std::string_view::npos) head.status = static_cast<long>(Number(line.substr(blank + 1, 3)));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon + 1);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (Starts(name, "Content-Length:")) head.contentLength = value;
    if (Starts(name, "Content-Range:")) head.contentRange = value;
    if (Starts(name, "ETag:")) head.etag = value;
    if (Starts(name, "Last-Modified:")) head.lastModified = value;
    if (Starts(name, "Location:")) location = value;
    if (Starts(name, "X-Resume-From:")) resumeFrom = Number(value);
    if (Starts(name, "X-Max-Bytes:")) maxBytes = Number(value);
    if (Starts(name, "X-Url:")) url = value;
    if (Starts(name, "X-Redirects:")) redirects = static_cast<int>(Number(value.substr(0, 4)));
  }

  if (const auto range = ParseContentRange(head.contentRange); range && range->first >= 0) {
    Check(range->first <= range->last && (range->total < 0 || range->last < range->total));
  }

  const HeadReading r = ReadAnswerHead(head, resumeFrom, maxBytes);
  Check(r.verdict != Verdict::Pending);
  Check((r.verdict == Verdict::Redirect) == (head.status >= 300 && head.status < 400));
  switch (r.verdict) {
    case Verdict::Body:
      Check(r.total >= 0 && r.total <= maxBytes && r.writeAt >= 0 && r.writeAt <= r.total);
      if (r.anew) {
        Check(r.writeAt == 0 && (r.validator.empty() || UsableValidator(r.validator)));
      } else {
        // A part continues the local bytes: no hole before it, nothing of
        // ours past the server's end.
        Check(head.status == 206 && resumeFrom > 0 && r.writeAt <= resumeFrom && r.total >= resumeFrom);
      }
      break;
    case Verdict::Complete:
      Check(head.status == 416 && resumeFrom > 0 && r.total == resumeFrom);
      break;
    case Verdict::Mismatch:
      Check(r.total >= 0 && r.total < resumeFrom);
      break;
    case Verdict::TooLarge:
      Check(r.total > maxBytes);
      break;
    default:
      Check(!r.detail.empty());
      break;
  }

  if (RedirectRefusal(url, location, redirects).empty()) {
    Check(redirects <= 5 && (Starts(location, "http://") || Starts(location, "https://")));
    Check(!Starts(url, "https://") || Starts(location, "https://"));
  }
  return 0;
}
