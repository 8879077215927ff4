#pragma once
// The file system calls of the job, by one name on every platform. Here
// they are the system's own, unchanged.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace morvane::sys {

using FileStat = struct stat;
using FsStat = struct statvfs;
using Dir = DIR;
using DirEntry = struct dirent;

using ::access;
using ::chmod;
using ::chown;
using ::close;
using ::closedir;
using ::dup;
using ::faccessat;
using ::fchmod;
using ::fchown;
using ::fdatasync;
using ::fdopendir;
using ::flock;
using ::fstat;
using ::fstatat;
using ::fstatvfs;
using ::fsync;
using ::ftruncate;
using ::futimens;
using ::geteuid;
using ::getuid;
using ::link;
using ::linkat;
using ::lstat;
using ::mkdir;
using ::mkdtemp;
using ::open;
using ::openat;
using ::opendir;
using ::pread;
using ::pwrite;
using ::read;
using ::readdir;
using ::realpath;
using ::rename;
using ::renameat;
using ::stat;
using ::sync_file_range;
using ::unlink;
using ::unlinkat;
using ::utimensat;
using ::write;

// As fstat and fstatat for a caller that needs no st_dev or st_ino: the
// same calls here.
inline int QuickFstat(int fd, FileStat* st) {
  return ::fstat(fd, st);
}
inline int QuickFstatat(int dirFd, const char* name, FileStat* st, int flags) {
  return ::fstatat(dirFd, name, st, flags);
}

// Whether the folder `dirFd` holds an entry spelled exactly `name`.
inline bool HoldsName(int dirFd, const char* name) {
  struct stat st {};
  return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace morvane::sys
