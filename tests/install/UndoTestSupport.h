#pragma once
// Program directories with known files, installations into them the way the
// installer does it (keep, then replace by rename, then date), and
// snapshots of what a file holds.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "Cp1250.h"
#include "DateTime.h"
#include "InstallNames.h"
#include "Installer.h"
#include "NorvStream.h"
#include "SystemCalls.h"
#include "TestPlatform.h"
#include "UndoBackup.h"

namespace morvane::test {

// One file as the tests compare it: bytes, permission bits, modification
// time to the nanosecond, each as far as the system keeps it.
struct TFileState {
  std::string bytes;
  unsigned mode = 0644;
  std::int64_t seconds = 0;
  long nanoseconds = 0;
  bool operator==(const TFileState& o) const {
    return bytes == o.bytes && testplatform::KeptMode(mode) == testplatform::KeptMode(o.mode) &&
           seconds == o.seconds &&
           testplatform::KeptNanoseconds(nanoseconds) == testplatform::KeptNanoseconds(o.nanoseconds);
  }
};

// Readable in a failed expectation.
inline void PrintTo(const TFileState& s, std::ostream* out) {
  *out << s.bytes.size() << " bytes, mode " << std::oct << s.mode << std::dec << ", " << s.seconds << "."
       << s.nanoseconds;
}

inline void PutFile(const std::string& path, const TFileState& s) {
  // Also a read-only one goes.
  sys::unlink(path.c_str());
  std::ofstream(testplatform::Utf8Path(path), std::ios::binary) << s.bytes;
  sys::chmod(path.c_str(), s.mode);
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(s.seconds), s.nanoseconds}};
  sys::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The state of `path`; nothing when there is no file.
inline std::optional<TFileState> Snap(const std::string& path) {
  sys::FileStat st{};
  if (sys::lstat(path.c_str(), &st) != 0) return std::nullopt;
  std::ifstream in(testplatform::Utf8Path(path), std::ios::binary);
  TFileState s;
  s.bytes.assign(std::istreambuf_iterator<char>(in), {});
  s.mode = st.st_mode & 07777;
  s.seconds = st.st_mtim.tv_sec;
  s.nanoseconds = st.st_mtim.tv_nsec;
  return s;
}

struct TNewFile {
  std::string name, bytes;
};

// The content `bytes` for the file `name` of `folder`, not yet in place.
inline TStagedFile Staged(TTargetFolder& folder, const std::string& name, const std::string& bytes) {
  TStagedFile file = folder.Stage(name, static_cast<std::int64_t>(bytes.size()));
  file.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  file.Close();
  return file;
}

// Installs `files` into `dir` as an installation run does: in packages of
// up to `perPackage` files (a name met again begins a new one), put in place
// in groups of `perGroup` packages (TInstallGroup: each package's files
// staged and kept, each group's renamed after one Replacing). With
// `datedWithPackage` the first file of each package is its row's file,
// dated `stamp` with it; every other file is then, kept first and made
// durable, given the date on its own. Names are UTF-8, as on disk.
inline void Install(const std::string& dir, const std::string& stateDir, const std::vector<TNewFile>& files,
                    std::int64_t stamp = 1700000000, std::size_t perPackage = SIZE_MAX,
                    std::size_t perGroup = 1, bool datedWithPackage = false) {
  TUndoBackup backup = TUndoBackup::Begin(dir, stateDir);
  TInstallTarget target(dir);
  const TBeforeReplace before{
      [&](const std::string& name, const TFileImprint& becomes) { backup.KeepBeforeReplace(name, becomes); },
      [&] { backup.Replacing(); },
      {}};
  TInstallGroup::TLimits limits;
  limits.files = perPackage == SIZE_MAX ? SIZE_MAX : perPackage * perGroup;
  limits.bytes = INT64_MAX;
  limits.age = std::chrono::hours(1);
  TInstallGroup group(target, before, limits);
  const auto putInPlace = [&] {
    for (const auto& result : group.PutInPlace())
      if (result.failure) std::rethrow_exception(result.failure);
  };
  std::vector<bool> datedWithin(files.size());
  for (std::size_t first = 0; first < files.size();) {
    std::size_t end = first;
    std::vector<std::string> names;
    while (end < files.size() && end - first < perPackage &&
           std::find(names.begin(), names.end(), files[end].name) == names.end())
      names.push_back(files[end++].name);
    const TDating dating{Utf8ToCp1250(files[first].name), *UnixToLocalDateTime(stamp)};
    group.Stage(
        [&](TPackageSink& sink) {
          for (std::size_t i = first; i < end; ++i) {
            TMemoryStream data;
            data.WriteBuffer(files[i].bytes.data(), files[i].bytes.size());
            data.SetPosition(0);
            sink.Entry(Utf8ToCp1250(files[i].name), static_cast<std::int64_t>(files[i].bytes.size()), data);
          }
          std::vector<std::string> order;
          for (const std::string& name : names) order.push_back(Utf8ToCp1250(name));
          return order;
        },
        datedWithPackage ? &dating : nullptr);
    datedWithin[first] = group.DatedWithin();
    if (group.Full()) putInPlace();
    first = end;
  }
  putInPlace();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (datedWithin[i]) continue;
    backup.KeepBeforeDating(files[i].name, stamp);
    backup.Replacing();
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(stamp), 0}};
    sys::utimensat(target.Folder().Fd(), files[i].name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  backup.Commit();
}

// Temporary files of the installer or of undo left in `dir`.
inline bool HasTemporaryFile(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (IsInstallerTempName(e.path().filename().string())) return true;
  return false;
}

// A folder on another file system than the tests' own.
using TOtherFileSystem = testplatform::TOtherFileSystem;

}  // namespace morvane::test
