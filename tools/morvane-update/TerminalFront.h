#pragma once
// The terminal as the front of the update job: errors and progress on
// standard error, a bar redrawn in place on a terminal and plain lines
// otherwise; Ctrl+C asks the job to stop at its next file.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "UpdateRun.h"

namespace morvane::cli {

// Bytes, rate and time left of one download, as one line of at most
// `width` columns ("abc.trn [#####.....]  1,2 MB / 3,4 MB  512 kB/s  0:04").
std::string ProgressLine(const std::string& name, std::int64_t position, std::int64_t maximum,
                         double secondsSoFar, int width);
// 1234567 -> "1,2 MB" (units of 1000, a decimal comma as Polish writes it).
std::string ByteText(std::int64_t bytes);

class TerminalFront final : public UpdateFront {
 public:
  // `interactive`: stderr is a terminal, so lines may be redrawn.
  explicit TerminalFront(bool interactive);

  void ShowError(const std::string& text) override;
  void RunBehindWait(const std::function<void()>& work, const std::string& message) override;
  void Progress(std::int64_t position, std::int64_t maximum) override;
  void FilesProgress(std::size_t done, std::size_t total) override;
  void RowsReplaced() override {}
  void RowChanged(std::size_t) override {}
  void TicksChanged(std::size_t, std::size_t) override {}
  void RowInstalled(std::size_t index) override;
  void RowInstalling(std::size_t index) override;
  bool TaronIsRunning() override;
  bool StopAsked() override;

  // Ends a line being redrawn, so that the next output starts on its own.
  void EndLine();
  void EndDownload();
  // The run whose rows are named in the progress lines.
  void Watch(const TRunState& state) { state_ = &state; }

 private:
  bool interactive_;
  // The row's entry, printable: the caption of an updated row would say it twice.
  std::string Name(std::size_t index) const;

  const TRunState* state_ = nullptr;
  std::string current_;  // the row whose package is being fetched; empty: none
  std::string lastWait_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point drawn_;
  std::int64_t position_ = 0;
  std::int64_t maximum_ = 0;
  bool lineOpen_ = false;
};

}  // namespace morvane::cli
