#include "UndoBackup.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "AtomicFile.h"
#include "InstallTexts.h"

namespace morvane {

namespace {

constexpr std::string_view kJournal = "journal";
constexpr std::string_view kJournalTemp = "journal.tmp";
constexpr std::string_view kDropped = ".dropped";
constexpr std::string_view kNext = ".next";
constexpr std::string_view kPrevious = ".previous";
constexpr std::string_view kMagic = "MorvaneUpd2 undo 2";
constexpr std::string_view kMagicFirst = "MorvaneUpd2 undo 1";

// Failures of system calls inside a step travel as system_error until the
// step turns them into an EUndoError that names the file.
[[noreturn]] void RaiseErrno(int error = errno) {
  throw std::system_error(error, std::generic_category());
}

[[noreturn]] void Fail(const char* what, const std::string& path, int error) {
  throw EUndoError(texts::FileFailure(what, path, texts::SystemReason(error)));
}

[[noreturn]] void FailBecause(const char* what, const std::string& path, const char* reason) {
  throw EUndoError(texts::FileFailure(what, path, reason));
}

// Closes a descriptor on every way out.
class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool IsBareFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// FNV-1a: stable across builds and machines, and enough to tell program
// directories apart; the journal holds the whole path anyway.
std::uint64_t Digest(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// A folder name a person can recognise: the directory's last component,
// made safe and short, then the digest of its whole path.
std::string BackupFolderName(const std::string& canonicalDir) {
  std::string_view last = canonicalDir;
  if (const auto slash = last.find_last_of('/'); slash != std::string_view::npos)
    last.remove_prefix(slash + 1);
  std::string name;
  for (unsigned char c : last.substr(0, 40))
    name += (std::isalnum(c) && c < 0x80) || c == '.' || c == '_' || c == '-' ? static_cast<char>(c) : '_';
  if (name.empty() || name[0] == '.') name.insert(name.begin(), '_');
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t h = Digest(canonicalDir);
  std::string digits(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) digits[static_cast<std::size_t>(i)] = kHex[h & 15];
  return name + "-" + digits;
}

// The directory as the file system knows it, so that two spellings of one
// directory share one backup. Empty when it does not exist.
std::string CanonicalDir(const std::string& programDir) {
  if (programDir.empty()) return {};
  char* resolved = ::realpath(programDir.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string dir = resolved;
  std::free(resolved);
  return dir;
}

std::string KeptName(std::size_t index) {
  return "k" + std::to_string(index);
}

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

bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    unsigned value = 0;
    const auto r = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (r.ec != std::errc() || r.ptr != text.data() + i + 3) return false;
    out += static_cast<char>(value);
    i += 2;
  }
  return true;
}

template <typename T>
bool ParseNumber(std::string_view field, T& value, int base = 10) {
  if (field.empty() || field[0] == '+') return false;
  const auto r = std::from_chars(field.data(), field.data() + field.size(), value, base);
  return r.ec == std::errc() && r.ptr == field.data() + field.size();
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

struct TJournal {
  std::string programDir;
  bool complete = false;
  // The first format: no record of what the installation made of a file.
  bool legacy = false;
  std::vector<TUndoBackup::TEntry> entries;
};

using TKind = TUndoBackup::TKind;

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

bool ParseNanoseconds(std::string_view field, std::int64_t& value) {
  return ParseNumber(field, value) && value >= 0 && value <= 999999999;
}

// "-" (none) only where `optional`.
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
  if (!ParseNumber(parts[0], i.size) || !ParseNumber(parts[1], i.seconds) ||
      !ParseNanoseconds(parts[2], i.nanoseconds) || parts[3].size() != 64)
    return false;
  for (std::size_t k = 0; k < 32; ++k) {
    const std::string_view pair = parts[3].substr(2 * k, 2);
    if (pair[0] == '-' || pair[0] == '+' || !ParseNumber(pair, i.sha256[k], 16) ||
        (pair[0] >= 'A' && pair[0] <= 'F') || (pair[1] >= 'A' && pair[1] <= 'F'))
      return false;
  }
  imprint = i;
  return true;
}

std::string FormatJournal(const std::string& programDir, bool complete,
                          const std::vector<TUndoBackup::TEntry>& entries) {
  std::string text = std::string(kMagic) + "\n";
  text += "dir " + Escape(programDir) + "\n";
  text += complete ? "complete 1\n" : "complete 0\n";
  char mode[16];
  for (const auto& e : entries) {
    const std::string time = std::to_string(e.seconds) + " " + std::to_string(e.nanoseconds) + " ";
    const std::string tail = Escape(e.name) + " " + FormatImprint(e.now) + " " + FormatImprint(e.was) + "\n";
    switch (e.kind) {
      case TKind::Added:
        text += "added " + tail;
        break;
      case TKind::Dated:
        text += "dated " + time + tail;
        break;
      case TKind::Kept:
        std::snprintf(mode, sizeof mode, "%o", e.mode);
        text +=
            "kept " + std::to_string(e.slot) + " " + time + mode + " " + std::to_string(e.size) + " " + tail;
        break;
    }
  }
  text += "end " + std::to_string(entries.size()) + "\n";
  return text;
}

// Reads what FormatJournal wrote, or what the first format's writer did.
// Any other text is a damaged journal: the error names the file and the
// line, and nothing is touched.
TJournal ParseJournal(std::string_view text, const std::string& path) {
  TJournal journal;
  int lineNo = 0;
  bool ended = false;
  std::set<std::string> names;
  std::set<std::size_t> slots;
  auto damaged = [&](const char* why) -> EUndoError {
    return EUndoError(texts::UndoRecordDamaged(path, lineNo, why));
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    ++lineNo;
    if (newline == std::string_view::npos) throw damaged(texts::kRecordUnfinishedLine);
    const std::string_view line = text.substr(pos, newline - pos);
    pos = newline + 1;
    if (ended) throw damaged(texts::kRecordTextAfterEnd);
    const auto f = Fields(line);
    if (lineNo == 1) {
      journal.legacy = line == kMagicFirst;
      if (line != kMagic && !journal.legacy) throw damaged(texts::kRecordOtherVersion);
    } else if (lineNo == 2) {
      if (f.size() != 2 || f[0] != "dir" || !Unescape(f[1], journal.programDir) ||
          journal.programDir.empty() || journal.programDir[0] != '/')
        throw damaged(texts::kRecordNoFolder);
    } else if (lineNo == 3) {
      if (f.size() != 2 || f[0] != "complete" || (f[1] != "0" && f[1] != "1"))
        throw damaged(texts::kRecordNoState);
      journal.complete = f[1] == "1";
    } else if (f[0] == "end") {
      std::size_t count = 0;
      if (f.size() != 2 || !ParseNumber(f[1], count) || count != journal.entries.size())
        throw damaged(texts::kRecordWrongCount);
      ended = true;
    } else {
      TUndoBackup::TEntry e;
      // The first format: "added NAME" and "kept SEC NSEC MODE SIZE NAME",
      // the kept file numbered by its line.
      const std::size_t extra = journal.legacy ? 0 : 2;
      std::size_t at = 1;
      if (f[0] == "added" && f.size() == 2 + extra) {
        e.kind = TKind::Added;
      } else if (f[0] == "dated" && !journal.legacy && f.size() == 6) {
        e.kind = TKind::Dated;
        if (!ParseNumber(f[1], e.seconds) || !ParseNanoseconds(f[2], e.nanoseconds))
          throw damaged(texts::kRecordBadAttributes);
        at = 3;
      } else if (f[0] == "kept" && f.size() == 6 + (journal.legacy ? 0 : 3)) {
        e.slot = journal.entries.size();
        if (!journal.legacy && !ParseNumber(f[at++], e.slot)) throw damaged(texts::kRecordBadKeptFile);
        if (!ParseNumber(f[at], e.seconds) || !ParseNanoseconds(f[at + 1], e.nanoseconds) ||
            !ParseNumber(f[at + 2], e.mode, 8) || e.mode > 07777 || !ParseNumber(f[at + 3], e.size))
          throw damaged(texts::kRecordBadAttributes);
        if (!slots.insert(e.slot).second) throw damaged(texts::kRecordKeptFileTwice);
        at += 4;
      } else {
        throw damaged(texts::kRecordUnknownEntry);
      }
      if (!Unescape(f[at], e.name) || !IsBareFileName(e.name)) throw damaged(texts::kRecordBadFileName);
      if (!journal.legacy &&
          (!ParseImprint(f[at + 1], e.now, false) || !ParseImprint(f[at + 2], e.was, true)))
        throw damaged(texts::kRecordBadInstalledFile);
      if (!names.insert(e.name).second) throw damaged(texts::kRecordFileTwice);
      journal.entries.push_back(std::move(e));
    }
  }
  if (!ended) throw damaged(texts::kRecordNoEnd);
  return journal;
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, std::size_t{1} << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      RaiseErrno();
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Copies the whole of `from` into `to`; raises the errno of a failure.
void CopyContents(int from, int to) {
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno();
    if (n == 0) return;
    WriteAll(to, buffer.data(), static_cast<std::size_t>(n));
  }
}

// The same form as the installer's temporary files, so that its clean-up
// also clears what an undo killed mid-file left.
std::string TemporaryName() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = ".morvane-upd-";
  for (int i = 0; i < 10; ++i) name += kDigits[random() % 36];
  return name + ".tmp";
}

void Flush(int fd) {
  (void)::fsync(fd);
}

void FlushFolder(const std::string& path) {
  if (TFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder.Get() >= 0)
    Flush(folder.Get());
}

// Replaces `name` in `dirFd` with `text`, on the disk when it returns.
void WriteWholeFile(int dirFd, std::string_view name, std::string_view temp, const std::string& text,
                    const std::string& shownPath) {
  const std::string tempName(temp), finalName(name);
  TFd fd(::openat(dirFd, tempName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Get() < 0) Fail(texts::kCannotCreateFile, shownPath, errno);
  try {
    WriteAll(fd.Get(), text.data(), text.size());
    if (::fsync(fd.Get()) != 0) RaiseErrno();
  } catch (const std::system_error& failure) {
    const int error = failure.code().value();
    ::unlinkat(dirFd, tempName.c_str(), 0);
    Fail(texts::kCannotWriteFile, shownPath, error);
  }
  if (::close(fd.Release()) != 0 || ::renameat(dirFd, tempName.c_str(), dirFd, finalName.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dirFd, tempName.c_str(), 0);
    Fail(texts::kCannotWriteFile, shownPath, error);
  }
  Flush(dirFd);
}

// A folder of the state folder, never through a link: -1 with errno set
// (ELOOP or ENOTDIR for a link or a file there).
int OpenOwnFolder(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The journal of the backup folder `folder`; nothing when there is neither.
// A folder or journal that is a link or anything but a folder and a file is
// refused, as is one of more than 64 MiB.
std::optional<std::string> ReadJournal(const std::string& folder) {
  const std::string path = folder + "/" + std::string(kJournal);
  TFd dir(OpenOwnFolder(folder));
  if (dir.Get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    Fail(texts::kCannotOpenFolder, folder, errno);
  }
  TFd fd(::openat(dir.Get(), std::string(kJournal).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    Fail(texts::kCannotOpenFile, path, errno);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) Fail(texts::kCannotReadFile, path, errno);
  if (!S_ISREG(st.st_mode)) FailBecause(texts::kCannotReadFile, path, texts::kNotRegularFile);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(texts::kCannotReadFile, path, errno);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // A journal lists one installation; anything this large is not one.
    if (text.size() > (std::size_t{64} << 20)) throw EUndoError(texts::UndoRecordTooLarge(path));
  }
  return text;
}

// Removes a backup folder: first renamed aside, so that a kill in the middle
// leaves no half backup under the real name, then deleted.
void DropFolder(const std::string& stateDir, const std::string& folder) {
  const std::string path = stateDir + folder, aside = path + std::string(kDropped);
  std::error_code ec;
  std::filesystem::remove_all(aside, ec);
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return;
    Fail(texts::kCannotRemoveFolder, path, errno);
  }
  FlushFolder(stateDir);
  std::filesystem::remove_all(aside, ec);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A kill between the two renames that put a new backup in place of the
// previous one: nothing under the backup's name, the new one still under
// ".next" and the previous one, whole, under ".previous". No file had been
// replaced yet, so the previous one is the backup.
bool InSwitch(const std::string& path) {
  if (Exists(path) || !Exists(path + std::string(kNext))) return false;
  TFd previous(OpenOwnFolder(path + std::string(kPrevious)));
  struct stat st {};
  return previous.Get() >= 0 &&
         ::fstatat(previous.Get(), std::string(kJournal).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes a backup that has been replaced: its journal first, so that what
// a kill leaves of it is no backup. False when the journal stays. A link
// in its place is removed, never followed.
bool RemoveReplaced(const std::string& path) {
  TFd folder(OpenOwnFolder(path));
  if (folder.Get() < 0) {
    if (errno == ENOENT) return true;
    if (errno != ELOOP && errno != ENOTDIR) return false;
  } else if (::unlinkat(folder.Get(), std::string(kJournal).c_str(), 0) != 0 && errno != ENOENT &&
             errno != EISDIR) {
    return false;
  }
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return true;
}

std::string StateDirWithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

struct TFoundBackup {
  std::string canonicalDir, folder, path;
  TJournal journal;
};

// The backup of `programDir`, when there is one that belongs to it.
std::optional<TFoundBackup> FindBackup(const std::string& programDir, const std::string& stateDir) {
  TFoundBackup found;
  found.canonicalDir = CanonicalDir(programDir);
  if (found.canonicalDir.empty()) return std::nullopt;
  found.folder = BackupFolderName(found.canonicalDir);
  found.path = StateDirWithSlash(stateDir) + found.folder;
  if (InSwitch(found.path)) {
    found.folder += kPrevious;
    found.path += kPrevious;
  }
  const auto text = ReadJournal(found.path);
  if (!text) return std::nullopt;
  found.journal = ParseJournal(*text, found.path + "/" + std::string(kJournal));
  // Another directory with the same digest: not ours.
  if (found.journal.programDir != found.canonicalDir) return std::nullopt;
  return found;
}

// Sets the recorded time and bits on an open file.
void SetAttributes(int fd, const TUndoBackup::TEntry& e) {
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(e.seconds), static_cast<long>(e.nanoseconds)}};
  if (::fchmod(fd, static_cast<mode_t>(e.mode)) != 0 || ::futimens(fd, times) != 0) RaiseErrno();
}

// A kept file has no link but its own, or, when an installation or an
// undo stopped between its two steps, one more: the file it stands for.
// Anything else is linked to a file elsewhere, which undo must not touch.
bool IsOurKeptFile(const struct stat& kept, bool inPlace) {
  return S_ISREG(kept.st_mode) && (kept.st_nlink == 1 || (inPlace && kept.st_nlink == 2));
}

EUndoError LinkedElsewhere(const std::string& path) {
  return EUndoError(texts::UndoFileLinkedElsewhere(path));
}

// Puts one kept file back under its name: a link to the kept file when both
// are on one file system, else a flushed copy; either is renamed over what
// the installation wrote, with the old time and bits already on it.
void RestoreFile(int dirFd, const std::string& dirPath, int backupFd, const std::string& backupPath,
                 const std::string& kept, const TUndoBackup::TEntry& e) {
  const std::string target = dirPath + "/" + e.name;
  TFd source(::openat(backupFd, kept.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (source.Get() < 0) Fail(texts::kCannotOpenFile, backupPath + "/" + kept, errno);
  struct stat keptSt {};
  struct stat now {};
  if (::fstat(source.Get(), &keptSt) != 0) Fail(texts::kCannotReadFile, backupPath + "/" + kept, errno);
  const bool inPlace = ::fstatat(dirFd, e.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                       now.st_dev == keptSt.st_dev && now.st_ino == keptSt.st_ino;
  if (!IsOurKeptFile(keptSt, inPlace)) throw LinkedElsewhere(backupPath + "/" + kept);

  // Put back already by an undo that was stopped before it ended.
  if (inPlace) {
    try {
      SetAttributes(source.Get(), e);
    } catch (const std::system_error& failure) {
      const int error = failure.code().value();
      Fail(texts::kCannotRestoreFile, target, error);
    }
    return;
  }

  std::string temp;
  bool linked = false;
  try {
    SetAttributes(source.Get(), e);
    for (int attempt = 0; !linked && attempt < 16; ++attempt) {
      temp = TemporaryName();
      if (::linkat(backupFd, kept.c_str(), dirFd, temp.c_str(), 0) == 0)
        linked = true;
      else if (errno != EEXIST)
        break;
    }
  } catch (const std::system_error&) {
    // The kept file's own bits could not be set: a copy gets them instead.
  }
  if (!linked) {
    TFd copy;
    for (int attempt = 0; copy.Get() < 0 && attempt < 16; ++attempt) {
      temp = TemporaryName();
      copy.Reset(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (copy.Get() < 0 && errno != EEXIST) break;
    }
    if (copy.Get() < 0) Fail(texts::kCannotRestoreFile, target, errno);
    try {
      if (::geteuid() == 0) (void)::fchown(copy.Get(), keptSt.st_uid, keptSt.st_gid);
      CopyContents(source.Get(), copy.Get());
      SetAttributes(copy.Get(), e);
      if (::fsync(copy.Get()) != 0) RaiseErrno();
    } catch (const std::system_error& failure) {
      const int error = failure.code().value();
      ::unlinkat(dirFd, temp.c_str(), 0);
      Fail(texts::kCannotRestoreFile, target, error);
    }
  }
  if (::renameat(dirFd, temp.c_str(), dirFd, e.name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dirFd, temp.c_str(), 0);
    Fail(texts::kCannotRestoreFile, target, error);
  }
  Flush(dirFd);
}

}  // namespace

std::string UndoStateDir() {
  std::string base;
  if (const char* v = std::getenv("XDG_STATE_HOME"); v && v[0] == '/') base = v;
  // Relative values are invalid by the XDG rules and are ignored.
  if (base.empty()) base = HomeFolder() + "/.local/state";
  return StateDirWithSlash(base) + "MorvaneUpd2/undo/";
}

std::string StateFolderName(const std::string& programDir) {
  const std::string canonical = CanonicalDir(programDir);
  return canonical.empty() ? std::string() : BackupFolderName(canonical);
}

TUndoBackup::TUndoBackup(int dirFd, std::string programDir, std::string backupPath)
    : dirFd_(dirFd), programDir_(std::move(programDir)), backupPath_(std::move(backupPath)) {}

TUndoBackup::TUndoBackup(TUndoBackup&& other) noexcept
    : dirFd_(std::exchange(other.dirFd_, -1)),
      backupFd_(std::exchange(other.backupFd_, -1)),
      programDir_(std::move(other.programDir_)),
      backupPath_(std::move(other.backupPath_)),
      entries_(std::move(other.entries_)),
      replacing_(other.replacing_) {}

TUndoBackup::~TUndoBackup() {
  if (dirFd_ >= 0) ::close(dirFd_);
  if (backupFd_ >= 0) {
    ::close(backupFd_);
    // Nothing was replaced: the previous backup stays the one to undo. In
    // the middle of a switch that failed, ".next" marks where it is.
    std::error_code ec;
    if (!replacing_ && !InSwitch(backupPath_))
      std::filesystem::remove_all(backupPath_ + std::string(kNext), ec);
  }
}

TUndoBackup TUndoBackup::Begin(const std::string& programDir, const std::string& stateDir) {
  const std::string canonical = CanonicalDir(programDir);
  if (canonical.empty()) Fail(texts::kCannotOpenFolder, programDir, programDir.empty() ? ENOENT : errno);
  const int fd = ::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail(texts::kCannotOpenFolder, programDir, errno);
  TUndoBackup backup(fd, canonical, StateDirWithSlash(stateDir) + BackupFolderName(canonical));
  backup.Settle();
  return backup;
}

// Clears what a killed installation left beside the backup: a switch
// stopped in the middle is undone, a new backup that replaced nothing yet
// and a previous one not yet removed go.
void TUndoBackup::Settle() {
  const std::string stateDir = backupPath_.substr(0, backupPath_.find_last_of('/') + 1);
  const std::string previous = backupPath_ + std::string(kPrevious);
  if (InSwitch(backupPath_)) {
    if (::rename(previous.c_str(), backupPath_.c_str()) != 0)
      Fail(texts::kCannotRestoreFolder, backupPath_, errno);
    FlushFolder(stateDir);
  }
  std::error_code ec;
  std::filesystem::remove_all(backupPath_ + std::string(kNext), ec);
  if (!RemoveReplaced(previous)) Fail(texts::kCannotRemoveFolder, previous, errno);
}

// Opens an empty backup beside the previous one, which stays in place until
// the first file is replaced.
void TUndoBackup::Start() {
  const std::string stateDir = backupPath_.substr(0, backupPath_.find_last_of('/') + 1);
  const std::string next = backupPath_ + std::string(kNext);
  std::error_code ec;
  std::filesystem::create_directories(stateDir, ec);
  if (ec) Fail(texts::kCannotCreateFolder, stateDir, ec.value());
  std::filesystem::remove_all(next, ec);
  if (::mkdir(next.c_str(), 0700) != 0) Fail(texts::kCannotCreateFolder, next, errno);
  FlushFolder(stateDir);
  backupFd_ = ::open(next.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (backupFd_ < 0) Fail(texts::kCannotOpenFolder, next, errno);
}

// The backup's folder as it is named now.
std::string TUndoBackup::FolderPath() const {
  return replacing_ ? backupPath_ : backupPath_ + std::string(kNext);
}

void TUndoBackup::WriteJournal(bool complete) {
  WriteWholeFile(backupFd_, kJournal, kJournalTemp, FormatJournal(programDir_, complete, entries_),
                 FolderPath() + "/" + std::string(kJournal));
}

// Two renames, each atomic, on any file system: the previous backup aside
// to ".previous", then ".next" to the backup's name. A kill between them is
// recognised (InSwitch) and the previous backup is the one found, as no
// file has been replaced yet; after the second, this one is.
void TUndoBackup::Replacing() {
  if (replacing_ || entries_.empty()) return;
  const std::string stateDir = backupPath_.substr(0, backupPath_.find_last_of('/') + 1);
  const std::string next = backupPath_ + std::string(kNext), previous = backupPath_ + std::string(kPrevious);
  if (::rename(backupPath_.c_str(), previous.c_str()) != 0 && errno != ENOENT)
    Fail(texts::kCannotReplaceFolder, backupPath_, errno);
  if (::rename(next.c_str(), backupPath_.c_str()) != 0) {
    const int error = errno;
    // Put back; should that fail too, the previous one is still found.
    ::rename(previous.c_str(), backupPath_.c_str());
    Fail(texts::kCannotReplaceFolder, backupPath_, error);
  }
  FlushFolder(stateDir);
  replacing_ = true;
  // What stays of it goes at the next Begin.
  RemoveReplaced(previous);
}

TUndoBackup::TEntry* TUndoBackup::Find(const std::string& name) {
  for (auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

// Keeps the present file `name` in the next free slot: a hard link where
// the file has no other (the installer replaces by rename, so the link then
// holds the old bytes alone, at no cost), else, across file systems or
// where links are refused, a flushed copy. Fills in its bits and size.
void TUndoBackup::KeepBytes(TEntry& entry, const std::string& name) {
  const std::string target = programDir_ + "/" + name;
  if (backupFd_ < 0) Start();
  entry.slot = nextSlot_;
  const std::string kept = KeptName(entry.slot);
  struct stat st {};
  if (::fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    Fail(texts::kCannotKeepFile, target, errno);
  if (!S_ISREG(st.st_mode)) FailBecause(texts::kCannotKeepFile, target, texts::kNotRegularFile);
  ::unlinkat(backupFd_, kept.c_str(), 0);
  // A file with links elsewhere stays linked to them once replaced; a link
  // to it would leave the kept bytes shared with a file that is not ours.
  const bool linked = st.st_nlink == 1 && ::linkat(dirFd_, name.c_str(), backupFd_, kept.c_str(), 0) == 0;
  if (!linked) {
    TFd source(::openat(dirFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (source.Get() < 0) Fail(texts::kCannotKeepFile, target, errno);
    const std::string temp = kept + ".tmp";
    TFd copy(::openat(backupFd_, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (copy.Get() < 0) Fail(texts::kCannotCreateFile, FolderPath() + "/" + temp, errno);
    try {
      if (::fstat(source.Get(), &st) != 0) RaiseErrno();
      if (!S_ISREG(st.st_mode)) RaiseErrno(EINVAL);
      // A copy keeps the owner where that can be kept, as the installer does.
      if (::geteuid() == 0) (void)::fchown(copy.Get(), st.st_uid, st.st_gid);
      CopyContents(source.Get(), copy.Get());
      if (::fsync(copy.Get()) != 0) RaiseErrno();
      if (::renameat(backupFd_, temp.c_str(), backupFd_, kept.c_str()) != 0) RaiseErrno();
    } catch (const std::system_error& failure) {
      const int error = failure.code().value();
      ::unlinkat(backupFd_, temp.c_str(), 0);
      Fail(texts::kCannotKeepFile, target, error);
    }
  } else if (::fstatat(backupFd_, kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    Fail(texts::kCannotKeepFile, target, errno);
  } else if (!S_ISREG(st.st_mode)) {
    FailBecause(texts::kCannotKeepFile, target, texts::kNotRegularFile);
  }
  ++nextSlot_;
  entry.kind = TKind::Kept;
  entry.mode = st.st_mode & 0777;
  entry.size = static_cast<std::uint64_t>(st.st_size);
}

// Writes the journal with `entry` added, or changed in place when `added`
// is false; on a failure what was there before stays.
void TUndoBackup::Record(TEntry entry, bool added) {
  const std::vector<TEntry> before = entries_;
  if (added) {
    entries_.push_back(std::move(entry));
  } else {
    *Find(entry.name) = std::move(entry);
  }
  try {
    // The journal's flush also carries the kept file's name to the disk.
    WriteJournal(false);
  } catch (...) {
    entries_ = before;
    throw;
  }
}

void TUndoBackup::Update(TEntry& entry, const TFileImprint& becomes) {
  entry.was = entry.now;
  entry.now = becomes;
}

void TUndoBackup::KeepBeforeReplace(const std::string& name, const TFileImprint& becomes) {
  const std::string target = programDir_ + "/" + name;
  if (!IsBareFileName(name)) FailBecause(texts::kCannotKeepFile, target, texts::kNotPlainFileName);
  if (TEntry* known = Find(name)) {
    TEntry entry = *known;
    // Only dated so far: its bytes, still those from before, are kept now.
    if (entry.kind == TKind::Dated) {
      const std::int64_t seconds = entry.seconds, nanoseconds = entry.nanoseconds;
      KeepBytes(entry, name);
      entry.seconds = seconds;
      entry.nanoseconds = nanoseconds;
    }
    Update(entry, becomes);
    Record(std::move(entry), false);
    return;
  }

  TEntry entry;
  entry.name = name;
  struct stat st {};
  if (::fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) Fail(texts::kCannotKeepFile, target, errno);
    entry.kind = TKind::Added;
    if (backupFd_ < 0) Start();
  } else {
    if (!S_ISREG(st.st_mode)) FailBecause(texts::kCannotKeepFile, target, texts::kNotRegularFile);
    KeepBytes(entry, name);
    entry.seconds = st.st_mtim.tv_sec;
    entry.nanoseconds = st.st_mtim.tv_nsec;
  }
  Update(entry, becomes);
  Record(std::move(entry), true);
}

void TUndoBackup::KeepBeforeDating(const std::string& name, std::int64_t seconds) {
  const std::string target = programDir_ + "/" + name;
  if (!IsBareFileName(name)) FailBecause(texts::kCannotKeepFile, target, texts::kNotPlainFileName);
  TFd file(::openat(dirFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0) Fail(texts::kCannotKeepFile, target, errno);
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) Fail(texts::kCannotKeepFile, target, errno);
  if (!S_ISREG(st.st_mode)) FailBecause(texts::kCannotKeepFile, target, texts::kNotRegularFile);
  TFileImprint becomes;
  try {
    becomes = ImprintOf(file.Get());
  } catch (const std::system_error& failure) {
    Fail(texts::kCannotKeepFile, target, failure.code().value());
  }
  becomes.seconds = seconds;
  becomes.nanoseconds = 0;
  const bool known = Find(name) != nullptr;
  TEntry entry;
  if (known) {
    entry = *Find(name);
  } else {
    // Its bytes stay in place: a link to them would follow a later
    // rewrite of the file in place.
    entry.name = name;
    entry.kind = TKind::Dated;
    entry.seconds = st.st_mtim.tv_sec;
    entry.nanoseconds = st.st_mtim.tv_nsec;
    entry.mode = st.st_mode & 0777;
    entry.size = static_cast<std::uint64_t>(st.st_size);
    if (backupFd_ < 0) Start();
  }
  Update(entry, becomes);
  Record(std::move(entry), !known);
}

void TUndoBackup::Commit() {
  if (replacing_) WriteJournal(true);
}

bool TUndoBackup::HasBackup(const std::string& programDir, const std::string& stateDir) {
  try {
    return FindBackup(programDir, stateDir).has_value();
  } catch (const EUndoError&) {
    // A damaged backup still exists; Undo tells what is wrong with it.
    return true;
  }
}

bool TUndoBackup::Describe(const std::string& programDir, TUndoInfo& info, const std::string& stateDir) {
  const auto found = FindBackup(programDir, stateDir);
  if (!found) return false;
  info = TUndoInfo{};
  info.programDir = found->journal.programDir;
  info.complete = found->journal.complete;
  for (const auto& e : found->journal.entries) {
    if (e.kind == TKind::Added) {
      ++info.added;
    } else if (e.kind == TKind::Dated) {
      ++info.dated;
    } else {
      ++info.kept;
      info.bytes += e.size;
    }
  }
  return true;
}

namespace {

// Whether the open file `fd` is one of `imprints`: length and time first,
// its bytes only then.
bool IsOneOf(int fd, const struct stat& st, std::initializer_list<const TFileImprint*> imprints,
             const std::string& path) {
  std::optional<TSha256> sha;
  for (const TFileImprint* i : imprints) {
    if (!i || i->size != static_cast<std::uint64_t>(st.st_size) || i->seconds != st.st_mtim.tv_sec ||
        i->nanoseconds != st.st_mtim.tv_nsec)
      continue;
    try {
      if (!sha) sha = ImprintOf(fd).sha256;
    } catch (const std::system_error& failure) {
      Fail(texts::kCannotReadFile, path, failure.code().value());
    }
    if (*sha == i->sha256) return true;
  }
  return false;
}

enum class TVerdict { Undo, Changed, Nothing };

// What undo does with entry `e`: the file is undone while the installation
// made it what it is (its last step or the one before, or it is still as
// before); a file changed since, deleted, or no file any more is not.
TVerdict Judge(int dirFd, const std::string& dirPath, int backupFd, const std::string& backupPath,
               const TUndoBackup::TEntry& e, bool legacy) {
  const std::string path = dirPath + "/" + e.name;
  TFd live(::openat(dirFd, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (live.Get() < 0) {
    if (errno == ENOENT) return e.kind == TKind::Added ? TVerdict::Nothing : TVerdict::Changed;
    if (errno == ELOOP) return TVerdict::Changed;
    Fail(texts::kCannotOpenFile, path, errno);
  }
  struct stat st {};
  if (::fstat(live.Get(), &st) != 0) Fail(texts::kCannotReadFile, path, errno);
  // A folder by that name is the user's own, not the installation's.
  if (S_ISDIR(st.st_mode) && e.kind == TKind::Added) return TVerdict::Nothing;
  if (!S_ISREG(st.st_mode)) return TVerdict::Changed;
  // No record of what the installation made of it: undone as it always was.
  if (legacy) return TVerdict::Undo;
  if (IsOneOf(live.Get(), st, {e.now ? &*e.now : nullptr, e.was ? &*e.was : nullptr}, path))
    return TVerdict::Undo;
  if (e.kind == TKind::Dated) {
    // Dating changes no byte: the bytes of the last step with the old time.
    TFileImprint before = *e.now;
    before.seconds = e.seconds;
    before.nanoseconds = e.nanoseconds;
    return IsOneOf(live.Get(), st, {&before}, path) ? TVerdict::Undo : TVerdict::Changed;
  }
  if (e.kind == TKind::Added) return TVerdict::Changed;
  // Still the file from before: the kept one itself, or as its copy.
  const std::string keptPath = backupPath + "/" + KeptName(e.slot);
  TFd kept(::openat(backupFd, KeptName(e.slot).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat keptSt {};
  if (kept.Get() < 0 || ::fstat(kept.Get(), &keptSt) != 0) Fail(texts::kCannotOpenFile, keptPath, errno);
  if (keptSt.st_dev == st.st_dev && keptSt.st_ino == st.st_ino) return TVerdict::Undo;
  if (e.size != static_cast<std::uint64_t>(st.st_size) || e.seconds != st.st_mtim.tv_sec ||
      e.nanoseconds != st.st_mtim.tv_nsec)
    return TVerdict::Changed;
  TFileImprint before;
  try {
    before = ImprintOf(kept.Get());
  } catch (const std::system_error& failure) {
    Fail(texts::kCannotReadFile, keptPath, failure.code().value());
  }
  before.seconds = e.seconds;
  before.nanoseconds = e.nanoseconds;
  return IsOneOf(live.Get(), st, {&before}, path) ? TVerdict::Undo : TVerdict::Changed;
}

// Gives a file that was only re-dated its old time back.
void RestoreDate(int dirFd, const std::string& dirPath, const TUndoBackup::TEntry& e) {
  const std::string path = dirPath + "/" + e.name;
  TFd file(::openat(dirFd, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0) Fail(texts::kCannotRestoreFile, path, errno);
  if (!S_ISREG(st.st_mode)) FailBecause(texts::kCannotRestoreFile, path, texts::kNotRegularFile);
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(e.seconds), static_cast<long>(e.nanoseconds)}};
  if (::futimens(file.Get(), times) != 0) Fail(texts::kCannotRestoreFile, path, errno);
}

}  // namespace

TUndoOutcome TUndoBackup::Undo(const std::string& programDir, const std::string& stateDir) {
  TUndoOutcome outcome;
  const auto found = FindBackup(programDir, stateDir);
  if (!found) return outcome;
  outcome.found = true;

  TTargetFolder folder(found->canonicalDir);
  const int dirFd = folder.Fd();
  // An undo killed between linking a kept file under a temporary name and
  // renaming it leaves that link, which would count as a link elsewhere.
  folder.RemoveLeftovers();
  TFd backup(OpenOwnFolder(found->path));
  if (backup.Get() < 0) Fail(texts::kCannotOpenFolder, found->path, errno);

  // Every kept file is checked before the first is put back: a backup with
  // a file missing, cut short or linked elsewhere is not half applied.
  const auto& entries = found->journal.entries;
  for (const auto& e : entries) {
    if (e.kind != TKind::Kept) continue;
    const std::string kept = KeptName(e.slot);
    struct stat st {
    }, live{};
    if (::fstatat(backup.Get(), kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != e.size)
      throw EUndoError(texts::UndoBackupCopyWrong(found->path, e.name));
    const bool inPlace = ::fstatat(dirFd, e.name.c_str(), &live, AT_SYMLINK_NOFOLLOW) == 0 &&
                         live.st_dev == st.st_dev && live.st_ino == st.st_ino;
    if (!IsOurKeptFile(st, inPlace)) throw LinkedElsewhere(found->path + "/" + kept);
  }
  std::vector<TVerdict> verdicts;
  for (const auto& e : entries)
    verdicts.push_back(
        Judge(dirFd, found->canonicalDir, backup.Get(), found->path, e, found->journal.legacy));

  folder.RemoveLeftovers();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (verdicts[i] != TVerdict::Undo || e.kind != TKind::Kept) continue;
    RestoreFile(dirFd, found->canonicalDir, backup.Get(), found->path, KeptName(e.slot), e);
    ++outcome.restored;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (verdicts[i] != TVerdict::Undo || e.kind != TKind::Added) continue;
    if (::unlinkat(dirFd, e.name.c_str(), 0) == 0) {
      ++outcome.removed;
    } else if (errno != ENOENT) {
      Fail(texts::kCannotRemoveFile, found->canonicalDir + "/" + e.name, errno);
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (verdicts[i] != TVerdict::Undo || e.kind != TKind::Dated) continue;
    RestoreDate(dirFd, found->canonicalDir, e);
    ++outcome.redated;
  }
  Flush(dirFd);

  // What the backup has of a changed file stays: its old bytes or time.
  std::vector<TEntry> left;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (verdicts[i] != TVerdict::Changed) continue;
    outcome.changed.push_back(entries[i].name);
    if (entries[i].kind != TKind::Added) left.push_back(entries[i]);
  }
  if (left.empty()) {
    DropFolder(StateDirWithSlash(stateDir), found->folder);
    return outcome;
  }
  // The first format numbers kept files by their line: written back as it
  // was, it undoes again what was undone now, which changes nothing.
  if (left.size() < entries.size() && !found->journal.legacy) {
    WriteWholeFile(backup.Get(), kJournal, kJournalTemp,
                   FormatJournal(found->journal.programDir, found->journal.complete, left),
                   found->path + "/" + std::string(kJournal));
    // The journal lists them no more: their kept files go.
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (verdicts[i] != TVerdict::Changed && entries[i].kind == TKind::Kept)
        ::unlinkat(backup.Get(), KeptName(entries[i].slot).c_str(), 0);
  }
  return outcome;
}

}  // namespace morvane
