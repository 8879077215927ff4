#include "UndoJournal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "FileDescriptor.h"
#include "InstallTexts.h"
#include "NativePath.h"
#include "SystemCalls.h"
#include "TextParse.h"
#include "UndoFolders.h"

namespace morvane {

namespace {

using namespace undo;
using TKind = TUndoEntryKind;

constexpr std::string_view kJournalTemp = "journal.tmp";
constexpr std::string_view kMagic = "MorvaneUpd2 undo 3";
constexpr std::string_view kMagicSecond = "MorvaneUpd2 undo 2";
constexpr std::string_view kMagicFirst = "MorvaneUpd2 undo 1";
constexpr std::string_view kComplete = "complete";

// Bytes that would break the line and field structure travel as %XX.
std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == '%' || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Hex digits of either case after "%".
bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const auto value = ParseNumber<unsigned char>(text.substr(i + 1, 2), 16);
    if (i + 2 >= text.size() || !value) return false;
    out += static_cast<char>(*value);
    i += 2;
  }
  return true;
}

// A signed number: times may be before 1970.
bool ParseSigned(std::string_view field, std::int64_t& value) {
  const bool negative = !field.empty() && field[0] == '-';
  if (negative) field.remove_prefix(1);
  const auto magnitude = ParseNumber<std::uint64_t>(field);
  if (!magnitude || *magnitude > std::uint64_t{INT64_MAX} + (negative ? 1 : 0)) return false;
  value = static_cast<std::int64_t>(negative ? 0 - *magnitude : *magnitude);
  return true;
}

template <typename T>
bool ParseUnsigned(std::string_view field, T& value, int base = 10) {
  const auto parsed = ParseNumber<T>(field, base);
  if (parsed) value = *parsed;
  return parsed.has_value();
}

bool ParseNanoseconds(std::string_view field, std::int64_t& value) {
  return ParseSigned(field, value) && value >= 0 && value <= 999999999;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return fields;
}

