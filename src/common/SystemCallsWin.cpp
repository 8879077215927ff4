#include "SystemCalls.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace morvane::sys {

namespace {

constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000LL;

// What a descriptor was opened as: its full path, for the calls that name
// a file relative to a folder and for reopening a file to flush it.
struct TOpened {
  std::wstring path;
  bool folder = false;
  bool append = false;
  bool writable = false;
};

std::mutex gTableMutex;
std::unordered_map<int, TOpened> gTable;

int SetErrno(int error) {
  errno = error;
  return -1;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_DELETE_PENDING:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_TOO_MANY_LINKS:
      return EMLINK;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOTSUP;
    default:
      return EIO;
  }
}

int FailWith(DWORD error) {
  return SetErrno(ErrnoOf(error));
}

int FailLast() {
  return FailWith(::GetLastError());
}

std::wstring Wide(const char* utf8) {
  const int length = static_cast<int>(std::strlen(utf8));
  std::wstring wide(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0)),
                    L'\0');
  if (!wide.empty())
    ::MultiByteToWideChar(CP_UTF8, 0, utf8, length, wide.data(), static_cast<int>(wide.size()));
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return wide;
}

std::string Narrow(const wchar_t* wide, int length) {
  std::string utf8(
      static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr)),
      '\0');
  if (!utf8.empty())
    ::WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), static_cast<int>(utf8.size()), nullptr,
                          nullptr);
  return utf8;
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD written = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(written);
  return full;
}

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

bool Lookup(int fd, TOpened& opened) {
  std::lock_guard lock(gTableMutex);
  const auto found = gTable.find(fd);
  if (found == gTable.end()) return false;
  opened = found->second;
  return true;
}

// The path an open handle has now, as the system names it (no "\\?\"
// prefix); empty when it cannot tell.
std::wstring FinalPath(HANDLE handle) {
  std::wstring final(MAX_PATH, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= final.size()) {
    final.resize(length + 1);
    length = ::GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (length == 0 || length >= final.size()) return {};
  final.resize(length);
  if (final.rfind(L"\\\\?\\UNC\\", 0) == 0)
    final.replace(0, 8, L"\\\\");
  else if (final.rfind(L"\\\\?\\", 0) == 0)
    final.erase(0, 4);
  return final;
}

// The path of `name` in the folder `dirFd` (AT_FDCWD: as given). An empty
// path with errno set when `dirFd` is no folder of ours.
std::wstring PathAt(int dirFd, const char* name) {
  std::wstring own = Wide(name);
  const bool absolute = (own.size() >= 2 && own[1] == L':') || (!own.empty() && own[0] == L'\\');
  if (dirFd == AT_FDCWD || absolute) return own;
  TOpened folder;
  if (!Lookup(dirFd, folder)) {
    errno = EBADF;
    return {};
  }
  if (!folder.folder) {
    errno = ENOTDIR;
    return {};
  }
  std::wstring path = folder.path;
  if (own == L"." || own.empty()) return path;
  if (path.back() != L'\\') path += L'\\';
  return path + own;
}

timespec TimeOf(std::int64_t since1601) {
  const std::int64_t ticks = since1601 - kUnixEpochIn100ns;
  std::int64_t seconds = ticks / 10000000, rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  timespec t{};
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = static_cast<long>(rest * 100);
  return t;
}

timespec TimeOf(const FILETIME& time) {
  return TimeOf(static_cast<std::int64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
}

FILETIME FileTimeOf(const timespec& t) {
  const std::int64_t ticks =
      static_cast<std::int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100 + kUnixEpochIn100ns;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return time;
}

unsigned ModeOf(DWORD attributes) {
  const unsigned permissions = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return S_IFLNK | 0777;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return S_IFDIR | permissions | 0111;
  return S_IFREG | permissions;
}

int StatOfHandle(HANDLE handle, FileStat* st) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return FailLast();
  *st = FileStat{};
  st->st_dev = info.dwVolumeSerialNumber;
  st->st_ino = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  st->st_nlink = info.nNumberOfLinks;
  st->st_size =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
  st->st_atim = TimeOf(info.ftLastAccessTime);
  st->st_mtim = TimeOf(info.ftLastWriteTime);
  st->st_ctim = TimeOf(info.ftLastWriteTime);
  FILE_BASIC_INFO basic;
  if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
      basic.ChangeTime.QuadPart != 0)
    st->st_ctim = TimeOf(basic.ChangeTime.QuadPart);
  st->st_mode = ModeOf(info.dwFileAttributes);
  return 0;
}

