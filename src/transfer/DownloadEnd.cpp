/*
 * Turns the facts of an ended download into its result and then tidies the local file. The code is
 * settled first, since the fault and the error text depend on it. The file is asked for its
 * position and its write failure before it is closed.
 */
#include "DownloadEnd.h"

#include <algorithm>
#include <cstring>

namespace morvane {
namespace {

// How a finished download settles, before its texts.
struct Settled {
  int code;
  bool noAnswer = false;
};

Settled Settle(const DownloadEnd& end, const PartFile& file) {
  // Without a status line the code is incomplete whatever the stage, and only an unstopped
  // download counts as unanswered.
  if (!end.answered) return {kTransferIncomplete, !end.stopped};
  // Any status answers a probe: a 404 is complete here too, and the caller finds it in httpStatus.
  if (end.probe) return {kTransferComplete};
  switch (end.stage) {
    case Stage::Asking:  // stopped before the head
    case Stage::Probed:
      return {end.stopped ? kTransferIncomplete : kTransferFailed};
    case Stage::Redirected:
    case Stage::ErrorStatus:
      return {kTransferIncomplete};
    case Stage::Unusable:
    case Stage::TooLarge:
    case Stage::Mismatch:
      return {kTransferFailed};
    case Stage::Whole:
      return {kTransferComplete};
    case Stage::Writing:
      if (file.Failed()) return {kTransferFailed};
      // The byte count decides, not the client's verdict: with a total of 1000, position 1000 is
      // complete even after a stop or a late failure, while 600 is incomplete.
      return {file.Position() >= end.total ? kTransferComplete : kTransferIncomplete};
  }
  return {kTransferFailed};
}

// Completion outranks a stop, and a stop outranks the stage. A stage without a fault of its own,
// such as Writing with no failed write, leaves the choice to how the client broke off.
TransferFault Fault(const DownloadEnd& end, const Settled& settled, const PartFile& file) {
  if (settled.code == kTransferComplete) return TransferFault::None;
  if (end.stopped) return TransferFault::Stopped;
  switch (end.stage) {
    case Stage::Writing:
      if (file.Failed()) return TransferFault::LocalWrite;
      break;
    case Stage::Redirected:
    case Stage::ErrorStatus:
      return TransferFault::ErrorStatus;
    case Stage::Unusable:
    case Stage::TooLarge:
      return TransferFault::BadLength;
    default:
      break;
  }
  switch (end.breakoff) {
    case Breakoff::TimedOut:
      return TransferFault::TooSlow;
    case Breakoff::Short:
      return TransferFault::Short;
    case Breakoff::NoConnection:
      return TransferFault::NoAnswer;
    default:
      return TransferFault::Cut;
  }
}

}  // namespace

// There is no default case, so that a compiler can warn of a verdict left out; Mismatch leaves the
// switch for the final return.
Stage StageOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pending:
      return Stage::Asking;
    case Verdict::Body:
      return Stage::Writing;
    case Verdict::Complete:
      return Stage::Whole;
    case Verdict::Redirect:
      return Stage::Redirected;
    case Verdict::ErrorStatus:
      return Stage::ErrorStatus;
    case Verdict::Unusable:
      return Stage::Unusable;
    case Verdict::TooLarge:
      return Stage::TooLarge;
    case Verdict::Mismatch:
      break;
  }
  return Stage::Mismatch;
}

void ConcludeDownload(const DownloadEnd& end, PartFile& file, TransferResult& result) {
  const Settled settled = Settle(end, file);
  const Stage stage = end.stage;
  result.code = settled.code;
  result.noAnswer = settled.noAnswer;
  result.httpStatus = end.status;
  result.maximum = std::max<std::int64_t>(end.total, 0);
  result.fault = Fault(end, settled, file);
  if (settled.code == kTransferComplete) {
    result.error.clear();
  } else if (settled.noAnswer) {
    result.maximum = 0;
    result.error = end.clientText;
  } else if (end.stopped && stage != Stage::Writing) {
    result.error = "Stopped";
  } else if (stage == Stage::Writing && file.Failed()) {
    result.error = std::strerror(file.WriteErrno());
  } else if (stage == Stage::Writing && settled.code == kTransferIncomplete) {
    result.position = file.Position();
    result.error = end.breakoff != Breakoff::None ? end.clientText : "Stopped";
  } else if (stage == Stage::Asking || stage == Stage::Probed) {
    result.error = end.clientText;
  } else {
    result.error = end.detail;
  }
  // A probe, or a download stopped before its file was opened, has nothing to tidy.
  if (end.probe || !file.IsOpen()) return;
  file.Close();  // Windows deletes no file that is open
  if (stage == Stage::TooLarge || stage == Stage::Mismatch) {
    // A file that outgrew its kind, or longer than the server's, can never
    // be completed: it goes at once.
    file.Delete();
  } else if (settled.code == kTransferComplete) {
    file.DropValidator();
  } else if (stage == Stage::Writing) {
    // The validator lets a later request resume this part with If-Range.
    file.KeepValidator();
  }
}

}  // namespace morvane
