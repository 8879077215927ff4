// Building the backup of an installation: kept files and the journal in
// ".next", put in the previous backup's place before the first file changes.

#include "UndoBackup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "FileDescriptor.h"
#include "InstallTexts.h"
#include "SystemCalls.h"
#include "UndoFolders.h"

namespace morvane {

using namespace undo;

namespace {

// The file becomes `becomes`; what it was before that is the step before.
void Update(TUndoEntry& entry, const TFileImprint& becomes) {
  entry.was = entry.now;
  entry.now = becomes;
}

}  // namespace

TUndoBackup::TUndoBackup(int dirFd, std::string programDir, std::string backupPath)
    : dirFd_(dirFd), programDir_(std::move(programDir)), backupPath_(std::move(backupPath)) {}

TUndoBackup::TUndoBackup(TUndoBackup&& other) noexcept
    : dirFd_(std::exchange(other.dirFd_, -1)),
      backupFd_(std::exchange(other.backupFd_, -1)),
      programDir_(std::move(other.programDir_)),
      backupPath_(std::move(other.backupPath_)),
      journal_(std::move(other.journal_)),
      records_(std::move(other.records_)),
      names_(other.names_),
      replacing_(other.replacing_),
      newNames_(other.newNames_),
      nextSlot_(other.nextSlot_) {}

TUndoBackup::~TUndoBackup() {
  if (dirFd_ >= 0) sys::close(dirFd_);
  if (backupFd_ >= 0) {
    sys::close(backupFd_);
    // Closed before its folder goes: elsewhere an open file keeps its name.
    journal_.reset();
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
  const int fd = sys::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail(texts::kCannotOpenFolder, programDir, errno);
  TUndoBackup backup(fd, canonical, StateDirWithSlash(stateDir) + BackupFolderName(canonical));
  ClearLeftovers(backup.backupPath_);
  return backup;
}

// Opens an empty backup beside the previous one, which stays in place until
// the first file is replaced.
void TUndoBackup::Start() {
  const std::string stateDir = StateDirOf(backupPath_);
  const std::string next = backupPath_ + std::string(kNext);
  std::error_code ec;
  std::filesystem::create_directories(stateDir, ec);
  if (ec) Fail(texts::kCannotCreateFolder, stateDir, ec.value());
  std::filesystem::remove_all(next, ec);
  if (sys::mkdir(next.c_str(), 0700) != 0) Fail(texts::kCannotCreateFolder, next, errno);
  FlushFolder(stateDir);
  backupFd_ = OpenOwnFolder(next);
  if (backupFd_ < 0) Fail(texts::kCannotOpenFolder, next, errno);
  journal_.emplace(backupFd_, next, programDir_);
  newNames_ = true;
}

// What was appended since the last flush, and the names of the kept files
// and of the journal made since, on the disk: one flush of each for every
// file kept since.
void TUndoBackup::MakeDurable() {
  journal_->Flush();
  if (!newNames_) return;
  if (sys::fsync(backupFd_) != 0) Fail(texts::kCannotWriteFile, FolderPath(), errno);
  newNames_ = false;
}

// The backup's folder as it is named now.
std::string TUndoBackup::FolderPath() const {
  return replacing_ ? backupPath_ : backupPath_ + std::string(kNext);
}

// Two renames, each atomic, on any file system: the previous backup aside
// to ".previous", then ".next" to the backup's name. A kill between them is
// recognised (InSwitch) and the previous backup is the one found, as no
// file has been replaced yet; after the second, this one is.
void TUndoBackup::Replacing() {
  if (names_ == 0) return;
  MakeDurable();
  if (replacing_) return;
  const std::string stateDir = StateDirOf(backupPath_);
  const std::string next = backupPath_ + std::string(kNext), previous = backupPath_ + std::string(kPrevious);
  if (sys::rename(backupPath_.c_str(), previous.c_str()) != 0 && errno != ENOENT)
    Fail(texts::kCannotReplaceFolder, backupPath_, errno);
  if (sys::rename(next.c_str(), backupPath_.c_str()) != 0) {
    const int error = errno;
    // Put back; should that fail too, the previous one is still found.
    sys::rename(previous.c_str(), backupPath_.c_str());
    Fail(texts::kCannotReplaceFolder, backupPath_, error);
  }
  FlushFolder(stateDir);
  replacing_ = true;
  // What stays of it goes at the next Begin.
  RemoveReplaced(previous);
}

std::optional<TUndoBackup::TKnown> TUndoBackup::Find(const std::string& name) {
  if (!journal_) return std::nullopt;
  const auto [first, last] = records_.equal_range(std::hash<std::string>{}(name));
  for (auto it = first; it != last; ++it) {
    TEntry entry = journal_->ReadRecord(it->second);
    if (entry.name == name) return TKnown{std::move(entry), &it->second};
  }
  return std::nullopt;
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
  sys::FileStat st{};
  if (sys::fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    Fail(texts::kCannotKeepFile, target, errno);
  if (!S_ISREG(st.st_mode)) FailBecause(texts::kCannotKeepFile, target, texts::kNotRegularFile);
  // Slots are fresh in a folder Start made empty; should one be taken after
  // all, the link fails and the copy is renamed over it.
  // A file with links elsewhere stays linked to them once replaced; a link
  // to it would leave the kept bytes shared with a file that is not ours.
  const bool linked = st.st_nlink == 1 && sys::linkat(dirFd_, name.c_str(), backupFd_, kept.c_str(), 0) == 0;
  if (!linked) {
    TFd source(OpenFileAt(dirFd_, name));
    if (source.Get() < 0) Fail(texts::kCannotKeepFile, target, errno);
    const std::string temp = kept + ".tmp";
    TFd copy(
        sys::openat(backupFd_, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (copy.Get() < 0) Fail(texts::kCannotCreateFile, FolderPath() + "/" + temp, errno);
    try {
      if (sys::fstat(source.Get(), &st) != 0) RaiseErrno();
      if (!S_ISREG(st.st_mode)) RaiseErrno(EINVAL);
      // A copy keeps the owner where that can be kept, as the installer does.
      if (sys::geteuid() == 0) (void)sys::fchown(copy.Get(), st.st_uid, st.st_gid);
      if (const int error = CopyAll(source.Get(), copy.Get())) RaiseErrno(error);
      if (sys::fsync(copy.Get()) != 0) RaiseErrno();
      if (sys::renameat(backupFd_, temp.c_str(), backupFd_, kept.c_str()) != 0) RaiseErrno();
    } catch (const std::system_error& failure) {
      const int error = failure.code().value();
      sys::unlinkat(backupFd_, temp.c_str(), 0);
      Fail(texts::kCannotKeepFile, target, error);
    }
  } else if (sys::fstatat(backupFd_, kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    Fail(texts::kCannotKeepFile, target, errno);
  } else if (!S_ISREG(st.st_mode)) {
    FailBecause(texts::kCannotKeepFile, target, texts::kNotRegularFile);
  }
  ++nextSlot_;
  newNames_ = true;
  entry.kind = TKind::Kept;
  entry.mode = st.st_mode & 0777;
  entry.size = static_cast<std::uint64_t>(st.st_size);
}

// Appends the record of `entry` to the journal and takes it as what the
// backup has of its name (`at`: where the name's record was found, none for
// a new name); on a failure what was there before stays.
void TUndoBackup::Record(const TEntry& entry, off_t* at) {
  const off_t offset = journal_->Append(entry);
  if (at) {
    *at = offset;
    return;
  }
  records_.emplace(std::hash<std::string>{}(entry.name), offset);
  ++names_;
}

void TUndoBackup::KeepBeforeReplace(const std::string& name, const TFileImprint& becomes) {
  const std::string target = programDir_ + "/" + name;
  if (!IsBareFileName(name)) FailBecause(texts::kCannotKeepFile, target, texts::kNotPlainFileName);
  if (std::optional<TKnown> known = Find(name)) {
    TEntry& entry = known->entry;
    // Only dated so far: its bytes, still those from before, are kept now.
    if (entry.kind == TKind::Dated) {
      const std::int64_t seconds = entry.seconds, nanoseconds = entry.nanoseconds;
      KeepBytes(entry, name);
      entry.seconds = seconds;
      entry.nanoseconds = nanoseconds;
    }
    Update(entry, becomes);
    Record(entry, known->at);
    return;
  }

  TEntry entry;
  entry.name = name;
  sys::FileStat st{};
  if (sys::fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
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
  Record(entry, nullptr);
}

void TUndoBackup::KeepBeforeDating(const std::string& name, std::int64_t seconds) {
  const std::string target = programDir_ + "/" + name;
  if (!IsBareFileName(name)) FailBecause(texts::kCannotKeepFile, target, texts::kNotPlainFileName);
  TFd file(OpenFileAt(dirFd_, name));
  if (file.Get() < 0) Fail(texts::kCannotKeepFile, target, errno);
  sys::FileStat st{};
  if (sys::fstat(file.Get(), &st) != 0) Fail(texts::kCannotKeepFile, target, errno);
  if (!S_ISREG(st.st_mode)) FailBecause(texts::kCannotKeepFile, target, texts::kNotRegularFile);
  TFileImprint becomes = ImprintOrFail(file.Get(), texts::kCannotKeepFile, target);
  becomes.seconds = seconds;
  becomes.nanoseconds = 0;
  std::optional<TKnown> known = Find(name);
  TEntry entry;
  if (known) {
    entry = std::move(known->entry);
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
  Record(entry, known ? known->at : nullptr);
}

void TUndoBackup::Commit() {
  if (!replacing_) return;
  journal_->AppendComplete();
  MakeDurable();
}

}  // namespace morvane
