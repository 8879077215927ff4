#pragma once
// How a download ends, whatever HTTP client carried it: its result and
// fault from the facts collected, and what becomes of the local files.

#include <cstdint>
#include <string>

#include "AnswerHead.h"
#include "PartFile.h"
#include "TransferSession.h"

namespace morvane {

// Where a download stands. Each stage says what becomes of the body; all
// but Asking and Probed follow from what ReadAnswerHead made of the head.
enum class Stage {
  Asking,       // the request is out, no head examined yet
  Probed,       // a probe's answer: its body is read and dropped
  Writing,      // the body goes into the local file, unless it refused a write
  Whole,        // the local file is whole already: the body is dropped
  Redirected,   // dropped; where it leads is known once the answer is read
  ErrorStatus,  // an error status or a refused redirect: dropped
  Unusable,     // no usable length or range: the transfer is cut
  TooLarge,     // longer than the download may be: cut
  Mismatch,     // the server's file is shorter than the part here: cut
};

Stage StageOf(Verdict verdict);

// How the client broke off the last request, in its own terms.
enum class Breakoff {
  None,          // no failure of the client's
  TimedOut,      // too slow, or no connection in time
  Short,         // the body ended before the length it announced
  NoConnection,  // refused, unreachable, name, proxy or TLS failure
  Other,         // anything else: the connection was cut
};

// The facts a download collected by its end.
struct DownloadEnd {
  bool probe = false;
  bool stopped = false;   // by the caller's pump, or by an exception
  bool answered = false;  // a status line came back
  Stage stage = Stage::Asking;
  long status = 0;          // of the last head examined
  std::int64_t total = -1;  // the remote length, -1 when unknown
  std::string detail;       // why the answer was refused
  Breakoff breakoff = Breakoff::None;
  std::string clientText;  // the client's text of its failure
};

// Puts the outcome into `result` and tidies the local files after it.
void ConcludeDownload(const DownloadEnd& end, PartFile& file, TransferResult& result);

}  // namespace morvane