std::string FormatImprint(const std::optional<TFileImprint>& imprint) {
  if (!imprint) return "-";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = std::to_string(imprint->size) + "," + std::to_string(imprint->seconds) + "," +
                     std::to_string(imprint->nanoseconds) + ",";
  for (const std::uint8_t byte : imprint->sha256) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

// "-" (none) only where `optional`. The digest in lower case only, as
// written.
bool ParseImprint(std::string_view field, std::optional<TFileImprint>& imprint, bool optional) {
  imprint.reset();
  if (field == "-") return optional;
  std::string_view parts[4];
  for (int i = 0; i < 3; ++i) {
    const std::size_t comma = field.find(',');
    if (comma == std::string_view::npos) return false;
    parts[i] = field.substr(0, comma);
    field.remove_prefix(comma + 1);
  }
  parts[3] = field;
  TFileImprint i;
  if (!ParseUnsigned(parts[0], i.size) || !ParseSigned(parts[1], i.seconds) ||
      !ParseNanoseconds(parts[2], i.nanoseconds) || parts[3].size() != 64)
    return false;
  for (std::size_t k = 0; k < 32; ++k) {
    const std::string_view pair = parts[3].substr(2 * k, 2);
    if (!ParseUnsigned(pair, i.sha256[k], 16) || (pair[0] >= 'A' && pair[0] <= 'F') ||
        (pair[1] >= 'A' && pair[1] <= 'F'))
      return false;
  }
  imprint = i;
  return true;
}

// One record of a file: the line's fields `f`, of the first format when
// `legacy`, the record number `index`. False with `why` set when it is not
// one.
bool ParseEntry(const std::vector<std::string_view>& f, bool legacy, std::size_t index, TUndoEntry& e,
                const char*& why) {
  // The first format: "added NAME" and "kept SEC NSEC MODE SIZE NAME",
  // the kept file numbered by its line.
  const std::size_t extra = legacy ? 0 : 2;
  std::size_t at = 1;
  why = texts::kRecordBadAttributes;
  if (f[0] == "added" && f.size() == 2 + extra) {
    e.kind = TKind::Added;
  } else if (f[0] == "dated" && !legacy && f.size() == 6) {
    e.kind = TKind::Dated;
    if (!ParseSigned(f[1], e.seconds) || !ParseNanoseconds(f[2], e.nanoseconds)) return false;
    at = 3;
  } else if (f[0] == "kept" && f.size() == 6 + (legacy ? 0 : 3)) {
    e.kind = TKind::Kept;
    e.slot = index;
    if (!legacy && !ParseUnsigned(f[at++], e.slot)) {
      why = texts::kRecordBadKeptFile;
      return false;
    }
    if (!ParseSigned(f[at], e.seconds) || !ParseNanoseconds(f[at + 1], e.nanoseconds) ||
        !ParseUnsigned(f[at + 2], e.mode, 8) || e.mode > 07777 || !ParseUnsigned(f[at + 3], e.size))
      return false;
    at += 4;
  } else {
    why = texts::kRecordUnknownEntry;
    return false;
  }
  why = texts::kRecordBadFileName;
  if (!Unescape(f[at], e.name) || !IsBareFileName(e.name)) return false;
  why = texts::kRecordBadInstalledFile;
  return legacy || (ParseImprint(f[at + 1], e.now, false) && ParseImprint(f[at + 2], e.was, true));
}

// Whether `later`, a record of a name already listed as `earlier`, is the
// next step of that file: what it was is what the earlier one made of it,
// and what there is of the file from before stays. A file only re-dated may
// have its bytes kept later.
bool Follows(const TUndoEntry& earlier, const TUndoEntry& later) {
  if (later.was != earlier.now) return false;
  const bool sameTime = later.seconds == earlier.seconds && later.nanoseconds == earlier.nanoseconds;
  switch (earlier.kind) {
    case TKind::Added:
      return later.kind == TKind::Added;
    case TKind::Dated:
      return later.kind != TKind::Added && sameTime;
    case TKind::Kept:
      return later.kind == TKind::Kept && sameTime && later.slot == earlier.slot &&
             later.mode == earlier.mode && later.size == earlier.size;
  }
  return false;
}

}  // namespace

std::string FormatUndoRecord(const TUndoEntry& e) {
  const std::string time = std::to_string(e.seconds) + " " + std::to_string(e.nanoseconds) + " ";
  const std::string tail = Escape(e.name) + " " + FormatImprint(e.now) + " " + FormatImprint(e.was) + "\n";
  switch (e.kind) {
    case TKind::Added:
      return "added " + tail;
    case TKind::Dated:
      return "dated " + time + tail;
    case TKind::Kept:
      break;
  }
  char mode[16];
  std::snprintf(mode, sizeof mode, "%o", e.mode);
  return "kept " + std::to_string(e.slot) + " " + time + mode + " " + std::to_string(e.size) + " " + tail;
}

namespace {

std::string Head(const std::string& programDir) {
  return std::string(kMagic) + "\ndir " + Escape(programDir) + "\n";
}

}  // namespace

std::string FormatUndoJournal(const TUndoJournal& journal) {
  std::string text = Head(journal.programDir);
  for (const auto& e : journal.entries) text += FormatUndoRecord(e);
  if (journal.complete) text += std::string(kComplete) + "\n";
  return text;
}