// The same without the identity: the basic and standard information need
// nothing but the file itself.
int QuickStatOfHandle(HANDLE handle, FileStat* st) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
    return FailLast();
  *st = FileStat{};
  st->st_nlink = standard.NumberOfLinks;
  st->st_size = standard.EndOfFile.QuadPart;
  st->st_atim = TimeOf(basic.LastAccessTime.QuadPart);
  st->st_mtim = TimeOf(basic.LastWriteTime.QuadPart);
  st->st_ctim = TimeOf((basic.ChangeTime.QuadPart != 0 ? basic.ChangeTime : basic.LastWriteTime).QuadPart);
  st->st_mode = ModeOf(basic.FileAttributes);
  return 0;
}

// A handle for reading a file's attributes only: it never conflicts with
// how others share the file.
HANDLE OpenForAttributes(const std::wstring& path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                       nullptr);
}

int StatOfPath(const std::wstring& path, FileStat* st, bool follow) {
  if (path.empty()) return -1;
  const HANDLE handle = OpenForAttributes(path, follow);
  if (handle == INVALID_HANDLE_VALUE) return FailLast();
  const int result = StatOfHandle(handle, st);
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (result != 0) return FailWith(error);
  return 0;
}

// By the path alone where it can: no handle is opened, which under Wine
// spares the server three requests. A link to follow still needs one.
int QuickStatOfPath(const std::wstring& path, FileStat* st, bool follow) {
  if (path.empty()) return -1;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return FailLast();
  if (follow && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    const HANDLE handle = OpenForAttributes(path, true);
    if (handle == INVALID_HANDLE_VALUE) return FailLast();
    const int result = QuickStatOfHandle(handle, st);
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    return result == 0 ? 0 : FailWith(error);
  }
  *st = FileStat{};
  st->st_nlink = 1;
  st->st_size =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
  st->st_atim = TimeOf(data.ftLastAccessTime);
  st->st_mtim = st->st_ctim = TimeOf(data.ftLastWriteTime);
  st->st_mode = ModeOf(data.dwFileAttributes);
  return 0;
}

