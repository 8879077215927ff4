#pragma once
// Installing one update package into TaRoN's directory, and dating the file
// that a list row stands for.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AtomicFile.h"
#include "DateTime.h"
#include "NorvStreamCol.h"

namespace morvane {

// Reads `packageFile` with `norv` and writes every entry, in the order of
// Entries, to programDir + the entry's output name, each file replaced
// whole or not at all, and under its installed spelling when one is there in
// another letter case. The entries are decoded straight into temporary files,
// so memory stays bounded whatever the package's size, and none is put in
// place before the whole package has been read: a damaged package, or an
// entry for which the disk has no room, or one of more than 10 000 files,
// writes nothing. `processMessages`
// runs once before the load. Raises the reader's errors, and EInstallError
// for an entry that cannot be written (among them a name of the installer's
// own temporary files); the files put in place before such a failure stay.
// `norv` is empty afterwards, whatever happened. A package without entries
// writes nothing.
//
// `beforeReplace.keep`, when given, hears of every file of the package (its
// name as spelled on disk, UTF-8, and what the file will be) once the whole
// package has been read and before the first of them is put in place, and
// `beforeReplace.replacing` once after that, right before the first is put
// in place; what either raises fails the package with nothing of it
// written. The undo backup keeps the installed files so, and puts itself in
// place of the previous one only when a file is about to change.
// `beforeReplace.keepDate` hears of a file that is only re-dated, with its
// new time (StampInstalledFile).
struct TBeforeReplace {
  std::function<void(const std::string& name, const TFileImprint& becomes)> keep;
  std::function<void()> replacing;
  std::function<void(const std::string& name, std::int64_t seconds)> keepDate;
};
void InstallPackage(TNorvStreams& norv, const std::string& packageFile, const std::string& programDir,
                    const std::function<void()>& processMessages = {},
                    const TBeforeReplace& beforeReplace = {});

// TaRoN's folder across the packages of one run: opened at the first entry
// of the first package that has one (packages without entries need no
// folder), its leftovers removed then, and its names read once for all the
// packages, as the files they put there are added; each package on its own
// would read the whole folder again.
class TInstallTarget {
 public:
  explicit TInstallTarget(std::string programDir) : programDir_(std::move(programDir)) {}
  const std::string& Dir() const { return programDir_; }
  // Raises EInstallError when the folder cannot be opened; the next call
  // tries again.
  TTargetFolder& Folder();
  // The spelling (UTF-8) of the file Wine opens for `cp1250Name`, the
  // name's own when the folder cannot be opened.
  std::string WineName(std::string_view cp1250Name);

 private:
  std::string programDir_;
  std::optional<TTargetFolder> folder_;
};

// The file a list row stands for, to be given the server's date with its
// package: the index entry and the date (local time).
struct TDating {
  std::string entry;
  TDateTime serverDate;
};

// Packages put in place together. Each package is read whole as it is
// added, its files staged and each flushed on its own, and kept
// (`beforeReplace.keep`); the renames wait for PutInPlace, which calls
// `beforeReplace.replacing` once for the whole group, renames every file,
// and flushes the folder once. So the undo journal, the backup's folder and
// TaRoN's folder cost one flush a group rather than one a package, and no
// rename is issued before the records and kept files of its group are on
// the disk.
class TInstallGroup {
 public:
  // When a group is full enough to be put in place: so many files, so many
  // bytes staged, or so long since its first package.
  struct TLimits {
    std::size_t files = 256;
    std::int64_t bytes = std::int64_t{64} << 20;
    std::chrono::milliseconds age{1000};
  };

  TInstallGroup(TInstallTarget& target, TBeforeReplace beforeReplace, TLimits limits);
  TInstallGroup(TInstallTarget& target, TBeforeReplace beforeReplace)
      : TInstallGroup(target, std::move(beforeReplace), TLimits{}) {}
  TInstallGroup(const TInstallGroup&) = delete;
  TInstallGroup& operator=(const TInstallGroup&) = delete;
  ~TInstallGroup();

