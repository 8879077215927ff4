/*
 * Draws the job's progress and errors on standard error. RowInstalling names the current download,
 * Progress records its byte counts and, on a terminal, redraws one line in place, and EndDownload
 * finishes that line before other output follows. `lineOpen_` remembers that the cursor still
 * stands on a redrawn line, so EndLine adds a newline only then. Watch has to come before the row
 * calls, or the rows are named "?".
 */
#include "TerminalFront.h"

#include <algorithm>
#include <cstdio>

#include "Console.h"
#include "Cp1250.h"
#include "InstallNames.h"
#include "RunningTaron.h"
#include "ToolText.h"

namespace morvane::cli {

namespace {

constexpr std::chrono::milliseconds kRedrawInterval{100};

std::string Clock(double seconds) {
  // Rounds before splitting, so 59.6 seconds gives "1:00" and not "0:60".
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

std::string ByteText(std::int64_t bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  double value = static_cast<double>(std::max<std::int64_t>(bytes, 0));
  int unit = 0;
  while (value >= 999.95 && unit < 4) {  // 999 999 B is "1,0 MB", not "1000,0 kB"
    value /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
  else
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  std::string result = text;
  // Covers locales in which snprintf writes a point; no unit name contains one.
  std::replace(result.begin(), result.end(), '.', ',');
  return result;
}

std::string ProgressLine(const std::string& name, std::int64_t position, std::int64_t maximum,
                         double secondsSoFar, int width) {
  std::string tail = "  " + ByteText(position);
  if (maximum > 0) tail += " / " + ByteText(maximum);
  // In the first 0.05 seconds the rate stays 0, which avoids a division by zero and leaves out
  // both the rate and the time left.
  const double rate = secondsSoFar > 0.05 ? static_cast<double>(position) / secondsSoFar : 0;
  if (rate > 0) {
    tail += "  " + ByteText(static_cast<std::int64_t>(rate)) + "/s";
    if (maximum > position) tail += "  " + Clock(static_cast<double>(maximum - position) / rate);
  }
  // Three of the 4 columns are the blank and the brackets. With width 79, a 7-byte name and a
  // 35-byte tail the bar gets 33 cells; at 1,2 of 3,4 MB 11 of them are filled. Sizes are bytes,
  // so a name with multi-byte letters gets a shorter bar. Under 10 cells the bar is dropped.
  const int barWidth = std::clamp(width - static_cast<int>(name.size() + tail.size()) - 4, 0, 40);
  std::string bar;
  if (barWidth >= 10) {
    const double part = maximum > 0 ? std::clamp(static_cast<double>(position) / maximum, 0.0, 1.0) : 0;
    const int filled = static_cast<int>(part * barWidth);
    bar = " [" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]";
  }
  return name + bar + tail;
}

TerminalFront::TerminalFront(bool interactive) : interactive_(interactive) {}

void TerminalFront::EndLine() {
  if (lineOpen_) std::fputc('\n', stderr);
  lineOpen_ = false;
}

void TerminalFront::ShowError(const std::string& text) {
  EndDownload();
  std::fprintf(stderr, "morvane-update: %s\n", tools::Printable(text).c_str());
}

void TerminalFront::RunBehindWait(const std::function<void()>& work, const std::string& message) {
  // One line for the waits of one kind in a row (the index and the list).
  if (interactive_ && message != lastWait_) {
    EndLine();
    std::fprintf(stderr, "%s\n", message.c_str());
  }
  lastWait_ = message;
  work();
  EndLine();
}

void TerminalFront::Progress(std::int64_t position, std::int64_t maximum) {
  // Progress that arrives while no row is being fetched is not shown.
  if (current_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  // Restarting the clock here keeps the time between RowInstalling and the first byte out of the
  // rate.
  if (position == 0 && maximum == 0) {
    // A download begins.
    started_ = now;
    position_ = maximum_ = 0;
    return;
  }
  // Kept without a terminal too, as EndDownload prints its one line from these.
  position_ = position;
  maximum_ = maximum;
  if (!interactive_) return;
  // The first draw and one that reaches the maximum ignore the interval; EndDownload relies on
  // that for its last full bar.
  if (lineOpen_ && now - drawn_ < kRedrawInterval && position < maximum) return;
  drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  // One column stays free: a line that wrapped could not be redrawn, as "\r" only returns to the
  // start of the last screen row.
  const std::string line = ProgressLine(current_, position, maximum, seconds, ConsoleWidth() - 1);
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  lineOpen_ = true;
}

void TerminalFront::FilesProgress(std::size_t done, std::size_t total) {
  if (!interactive_ || total == 0) return;
  std::fprintf(stderr, "\r  %zu / %zu\033[K", done, total);
  lineOpen_ = true;
}

std::string TerminalFront::Name(std::size_t index) const {
  if (!state_ || index >= state_->rows.size()) return "?";
  return tools::PrintableCp1250(state_->rows[index].entry);
}

// Packages are put in place in groups: the download under way ends when the
// next begins or a row is reported, whichever comes first. Without a
// terminal one line says how much came.
void TerminalFront::EndDownload() {
  // `current_` is cleared at the end, so a second call does nothing and each reporting method can
  // call this first.
  if (current_.empty()) return;
  // A download that came whole ends full, whatever was drawn last.
  if (interactive_ && maximum_ > 0 && position_ >= maximum_) Progress(maximum_, maximum_);
  EndLine();
  if (!interactive_)
    std::fprintf(stderr, "%s: %s\n", current_.c_str(), ByteText(std::max(position_, maximum_)).c_str());
  current_.clear();
}

void TerminalFront::RowInstalled(std::size_t index) {
  EndDownload();
  // The window's caption rule would cut most names; the terminal says them whole.
  const std::string name = Name(index);
  std::fprintf(stderr, "%s%s\n", name.c_str(), std::string(kUpdatedSuffix).c_str());
}

void TerminalFront::RowInstalling(std::size_t index) {
  EndDownload();
  // Has to follow EndDownload, which prints the previous name and then clears it.
  current_ = Name(index);
  position_ = maximum_ = 0;
  started_ = std::chrono::steady_clock::now();
}

bool TerminalFront::TaronIsRunning() {
  // Without the namespace the method would call itself.
  return morvane::TaronIsRunning();
}

bool TerminalFront::StopAsked() {
  return StopSignalled();
}

}  // namespace morvane::cli