int OpenPath(const std::wstring& path, int flags, unsigned mode) {
  if (path.empty()) return -1;
  const int access = flags & (O_RDONLY | O_WRONLY | O_RDWR);
  const bool writes = access != O_RDONLY;
  DWORD desired = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
  if (access == O_RDONLY || access == O_RDWR) desired |= GENERIC_READ;
  if (writes) desired |= GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) && (flags & O_EXCL))
    disposition = CREATE_NEW;
  else if ((flags & O_CREAT) && (flags & O_TRUNC))
    disposition = CREATE_ALWAYS;
  else if (flags & O_CREAT)
    disposition = OPEN_ALWAYS;
  else if (flags & O_TRUNC)
    disposition = TRUNCATE_EXISTING;
  // Folders open too, as they do elsewhere; a link is opened itself, to be
  // refused, when it must not be followed.
  DWORD attributes = FILE_FLAG_BACKUP_SEMANTICS;
  if (flags & O_NOFOLLOW) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  if ((flags & O_CREAT) && (mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = ::CreateFileW(path.c_str(), desired, share, nullptr, disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED && !writes) {
    // A file we may read but not change the times of.
    desired &= ~static_cast<DWORD>(FILE_WRITE_ATTRIBUTES);
    handle = ::CreateFileW(path.c_str(), desired, share, nullptr, disposition, attributes, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // Writing to a folder: EISDIR, as elsewhere.
    if (error == ERROR_ACCESS_DENIED && writes) {
      const DWORD present = ::GetFileAttributesW(path.c_str());
      if (present != INVALID_FILE_ATTRIBUTES && (present & FILE_ATTRIBUTE_DIRECTORY)) return SetErrno(EISDIR);
    }
    return FailWith(error);
  }
  // The attributes alone: the full information also asks for the volume's
  // serial number, which costs a round trip to another process under Wine,
  // on every open.
  FILE_BASIC_INFO info;
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    return FailWith(error);
  }
  const bool folder = (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  int refusal = 0;
  if ((flags & O_NOFOLLOW) && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    refusal = ELOOP;
  else if ((flags & O_DIRECTORY) && !folder)
    refusal = ENOTDIR;
  else if (folder && writes)
    refusal = EISDIR;
  if (refusal != 0) {
    ::CloseHandle(handle);
    return SetErrno(refusal);
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (writes ? 0 : _O_RDONLY));
  if (fd < 0) {
    ::CloseHandle(handle);
    return SetErrno(EMFILE);
  }
  std::lock_guard lock(gTableMutex);
  gTable[fd] = TOpened{FullPath(path), folder, (flags & O_APPEND) != 0, writes};
  return fd;
}

struct TOverlapped {
  OVERLAPPED overlapped{};
  explicit TOverlapped(std::int64_t offset) {
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  }
};

// At most this much per call: the API counts in 32 bits.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

ssize_t ReadAt(int fd, void* buffer, std::size_t count, const std::int64_t* offset) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return SetErrno(EBADF);
  DWORD done = 0;
  std::optional<TOverlapped> at;
  if (offset) at.emplace(*offset);
  if (!::ReadFile(handle, buffer, static_cast<DWORD>(std::min(count, kMaxTransfer)), &done,
                  at ? &at->overlapped : nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    return FailWith(error);
  }
  return static_cast<ssize_t>(done);
}

ssize_t WriteAt(int fd, const void* data, std::size_t count, const std::int64_t* offset) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return SetErrno(EBADF);
  std::optional<TOverlapped> at;
  if (offset) {
    at.emplace(*offset);
  } else if (TOpened opened; Lookup(fd, opened) && opened.append) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handle, &size)) return FailLast();
    at.emplace(size.QuadPart);
  }
  DWORD done = 0;
  if (!::WriteFile(handle, data, static_cast<DWORD>(std::min(count, kMaxTransfer)), &done,
                   at ? &at->overlapped : nullptr))
    return FailLast();
  return static_cast<ssize_t>(done);
}

// Clears the read-only mark of a file that is to go: elsewhere a file's own
// bits do not keep it from being deleted or replaced.
bool ClearReadOnly(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  return ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != 0;
}

// Folders we hold open follow our own renames of them, and of the folders
// they are in, as their descriptors do elsewhere.
void Moved(const std::wstring& from, const std::wstring& to) {
  const auto within = [&](const std::wstring& path) {
    return path.size() >= from.size() &&
           ::CompareStringOrdinal(path.c_str(), static_cast<int>(from.size()), from.c_str(),
                                  static_cast<int>(from.size()), TRUE) == CSTR_EQUAL &&
           (path.size() == from.size() || path[from.size()] == L'\\');
  };
  std::lock_guard lock(gTableMutex);
  for (auto& [fd, opened] : gTable)
    if (within(opened.path)) opened.path = to + opened.path.substr(from.size());
}

int RenamePaths(const std::wstring& from, const std::wstring& to) {
  if (from.empty() || to.empty()) return -1;
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (::MoveFileExW(from.c_str(), to.c_str(), flags)) {
    Moved(FullPath(from), FullPath(to));
    return 0;
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_ACCESS_DENIED && ClearReadOnly(to)) {
    if (::MoveFileExW(from.c_str(), to.c_str(), flags)) {
      Moved(FullPath(from), FullPath(to));
      return 0;
    }
    error = ::GetLastError();
  }
  return FailWith(error);
}