TUndoJournal ParseUndoJournal(std::string_view text, const std::string& shownPath) {
  TUndoJournal journal;
  int lineNo = 0;
  bool ended = false;
  std::map<std::string, std::size_t, std::less<>> names;  // index in entries
  std::set<std::size_t> slots;
  auto damaged = [&](const char* why) -> EUndoError {
    return EUndoError(texts::UndoRecordDamaged(shownPath, lineNo, why));
  };
  // A CR is part of the line: the writer puts none there.
  bool unfinished = false;
  auto lines = SplitLines(text, false, &unfinished);
  // Appended to: a last line cut short is a record a kill stopped, never
  // flushed, so its file was not touched. Written whole: damage.
  const bool appended = !lines.empty() && lines[0] == kMagic;
  if (appended && unfinished) {
    lines.pop_back();
    unfinished = false;
  }
  for (const std::string_view line : lines) {
    ++lineNo;
    if (unfinished && static_cast<std::size_t>(lineNo) == lines.size())
      throw damaged(texts::kRecordUnfinishedLine);
    if (ended) throw damaged(texts::kRecordTextAfterEnd);
    const auto f = Fields(line);
    if (lineNo == 1) {
      journal.legacy = line == kMagicFirst;
      if (!appended && line != kMagicSecond && !journal.legacy) throw damaged(texts::kRecordOtherVersion);
    } else if (lineNo == 2) {
      if (f.size() != 2 || f[0] != "dir" || !Unescape(f[1], journal.programDir) ||
          journal.programDir.empty() || !PathFromUtf8(journal.programDir).is_absolute())
        throw damaged(texts::kRecordNoFolder);
    } else if (lineNo == 3 && !appended) {
      if (f.size() != 2 || f[0] != "complete" || (f[1] != "0" && f[1] != "1"))
        throw damaged(texts::kRecordNoState);
      journal.complete = f[1] == "1";
    } else if (appended && line == kComplete) {
      journal.complete = ended = true;
    } else if (!appended && f[0] == "end") {
      std::size_t count = 0;
      if (f.size() != 2 || !ParseUnsigned(f[1], count) || count != journal.entries.size())
        throw damaged(texts::kRecordWrongCount);
      ended = true;
    } else {
      TUndoEntry e;
      const char* why = nullptr;
      if (!ParseEntry(f, journal.legacy, journal.entries.size(), e, why)) throw damaged(why);
      const auto known = names.find(e.name);
      if (known != names.end() && !appended) throw damaged(texts::kRecordFileTwice);
      TUndoEntry* earlier = known != names.end() ? &journal.entries[known->second] : nullptr;
      if (earlier && !Follows(*earlier, e)) throw damaged(texts::kRecordDoesNotFollow);
      const bool newSlot = e.kind == TKind::Kept && !(earlier && earlier->kind == TKind::Kept);
      if (newSlot && !slots.insert(e.slot).second) throw damaged(texts::kRecordKeptFileTwice);
      if (earlier) {
        *earlier = std::move(e);
      } else {
        names.emplace(e.name, journal.entries.size());
        journal.entries.push_back(std::move(e));
      }
    }
  }
  if (appended ? lineNo < 2 : !ended) throw damaged(appended ? texts::kRecordNoFolder : texts::kRecordNoEnd);
  return journal;
}

std::optional<TUndoJournal> ReadUndoJournal(const std::string& folder) {
  const std::string name(kUndoJournalName), path = folder + "/" + name;
  TFd dir(OpenOwnFolder(folder));
  if (dir.Get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    Fail(texts::kCannotOpenFolder, folder, errno);
  }
  TFd fd(OpenFileAt(dir.Get(), name));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    Fail(texts::kCannotOpenFile, path, errno);
  }
  sys::FileStat st{};
  if (sys::fstat(fd.Get(), &st) != 0) Fail(texts::kCannotReadFile, path, errno);
  if (!S_ISREG(st.st_mode)) FailBecause(texts::kCannotReadFile, path, texts::kNotRegularFile);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = sys::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(texts::kCannotReadFile, path, errno);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // A journal lists one installation; anything this large is not one.
    if (text.size() > (std::size_t{64} << 20)) throw EUndoError(texts::UndoRecordTooLarge(path));
  }
  return ParseUndoJournal(text, path);
}

