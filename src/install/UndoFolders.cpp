/*
 * Turns a program directory into the path of its backup and loads the journal found there. The
 * canonical path is the key: its last component and its digest form the folder name, and the path
 * stored in the journal is compared with it before a backup is accepted. An interrupted switch is
 * detected first, as it decides which folder is read. Nothing is cached, so each lookup sees the
 * disk as it is now.
 */
#include "UndoFolders.h"

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "FileDescriptor.h"
#include "InstallTexts.h"
#include "SystemCalls.h"
#include "UserFolders.h"

namespace morvane {

namespace undo {

namespace {

// FNV-1a: stable across builds and machines, and enough to tell program
// directories apart; the journal holds the whole path anyway.
std::uint64_t Digest(std::string_view text) {
  // The result is part of folder names on disk: a change here would leave existing backups
  // unfound. Bytes are taken as unsigned so that those above 0x7f hash alike whether char is
  // signed or not.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

bool Exists(const std::string& path) {
  sys::FileStat st{};
  // lstat, so a dangling link still counts as present.
  return sys::lstat(path.c_str(), &st) == 0;
}

}  // namespace

void RaiseErrno(int error) {
  // The generic category keeps the errno value as it is, so a catcher can hand code().value() to
  // Fail.
  throw std::system_error(error, std::generic_category());
}

void Fail(const char* what, const std::string& path, int error) {
  throw EUndoError(texts::FileFailure(what, path, texts::SystemReason(error)));
}

void FailBecause(const char* what, const std::string& path, const char* reason) {
  throw EUndoError(texts::FileFailure(what, path, reason));
}

bool IsBareFileName(std::string_view name) {
  // A NUL would end the name early in c_str(), and the system calls would then act on another
  // file.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string KeptName(std::size_t index) {
  return "k" + std::to_string(index);
}

// A folder name a person can recognise: the directory's last component,
// made safe and short, then the digest of its whole path.
std::string BackupFolderName(const std::string& canonicalDir) {
  std::string_view last = canonicalDir;
  if (const auto slash = last.find_last_of('/'); slash != std::string_view::npos)
    last.remove_prefix(slash + 1);
  // Cut at 40 bytes, not characters: each byte outside ASCII becomes its own "_". "/opt/.my app"
  // gives "_.my_app", and "/" gives "_".
  std::string name;
  for (unsigned char c : last.substr(0, 40))
    name += (std::isalnum(c) && c < 0x80) || c == '.' || c == '_' || c == '-' ? static_cast<char>(c) : '_';
  if (name.empty() || name[0] == '.') name.insert(name.begin(), '_');
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t h = Digest(canonicalDir);
  std::string digits(16, '0');
  // Filled from the right, lowest four bits first, so leading zeros stay and the length is always
  // 16.
  for (int i = 15; i >= 0; --i, h >>= 4) digits[static_cast<std::size_t>(i)] = kHex[h & 15];
  return name + "-" + digits;
}

std::string CanonicalDir(const std::string& programDir) {
  if (programDir.empty()) return {};
  // With a null buffer realpath allocates the result, which is freed below. On failure errno is
  // left for the caller's message.
  char* resolved = sys::realpath(programDir.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string dir = resolved;
  std::free(resolved);
  return dir;
}

std::string StateDirWithSlash(std::string dir) {
  // An empty path stays empty; a slash added to it would name the root.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::string StateDirOf(const std::string& backupPath) {
  // Without a slash, npos + 1 wraps to 0 and the result is empty.
  return backupPath.substr(0, backupPath.find_last_of('/') + 1);
}

int OpenOwnFolder(const std::string& path) {
  return sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int OpenFileAt(int dirFd, const std::string& name) {
  return sys::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

TFileImprint ImprintOrFail(int fd, const char* what, const std::string& path) {
  try {
    return ImprintOf(fd);
  } catch (const std::system_error& failure) {
    Fail(what, path, failure.code().value());
  }
}

void Flush(int fd) {
  (void)sys::fsync(fd);
}

void FlushFolder(const std::string& path) {
  if (TFd folder(sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder.Get() >= 0)
    Flush(folder.Get());
}

bool InSwitch(const std::string& backupPath) {
  if (Exists(backupPath) || !Exists(backupPath + std::string(kNext))) return false;
  TFd previous(OpenOwnFolder(backupPath + std::string(kPrevious)));
  sys::FileStat st{};
  // The journal is what makes ".previous" a backup: RemoveReplaced deletes it first, so a folder
  // without one is only a remnant.
  return previous.Get() >= 0 &&
         sys::fstatat(previous.Get(), std::string(kUndoJournalName).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<TFoundBackup> FindBackup(const std::string& programDir, const std::string& stateDir) {
  TFoundBackup found;
  found.canonicalDir = CanonicalDir(programDir);
  if (found.canonicalDir.empty()) return std::nullopt;
  found.folder = BackupFolderName(found.canonicalDir);
  found.path = StateDirWithSlash(stateDir) + found.folder;
  if (InSwitch(found.path)) {
    // Name and path change together, so that both mean the folder the journal is read from.
    found.folder += kPrevious;
    found.path += kPrevious;
  }
  auto journal = ReadUndoJournal(found.path);
  if (!journal) return std::nullopt;
  found.journal = std::move(*journal);
  // Another directory with the same digest: not ours.
  if (found.journal.programDir != found.canonicalDir) return std::nullopt;
  return found;
}

}  // namespace undo

std::string UndoStateDir() {
  return DefaultStateFolder() + "undo/";
}

std::string StateFolderName(const std::string& programDir) {
  const std::string canonical = undo::CanonicalDir(programDir);
  // An empty path would otherwise yield a plausible name, "_-cbf29ce484222325".
  return canonical.empty() ? std::string() : undo::BackupFolderName(canonical);
}

}  // namespace morvane