// Deletes a file so that its name goes at once, also while it is still
// open somewhere (as elsewhere), where the system can; else as it is marked
// to go once the last handle closes.
bool DeleteFileNow(const std::wstring& path) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // FileDispositionInfoEx with its flags DELETE and POSIX_SEMANTICS (Windows
  // 10 1607 on), which the headers name only for builds for that version.
  constexpr auto kDispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  DWORD now = 0x1 | 0x2;
  bool deleted = ::SetFileInformationByHandle(handle, kDispositionEx, &now, sizeof now);
  if (!deleted) {
    FILE_DISPOSITION_INFO later{TRUE};
    deleted = ::SetFileInformationByHandle(handle, FileDispositionInfo, &later, sizeof later);
  }
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  ::SetLastError(error);
  return deleted;
}

int UnlinkPath(const std::wstring& path, bool folder) {
  if (path.empty()) return -1;
  if (folder) return ::RemoveDirectoryW(path.c_str()) ? 0 : FailLast();
  if (DeleteFileNow(path)) return 0;
  DWORD error = ::GetLastError();
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return SetErrno(EISDIR);
    if (ClearReadOnly(path)) {
      if (DeleteFileNow(path)) return 0;
      error = ::GetLastError();
    }
  }
  return FailWith(error);
}

int LinkPaths(const std::wstring& existing, const std::wstring& added) {
  if (existing.empty() || added.empty()) return -1;
  return ::CreateHardLinkW(added.c_str(), existing.c_str(), nullptr) ? 0 : FailLast();
}

int AccessPath(const std::wstring& path, int mode) {
  if (path.empty()) return -1;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailLast();
  if ((mode & W_OK) && (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return SetErrno(EACCES);
  return 0;
}

}  // namespace

// The result of `call` on a file opened for it alone, closed after with
// errno kept.
template <typename Call>
int WithOpened(int fd, Call call) {
  if (fd < 0) return -1;
  const int result = call(fd);
  const int error = errno;
  close(fd);
  errno = error;
  return result;
}

struct Dir {
  int fd = -1;
  HANDLE find = INVALID_HANDLE_VALUE;
  bool started = false;
  bool done = false;
  WIN32_FIND_DATAW data{};
  DirEntry entry{};
};

int open(const char* path, int flags, unsigned mode) {
  return OpenPath(Wide(path), flags, mode);
}

int openat(int dirFd, const char* name, int flags, unsigned mode) {
  return OpenPath(PathAt(dirFd, name), flags, mode);
}

int close(int fd) {
  {
    std::lock_guard lock(gTableMutex);
    gTable.erase(fd);
  }
  return ::_close(fd);
}

int dup(int fd) {
  TOpened opened;
  if (!Lookup(fd, opened)) return SetErrno(EBADF);
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), HandleOf(fd), ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    return FailLast();
  const int added = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY);
  if (added < 0) {
    ::CloseHandle(copy);
    return SetErrno(EMFILE);
  }
  std::lock_guard lock(gTableMutex);
  gTable[added] = opened;
  return added;
}

ssize_t read(int fd, void* buffer, std::size_t count) {
  return ReadAt(fd, buffer, count, nullptr);
}

ssize_t write(int fd, const void* data, std::size_t count) {
  return WriteAt(fd, data, count, nullptr);
}

ssize_t pread(int fd, void* buffer, std::size_t count, std::int64_t offset) {
  return ReadAt(fd, buffer, count, &offset);
}

ssize_t pwrite(int fd, const void* data, std::size_t count, std::int64_t offset) {
  return WriteAt(fd, data, count, &offset);
}

int ftruncate(int fd, std::int64_t length) {
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = length;
  return ::SetFileInformationByHandle(HandleOf(fd), FileEndOfFileInfo, &end, sizeof end) ? 0 : FailLast();
}

int fsync(int fd) {
  TOpened opened;
  if (!Lookup(fd, opened)) return SetErrno(EBADF);
  // The file system journals its folders, and renames are written through.
  if (opened.folder) return 0;
  if (opened.writable) return ::FlushFileBuffers(HandleOf(fd)) ? 0 : FailLast();
  // Flushing takes a handle that may write.
  const HANDLE handle = ::CreateFileW(opened.path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailLast();
  const bool flushed = ::FlushFileBuffers(handle);
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  return flushed ? 0 : FailWith(error);
}

int fdatasync(int fd) {
  return fsync(fd);
}

int sync_file_range(int, std::int64_t, std::int64_t, unsigned) {
  return 0;
}

int fstat(int fd, FileStat* st) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return SetErrno(EBADF);
  return StatOfHandle(handle, st);
}

