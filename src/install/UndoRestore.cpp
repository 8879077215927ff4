// Undoing an installation: every file judged first, then the kept ones
// put back, the added ones removed and the re-dated ones given their old
// time; what changed since is named and left alone.

#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <optional>
#include <system_error>

#include "AtomicFile.h"
#include "FileDescriptor.h"
#include "InstallNames.h"
#include "InstallTexts.h"
#include "SystemCalls.h"
#include "UndoFolders.h"

namespace morvane {

using namespace undo;

namespace {

using TKind = TUndoEntryKind;

// Sets the recorded time and bits on an open file.
void SetAttributes(int fd, const TUndoEntry& e) {
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(e.seconds), static_cast<long>(e.nanoseconds)}};
  if (sys::fchmod(fd, static_cast<mode_t>(e.mode)) != 0 || sys::futimens(fd, times) != 0) RaiseErrno();
}

// A kept file has no link but its own, or, when an installation or an
// undo stopped between its two steps, one more: the file it stands for.
// Anything else is linked to a file elsewhere, which undo must not touch.
bool IsOurKeptFile(const sys::FileStat& kept, bool inPlace) {
  return S_ISREG(kept.st_mode) && (kept.st_nlink == 1 || (inPlace && kept.st_nlink == 2));
}

EUndoError LinkedElsewhere(const std::string& path) {
  return EUndoError(texts::UndoFileLinkedElsewhere(path));
}

// Puts one kept file back under its name: a link to the kept file when both
// are on one file system, else a flushed copy; either is renamed over what
// the installation wrote, with the old time and bits already on it. The
// rename is flushed with the others once all are done, before the backup
// goes: a power cut before then leaves the file as installed and the backup
// whole.
void RestoreFile(int dirFd, const std::string& dirPath, int backupFd, const std::string& backupPath,
                 const std::string& kept, const TUndoEntry& e) {
  const std::string target = dirPath + "/" + e.name;
  TFd source(OpenFileAt(backupFd, kept));
  if (source.Get() < 0) Fail(texts::kCannotOpenFile, backupPath + "/" + kept, errno);
  sys::FileStat keptSt{};
  sys::FileStat now{};
  if (sys::fstat(source.Get(), &keptSt) != 0) Fail(texts::kCannotReadFile, backupPath + "/" + kept, errno);
  const bool inPlace = sys::fstatat(dirFd, e.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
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
      temp = InstallerTempName();
      if (sys::linkat(backupFd, kept.c_str(), dirFd, temp.c_str(), 0) == 0)
        linked = true;
      else if (errno != EEXIST)
        break;
    }
  } catch (const std::system_error&) {
    // The kept file's own bits could not be set: a copy gets them instead.
  }
  if (!linked) {
    TFd copy(CreateTempFile(dirFd, 0600, temp));
    if (copy.Get() < 0) Fail(texts::kCannotRestoreFile, target, errno);
    try {
      if (sys::geteuid() == 0) (void)sys::fchown(copy.Get(), keptSt.st_uid, keptSt.st_gid);
      if (const int error = CopyAll(source.Get(), copy.Get())) RaiseErrno(error);
      SetAttributes(copy.Get(), e);
      if (sys::fsync(copy.Get()) != 0) RaiseErrno();
    } catch (const std::system_error& failure) {
      const int error = failure.code().value();
      sys::unlinkat(dirFd, temp.c_str(), 0);
      Fail(texts::kCannotRestoreFile, target, error);
    }
  }
  if (sys::renameat(dirFd, temp.c_str(), dirFd, e.name.c_str()) != 0) {
    const int error = errno;
    sys::unlinkat(dirFd, temp.c_str(), 0);
    Fail(texts::kCannotRestoreFile, target, error);
  }
}

// Whether the open file `fd` is one of `imprints`: length and time first,
// its bytes only then.
bool IsOneOf(int fd, const sys::FileStat& st, std::initializer_list<const TFileImprint*> imprints,
             const std::string& path) {
  std::optional<TSha256> sha;
  for (const TFileImprint* i : imprints) {
    if (!i || i->size != static_cast<std::uint64_t>(st.st_size) || i->seconds != st.st_mtim.tv_sec ||
        i->nanoseconds != st.st_mtim.tv_nsec)
      continue;
    if (!sha) sha = ImprintOrFail(fd, texts::kCannotReadFile, path).sha256;
    if (*sha == i->sha256) return true;
  }
  return false;
}

enum class TVerdict { Undo, Changed, Nothing };