  // Reads the package open as `packageFd` (as InstallPackage does) and
  // stages its files for PutInPlace: 0; or -1 with the reason in
  // `errorText`, and nothing of the package will be written. `norv` is
  // empty afterwards. With `dating`, the package's own file of that entry
  // is staged with the date, so that its record already says so and it
  // costs nothing more; when the package has no such file, DatedWithin()
  // is false and the caller dates the file on its own once the group is in
  // place.
  int Add(TNorvStreams& norv, int packageFd, const TDating* dating = nullptr,
          std::string* errorText = nullptr);
  // The same with the package read by `read`; what it raises passes on.
  void Stage(const std::function<std::vector<std::string>(TPackageSink&)>& read, const TDating* dating);
  bool DatedWithin() const { return datedWithin_; }

  // Packages waiting, and whether the group should be put in place now.
  std::size_t Packages() const { return packages_.size(); }
  bool Full() const;

  // What became of one package.
  struct TResult {
    std::exception_ptr failure;  // none: every file is in place
    std::string Text() const;
  };
  // Puts the packages' files in place in the order they were added, each
  // package's in the order of its entries, and the names on the disk: the
  // results in that order. A package whose file cannot be put in place
  // keeps the ones before it there, as InstallPackage does. The group is
  // empty again afterwards.
  std::vector<TResult> PutInPlace();

 private:
  // A package read and staged: its files with the names they go under.
  struct TPackage {
    std::vector<std::pair<std::string, TStagedFile>> files;
  };
  class TReading;
  std::string Resolve(std::string_view cp1250Name, const TPackage& current);

  TInstallTarget& target_;
  TBeforeReplace beforeReplace_;
  TLimits limits_;
  std::vector<TPackage> packages_;
  std::size_t files_ = 0;
  std::int64_t bytes_ = 0;
  std::chrono::steady_clock::time_point opened_;
  bool datedWithin_ = false;
};

// InstallPackage as a result: 0 when every entry was written, -1 when the
// load or a write failed; `errorText`, when given, receives the reason.
int TryInstallPackage(TNorvStreams& norv, const std::string& packageFile, const std::string& programDir,
                      const std::function<void()>& processMessages = {}, std::string* errorText = nullptr,
                      const TBeforeReplace& beforeReplace = {});

// The same from the package file open as `packageFd` (read from its start,
// as long as it was when this began; the descriptor stays open), so that the
// bytes a caller checked are the bytes unpacked, whatever happens to the
// file's name meanwhile.
int TryInstallPackage(TNorvStreams& norv, int packageFd, const std::string& programDir,
                      std::string* errorText = nullptr, const TBeforeReplace& beforeReplace = {});
// The same into the folder of a run.
int TryInstallPackage(TNorvStreams& norv, int packageFd, TInstallTarget& target,
                      std::string* errorText = nullptr, const TBeforeReplace& beforeReplace = {});

// Deletes the temporary files that an installation killed midway left in
// programDir; nothing happens when the folder is unknown or unreadable.
void RemoveInstallLeftovers(const std::string& programDir);

// Gives programDir + indexEntry (the file Wine opens for it, in any letter
// case) the last-write time `serverDate` (local
// time) as an MS-DOS time keeps it: seconds rounded down to even, years 1980
// to 2107 only. False, and the file untouched, when the date is outside that
// range or the file cannot be opened for writing; the entry must be a bare
// name, so that only a file of programDir is ever touched. `beforeReplace`
// hears of the file (as spelled on disk; `keepDate`, then `replacing`)
// before it is dated; what it raises leaves the file untouched and passes
// on.
bool StampInstalledFile(const std::string& programDir, std::string_view indexEntry, TDateTime serverDate,
                        const TBeforeReplace& beforeReplace = {});
// The same in the folder of a run.
bool StampInstalledFile(TInstallTarget& target, std::string_view indexEntry, TDateTime serverDate,
                        const TBeforeReplace& beforeReplace = {});

}  // namespace morvane