int QuickFstat(int fd, FileStat* st) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return SetErrno(EBADF);
  return QuickStatOfHandle(handle, st);
}

int QuickFstatat(int dirFd, const char* name, FileStat* st, int flags) {
  return QuickStatOfPath(PathAt(dirFd, name), st, !(flags & AT_SYMLINK_NOFOLLOW));
}

int fstatat(int dirFd, const char* name, FileStat* st, int flags) {
  return StatOfPath(PathAt(dirFd, name), st, !(flags & AT_SYMLINK_NOFOLLOW));
}

int stat(const char* path, FileStat* st) {
  return StatOfPath(Wide(path), st, true);
}

int lstat(const char* path, FileStat* st) {
  return StatOfPath(Wide(path), st, false);
}

int fstatvfs(int fd, FsStat* st) {
  TOpened opened;
  if (!Lookup(fd, opened)) return SetErrno(EBADF);
  std::wstring folder = opened.path;
  if (!opened.folder) folder.resize(folder.find_last_of(L'\\') + 1);
  ULARGE_INTEGER available, total, free;
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &free)) return FailLast();
  *st = FsStat{};
  st->f_blocks = total.QuadPart;
  st->f_bfree = free.QuadPart;
  st->f_bavail = available.QuadPart;
  return 0;
}

int futimens(int fd, const timespec times[2]) {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  FILETIME access = now, modified = now;
  const FILETIME* accessAt = &access;
  const FILETIME* modifiedAt = &modified;
  if (times) {
    if (times[0].tv_nsec == UTIME_OMIT)
      accessAt = nullptr;
    else if (times[0].tv_nsec != UTIME_NOW)
      access = FileTimeOf(times[0]);
    if (times[1].tv_nsec == UTIME_OMIT)
      modifiedAt = nullptr;
    else if (times[1].tv_nsec != UTIME_NOW)
      modified = FileTimeOf(times[1]);
  }
  return ::SetFileTime(HandleOf(fd), nullptr, accessAt, modifiedAt) ? 0 : FailLast();
}

int utimensat(int dirFd, const char* name, const timespec times[2], int flags) {
  return WithOpened(openat(dirFd, name, O_RDONLY | ((flags & AT_SYMLINK_NOFOLLOW) ? O_NOFOLLOW : 0)),
                    [&](int fd) { return futimens(fd, times); });
}

int fchmod(int fd, unsigned mode) {
  FILE_BASIC_INFO basic;
  const HANDLE handle = HandleOf(fd);
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return FailLast();
  // Only the read-only mark: the owner's write bit.
  const DWORD was = basic.FileAttributes;
  if (mode & 0200)
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  else
    basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  if (basic.FileAttributes == was) return 0;
  // Zero times leave them as they are.
  basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
  return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) ? 0 : FailLast();
}

int fchown(int, unsigned, unsigned) {
  return 0;
}

int chmod(const char* path, unsigned mode) {
  return WithOpened(open(path, O_RDONLY), [&](int fd) { return fchmod(fd, mode); });
}

int chown(const char*, unsigned, unsigned) {
  return 0;
}

int faccessat(int dirFd, const char* name, int mode, int) {
  return AccessPath(PathAt(dirFd, name), mode);
}

int access(const char* path, int mode) {
  return AccessPath(Wide(path), mode);
}

int renameat(int oldDirFd, const char* oldName, int newDirFd, const char* newName) {
  return RenamePaths(PathAt(oldDirFd, oldName), PathAt(newDirFd, newName));
}

int rename(const char* oldPath, const char* newPath) {
  return RenamePaths(Wide(oldPath), Wide(newPath));
}