// What undo does with entry `e`: the file is undone while the installation
// made it what it is (its last step or the one before, or it is still as
// before); a file changed since, deleted, or no file any more is not.
TVerdict Judge(int dirFd, const std::string& dirPath, int backupFd, const std::string& backupPath,
               const TUndoEntry& e, bool legacy) {
  const std::string path = dirPath + "/" + e.name;
  TFd live(OpenFileAt(dirFd, e.name));
  if (live.Get() < 0) {
    if (errno == ENOENT) return e.kind == TKind::Added ? TVerdict::Nothing : TVerdict::Changed;
    if (errno == ELOOP) return TVerdict::Changed;
    Fail(texts::kCannotOpenFile, path, errno);
  }
  sys::FileStat st{};
  if (sys::fstat(live.Get(), &st) != 0) Fail(texts::kCannotReadFile, path, errno);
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
  TFd kept(OpenFileAt(backupFd, KeptName(e.slot)));
  sys::FileStat keptSt{};
  if (kept.Get() < 0 || sys::fstat(kept.Get(), &keptSt) != 0) Fail(texts::kCannotOpenFile, keptPath, errno);
  if (keptSt.st_dev == st.st_dev && keptSt.st_ino == st.st_ino) return TVerdict::Undo;
  if (e.size != static_cast<std::uint64_t>(st.st_size) || e.seconds != st.st_mtim.tv_sec ||
      e.nanoseconds != st.st_mtim.tv_nsec)
    return TVerdict::Changed;
  TFileImprint before = ImprintOrFail(kept.Get(), texts::kCannotReadFile, keptPath);
  before.seconds = e.seconds;
  before.nanoseconds = e.nanoseconds;
  return IsOneOf(live.Get(), st, {&before}, path) ? TVerdict::Undo : TVerdict::Changed;
}

// Gives a file that was only re-dated its old time back.
void RestoreDate(int dirFd, const std::string& dirPath, const TUndoEntry& e) {
  const std::string path = dirPath + "/" + e.name;
  TFd file(OpenFileAt(dirFd, e.name));
  sys::FileStat st{};
  if (file.Get() < 0 || sys::fstat(file.Get(), &st) != 0) Fail(texts::kCannotRestoreFile, path, errno);
  if (!S_ISREG(st.st_mode)) FailBecause(texts::kCannotRestoreFile, path, texts::kNotRegularFile);
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(e.seconds), static_cast<long>(e.nanoseconds)}};
  if (sys::futimens(file.Get(), times) != 0) Fail(texts::kCannotRestoreFile, path, errno);
}

}  // namespace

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
    sys::FileStat st{}, live{};
    if (sys::fstatat(backup.Get(), kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != e.size)
      throw EUndoError(texts::UndoBackupCopyWrong(found->path, e.name));
    const bool inPlace = sys::fstatat(dirFd, e.name.c_str(), &live, AT_SYMLINK_NOFOLLOW) == 0 &&
                         live.st_dev == st.st_dev && live.st_ino == st.st_ino;
    if (!IsOurKeptFile(st, inPlace)) throw LinkedElsewhere(found->path + "/" + kept);
  }
  std::vector<TVerdict> verdicts;
  for (const auto& e : entries)
    verdicts.push_back(
        Judge(dirFd, found->canonicalDir, backup.Get(), found->path, e, found->journal.legacy));

  folder.RemoveLeftovers();
  // The kept files back first, then the added ones go, then the old times.
  for (const TKind kind : {TKind::Kept, TKind::Added, TKind::Dated}) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      if (verdicts[i] != TVerdict::Undo || e.kind != kind) continue;
      if (kind == TKind::Kept) {
        RestoreFile(dirFd, found->canonicalDir, backup.Get(), found->path, KeptName(e.slot), e);
        ++outcome.restored;
      } else if (kind == TKind::Dated) {
        RestoreDate(dirFd, found->canonicalDir, e);
        ++outcome.redated;
      } else if (sys::unlinkat(dirFd, e.name.c_str(), 0) == 0) {
        ++outcome.removed;
      } else if (errno != ENOENT) {
        Fail(texts::kCannotRemoveFile, found->canonicalDir + "/" + e.name, errno);
      }
    }
  }
  // One flush for every file put back or removed.
  Flush(dirFd);

  // What the backup has of a changed file stays: its old bytes or time.
  std::vector<TUndoEntry> left;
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
    TUndoJournal rest;
    rest.programDir = found->journal.programDir;
    rest.complete = found->journal.complete;
    rest.entries = std::move(left);
    WriteUndoJournal(backup.Get(), found->path, rest);
    // The journal lists them no more: their kept files go.
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (verdicts[i] != TVerdict::Changed && entries[i].kind == TKind::Kept)
        sys::unlinkat(backup.Get(), KeptName(entries[i].slot).c_str(), 0);
  }
  return outcome;
}

}  // namespace morvane