// Written whole to a temporary file, flushed and renamed over the journal.
void WriteUndoJournal(int folderFd, const std::string& folderPath, const TUndoJournal& journal) {
  const std::string text = FormatUndoJournal(journal);
  const std::string tempName(kJournalTemp), finalName(kUndoJournalName);
  const std::string shownPath = folderPath + "/" + finalName;
  TFd fd(
      sys::openat(folderFd, tempName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Get() < 0) Fail(texts::kCannotCreateFile, shownPath, errno);
  int error = WriteAll(fd.Get(), text.data(), text.size());
  if (error == 0 && sys::fsync(fd.Get()) != 0) error = errno;
  if (error == 0 && sys::close(fd.Release()) != 0) error = errno;
  if (error == 0 && sys::renameat(folderFd, tempName.c_str(), folderFd, finalName.c_str()) != 0)
    error = errno;
  if (error != 0) {
    sys::unlinkat(folderFd, tempName.c_str(), 0);
    Fail(texts::kCannotWriteFile, shownPath, error);
  }
  Flush(folderFd);
}

TUndoJournalAppender::TUndoJournalAppender(int folderFd, const std::string& folderPath,
                                           const std::string& programDir)
    : shownPath_(folderPath + "/" + std::string(kUndoJournalName)) {
  const std::string name(kUndoJournalName);
  // Read as well: a record of a name kept again is read back from here.
  fd_.Reset(sys::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                        0600));
  if (!fd_.Valid()) Fail(texts::kCannotCreateFile, shownPath_, errno);
  Write(Head(programDir));
}

off_t TUndoJournalAppender::Append(const TUndoEntry& entry) {
  const off_t at = size_;
  Write(FormatUndoRecord(entry));
  return at;
}

TUndoEntry TUndoJournalAppender::ReadRecord(off_t at) const {
  // A record is one line, its name at most a few hundred bytes escaped.
  std::string line;
  char buffer[1024];
  for (off_t pos = at; line.find('\n') == std::string::npos && line.size() < 64 * 1024;) {
    const ssize_t n = sys::pread(fd_.Get(), buffer, sizeof buffer, pos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(texts::kCannotReadFile, shownPath_, errno);
    if (n == 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
    pos += n;
  }
  const std::size_t end = line.find('\n');
  TUndoEntry entry;
  const char* why = nullptr;
  if (end == std::string::npos || at >= size_ ||
      !ParseEntry(Fields(std::string_view(line).substr(0, end)), false, 0, entry, why))
    throw EUndoError(texts::UndoRecordDamaged(shownPath_, 0, why ? why : texts::kRecordUnfinishedLine));
  return entry;
}

void TUndoJournalAppender::AppendComplete() {
  Write(std::string(kComplete) + "\n");
}

// One write a record; one that fails halfway is cut off again, so that the
// next record does not run on from a torn one.
void TUndoJournalAppender::Write(const std::string& line) {
  if (broken_) FailBecause(texts::kCannotWriteFile, shownPath_, texts::kJournalUnsure);
  const int error = WriteAll(fd_.Get(), line.data(), line.size());
  if (error != 0) {
    if (sys::ftruncate(fd_.Get(), size_) != 0) broken_ = true;
    Fail(texts::kCannotWriteFile, shownPath_, error);
  }
  size_ += static_cast<off_t>(line.size());
  unflushed_ = true;
}

void TUndoJournalAppender::Flush() {
  if (broken_) FailBecause(texts::kCannotWriteFile, shownPath_, texts::kJournalUnsure);
  if (!unflushed_) return;
  // After a failed flush the kernel may drop the pages it could not write
  // and report the next flush clean: nothing appended is trusted again.
  if (sys::fdatasync(fd_.Get()) != 0) {
    broken_ = true;
    Fail(texts::kCannotWriteFile, shownPath_, errno);
  }
  unflushed_ = false;
}

}  // namespace morvane