int unlinkat(int dirFd, const char* name, int flags) {
  return UnlinkPath(PathAt(dirFd, name), (flags & AT_REMOVEDIR) != 0);
}

int unlink(const char* path) {
  return UnlinkPath(Wide(path), false);
}

int linkat(int oldDirFd, const char* oldName, int newDirFd, const char* newName, int) {
  return LinkPaths(PathAt(oldDirFd, oldName), PathAt(newDirFd, newName));
}

int link(const char* oldPath, const char* newPath) {
  return LinkPaths(Wide(oldPath), Wide(newPath));
}

int mkdir(const char* path, unsigned) {
  return ::CreateDirectoryW(Wide(path).c_str(), nullptr) ? 0 : FailLast();
}

int flock(int fd, int operation) {
  const HANDLE handle = HandleOf(fd);
  if (handle == INVALID_HANDLE_VALUE) return SetErrno(EBADF);
  OVERLAPPED whole{};
  if (operation & LOCK_UN) return ::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole) ? 0 : FailLast();
  DWORD flags = (operation & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (operation & LOCK_NB) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  if (::LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole)) return 0;
  const DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return SetErrno(EWOULDBLOCK);
  return FailWith(error);
}

char* realpath(const char* path, char* resolved) {
  const HANDLE handle = OpenForAttributes(Wide(path), true);
  if (handle == INVALID_HANDLE_VALUE) {
    FailLast();
    return nullptr;
  }
  std::wstring final = FinalPath(handle);
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (final.empty()) {
    FailWith(error);
    return nullptr;
  }
  // Our paths are joined with "/", which the system takes as well.
  std::replace(final.begin(), final.end(), L'\\', L'/');
  const std::string utf8 = Narrow(final.data(), static_cast<int>(final.size()));
  if (resolved == nullptr) resolved = static_cast<char*>(std::malloc(utf8.size() + 1));
  if (resolved == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  std::memcpy(resolved, utf8.c_str(), utf8.size() + 1);
  return resolved;
}

Dir* fdopendir(int fd) {
  TOpened opened;
  if (!Lookup(fd, opened)) {
    errno = EBADF;
    return nullptr;
  }
  if (!opened.folder) {
    errno = ENOTDIR;
    return nullptr;
  }
  Dir* dir = new Dir;
  dir->fd = fd;
  std::wstring pattern = opened.path;
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  dir->find = ::FindFirstFileW(pattern.c_str(), &dir->data);
  if (dir->find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    delete dir;
    if (error != ERROR_FILE_NOT_FOUND) {
      FailWith(error);
      return nullptr;
    }
    dir = new Dir;
    dir->fd = fd;
    dir->done = true;
  }
  return dir;
}

Dir* opendir(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return nullptr;
  Dir* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return dir;
}

DirEntry* readdir(Dir* dir) {
  if (dir->done) return nullptr;
  if (dir->started && !::FindNextFileW(dir->find, &dir->data)) {
    dir->done = true;
    return nullptr;
  }
  dir->started = true;
  const std::string name = Narrow(dir->data.cFileName, static_cast<int>(std::wcslen(dir->data.cFileName)));
  const std::size_t length = std::min(name.size(), sizeof dir->entry.d_name - 1);
  std::memcpy(dir->entry.d_name, name.data(), length);
  dir->entry.d_name[length] = '\0';
  return &dir->entry;
}

int closedir(Dir* dir) {
  if (dir->find != INVALID_HANDLE_VALUE) ::FindClose(dir->find);
  const int result = close(dir->fd);
  delete dir;
  return result;
}

bool HoldsName(int dirFd, const char* name) {
  const std::wstring path = PathAt(dirFd, name);
  if (path.empty() || path.find_first_of(L"*?") != std::wstring::npos) return false;
  WIN32_FIND_DATAW found;
  const HANDLE find = ::FindFirstFileW(path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  ::FindClose(find);
  return path.compare(path.size() - std::wcslen(found.cFileName), std::wstring::npos, found.cFileName) == 0;
}

unsigned getuid() {
  return 1;
}

unsigned geteuid() {
  return 1;
}

}  // namespace morvane::sys
