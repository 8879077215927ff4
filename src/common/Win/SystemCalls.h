#pragma once
// The file system calls of the job, by one name on every platform. Here
// they are made of the wide-character Windows API: paths stay UTF-8 in the
// program, and files are opened sharing reading, writing and deleting, so
// that a file of ours may be renamed or deleted while we hold it open, as
// elsewhere. A folder opened with O_DIRECTORY is a descriptor that keeps its
// path, for the calls that name a file relative to it. A file another
// program holds open without letting it be replaced fails with EBUSY.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>

#ifndef O_DIRECTORY
#define O_DIRECTORY 0x100000
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0x200000
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0x400000
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0x800000
#endif

#define AT_FDCWD (-100)
#define AT_SYMLINK_NOFOLLOW 0x100
#define AT_REMOVEDIR 0x200
#define AT_EACCESS 0x200

#define UTIME_NOW ((1L << 30) - 1L)
#define UTIME_OMIT ((1L << 30) - 2L)

#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

#define SYNC_FILE_RANGE_WRITE 2

#ifndef S_IFLNK
#define S_IFLNK 0120000
#endif
#ifndef S_ISLNK
#define S_ISLNK(m) (((m)&S_IFMT) == S_IFLNK)
#endif
#ifndef ELOOP
#define ELOOP 114
#endif
#ifndef EDQUOT
#define EDQUOT 122
#endif
#ifndef EWOULDBLOCK
#define EWOULDBLOCK EAGAIN
#endif

namespace morvane::sys {

struct FileStat {
  std::uint64_t st_dev = 0;  // the volume's serial number
  std::uint64_t st_ino = 0;  // the file's index on it
  unsigned st_mode = 0;
  unsigned st_nlink = 0;
  unsigned st_uid = 0;
  unsigned st_gid = 0;
  std::int64_t st_size = 0;
  timespec st_atim{};
  timespec st_mtim{};
  timespec st_ctim{};
};

struct FsStat {
  unsigned long long f_bsize = 1;
  unsigned long long f_frsize = 1;
  unsigned long long f_blocks = 0;
  unsigned long long f_bfree = 0;
  unsigned long long f_bavail = 0;
};

struct DirEntry {
  char d_name[1024];
};
struct Dir;

int open(const char* path, int flags, unsigned mode = 0);
int openat(int dirFd, const char* name, int flags, unsigned mode = 0);
int close(int fd);
int dup(int fd);
ssize_t read(int fd, void* buffer, std::size_t count);
ssize_t write(int fd, const void* data, std::size_t count);
ssize_t pread(int fd, void* buffer, std::size_t count, std::int64_t offset);
ssize_t pwrite(int fd, const void* data, std::size_t count, std::int64_t offset);
int ftruncate(int fd, std::int64_t length);
int fsync(int fd);
int fdatasync(int fd);
int sync_file_range(int fd, std::int64_t offset, std::int64_t count, unsigned flags);
int fstat(int fd, FileStat* st);
int fstatat(int dirFd, const char* name, FileStat* st, int flags);
int stat(const char* path, FileStat* st);
int lstat(const char* path, FileStat* st);
// As fstat and fstatat without the file's identity: st_dev and st_ino stay
// zero, st_ctim may be the last write. Asking for the volume's serial
// number costs a round trip to another process under Wine, on every call.
int QuickFstat(int fd, FileStat* st);
int QuickFstatat(int dirFd, const char* name, FileStat* st, int flags);
int fstatvfs(int fd, FsStat* st);
int futimens(int fd, const timespec times[2]);
int utimensat(int dirFd, const char* name, const timespec times[2], int flags);
int fchmod(int fd, unsigned mode);
int fchown(int fd, unsigned uid, unsigned gid);
int chmod(const char* path, unsigned mode);
int chown(const char* path, unsigned uid, unsigned gid);
int faccessat(int dirFd, const char* name, int mode, int flags);
int access(const char* path, int mode);
int renameat(int oldDirFd, const char* oldName, int newDirFd, const char* newName);
int rename(const char* oldPath, const char* newPath);
int unlinkat(int dirFd, const char* name, int flags);
int unlink(const char* path);
int linkat(int oldDirFd, const char* oldName, int newDirFd, const char* newName, int flags);
int link(const char* oldPath, const char* newPath);
int mkdir(const char* path, unsigned mode);
int flock(int fd, int operation);
char* realpath(const char* path, char* resolved);
Dir* fdopendir(int fd);
Dir* opendir(const char* path);
DirEntry* readdir(Dir* dir);
int closedir(Dir* dir);
// Whether the folder `dirFd` holds an entry spelled exactly `name`: the
// system finds one in another letter case as well.
bool HoldsName(int dirFd, const char* name);
// A folder of a name made from `pattern`, whose last six characters are
// "XXXXXX", open to its owner alone.
char* mkdtemp(char* pattern);

// The path of a std::filesystem::path as the system holds it (wide): taken
// as UTF-8 by the calls above.
int open(const wchar_t* path, int flags, unsigned mode = 0);
int stat(const wchar_t* path, FileStat* st);
int lstat(const wchar_t* path, FileStat* st);
int rename(const wchar_t* oldPath, const wchar_t* newPath);
int unlink(const wchar_t* path);
int link(const wchar_t* oldPath, const wchar_t* newPath);

// No user ids: never the superuser.
unsigned getuid();
unsigned geteuid();

}  // namespace morvane::sys
