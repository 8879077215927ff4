#include "Installer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "CatalogueNames.h"
#include "Cp1250.h"
#include "InstallNames.h"
#include "SystemCalls.h"
#include "UniqueFd.h"
#include "WineNames.h"

namespace morvane {

namespace {

// Empties the reader on every way out of an installation.
class ClearOnExit {
 public:
  explicit ClearOnExit(TNorvStreams& norv) : norv_(norv) {}
  ~ClearOnExit() { norv_.ClearEntries(); }
  ClearOnExit(const ClearOnExit&) = delete;
  ClearOnExit& operator=(const ClearOnExit&) = delete;

 private:
  TNorvStreams& norv_;
};

// An entry name that may become a file of the installation: one of its own,
// and none that the installer's clean-up would take for its leftovers.
bool IsInstallableName(const std::string& outputName) {
  return IsWritableOutputName(outputName) && !IsInstallerTempName(Cp1250ToUtf8(outputName));
}

// An open file read with pread: its own position, its length as it was
// when opened.
class TDescriptorStream final : public TStream {
 public:
  explicit TDescriptorStream(int fd) : fd_(fd) {
    sys::FileStat st{};
    if (sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
  }
  std::int64_t Size() const override { return size_; }
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t pos) override { position_ = std::clamp<std::int64_t>(pos, 0, size_); }
  std::size_t Read(void* buffer, std::size_t count) override {
    count =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), size_ - position_));
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = sys::pread(fd_, static_cast<char*>(buffer) + done, count - done, position_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
      position_ += n;
    }
    return done;
  }
  std::size_t Write(const void*, std::size_t) override { return 0; }

 private:
  int fd_;
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;
};

// Turns what an installation raised into TryInstallPackage's result.
int Result(const std::function<void()>& install, std::string* errorText) {
  try {
    install();
    return 0;
  } catch (const std::exception& e) {
    if (errorText) *errorText = e.what();
  } catch (...) {
    if (errorText) *errorText = "Unknown error";
  }
  return -1;
}

// The server's date as the seconds an MS-DOS time keeps; none outside its
// range.
std::optional<std::int64_t> DosSeconds(TDateTime serverDate) {
  const auto dos = DateTimeToDosDateTime(serverDate);
  if (!dos) return std::nullopt;
  const auto rounded = DosDateTimeToDateTime(*dos);
  if (!rounded) return std::nullopt;
  return LocalDateTimeToUnix(*rounded);
}

}  // namespace

TTargetFolder& TInstallTarget::Folder() {
  if (!folder_) {
    folder_.emplace(programDir_);
    folder_->RemoveLeftovers();
  }
  return *folder_;
}

std::string TInstallTarget::WineName(std::string_view cp1250Name) {
  try {
    return Folder().WineName(cp1250Name);
  } catch (const EInstallError&) {
    return Cp1250ToUtf8(cp1250Name);
  }
}

// Decodes every entry of a package straight into a temporary file beside
// its target, so that memory holds one piece of an entry at a time; what
// the package's reading raises leaves them all to go.
class TInstallGroup::TReading final : public TPackageSink {
 public:
  TReading(TInstallTarget& target, const TDating* dating) : target_(target) {
    if (dating) {
      datingEntry_ = dating->entry;
      seconds_ = DosSeconds(dating->serverDate);
    }
  }

  void Entry(const std::string& name, std::int64_t size, TStream& data) override {
    // Each file costs memory and a temporary file until it is put in place:
    // a package of countless tiny entries must not be able to exhaust either.
    if (++entries_ > kMaxEntries)
      throw EInstallError("Package has more than " + std::to_string(kMaxEntries) + " files");
    // Opened at the first entry: a package without entries needs no folder.
    TTargetFolder& folder = target_.Folder();
    const std::string outputName = EntryOutputName(name);
    if (!IsInstallableName(outputName)) return;  // refused in its turn, when the files are named
    TStagedFile file = folder.Stage(Cp1250ToUtf8(outputName), size);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(size, kCopyBuffer)));
    for (std::int64_t left = size; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kCopyBuffer));
      data.ReadBuffer(buffer.data(), n);
      file.Write(buffer.data(), n);
      left -= static_cast<std::int64_t>(n);
    }
    // The row's file gets the server's date before it is flushed: one flush
    // makes both durable, and the file is never in place undated.
    if (seconds_ && !datingEntry_.empty() && IsSameWineName(Cp1250ToUtf8(outputName), datingEntry_)) {
      file.SetTime(*seconds_);
      dated_ = true;
    }
    // Flushed with the group's other files, before any of them is renamed.
    file.CloseUnflushed();
    bytes_ += size;
    staged_.emplace(name, std::move(file));
  }

  // The staged file of entry `name`, once; none when the entry gave none.
  std::optional<TStagedFile> Take(const std::string& name) {
    const auto found = staged_.find(name);
    if (found == staged_.end()) return std::nullopt;
    TStagedFile file = std::move(found->second);
    staged_.erase(found);
    return file;
  }
  bool Dated() const { return dated_; }
  std::int64_t Bytes() const { return bytes_; }

 private:
  static constexpr std::int64_t kCopyBuffer = 1 << 20;
  static constexpr int kMaxEntries = 10000;

  TInstallTarget& target_;
  std::string datingEntry_;
  std::optional<std::int64_t> seconds_;
  std::map<std::string, TStagedFile> staged_;
  std::int64_t bytes_ = 0;
  int entries_ = 0;
  bool dated_ = false;
};

TInstallGroup::TInstallGroup(TInstallTarget& target, TBeforeReplace beforeReplace, TLimits limits)
    : target_(target), beforeReplace_(std::move(beforeReplace)), limits_(limits) {}

TInstallGroup::~TInstallGroup() = default;

bool TInstallGroup::Full() const {
  return files_ >= limits_.files || bytes_ >= limits_.bytes ||
         (!packages_.empty() && std::chrono::steady_clock::now() - opened_ >= limits_.age);
}

std::string TInstallGroup::TResult::Text() const {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

// The spelling the file Wine would open for `cp1250Name` goes under once
// the group's earlier files are in place: one of theirs, or the folder's.
std::string TInstallGroup::Resolve(std::string_view cp1250Name, const TPackage& current) {
  const auto planned = [&](const TPackage& package) -> const std::string* {
    for (const auto& [onDisk, file] : package.files)
      if (IsSameWineName(onDisk, cp1250Name)) return &onDisk;
    return nullptr;
  };
  if (const std::string* name = planned(current)) return *name;
  for (auto it = packages_.rbegin(); it != packages_.rend(); ++it)
    if (const std::string* name = planned(*it)) return *name;
  return target_.Folder().WineName(cp1250Name);
}

void TInstallGroup::Stage(const std::function<std::vector<std::string>(TPackageSink&)>& read,
                          const TDating* dating) {
  datedWithin_ = false;
  TReading reading(target_, dating);
  const std::vector<std::string> order = read(reading);
  // Every file is named to `keep` before any is put in place, so that a
  // refusal there leaves the whole package unwritten.
  TPackage package;
  for (const std::string& name : order) {
    const std::string outputName = EntryOutputName(name);
    std::optional<TStagedFile> file = IsInstallableName(outputName) ? reading.Take(name) : std::nullopt;
    if (!file)
      throw EInstallError("Cannot create file \"" + target_.Folder().Path() + Cp1250ToUtf8(outputName) +
                          "\"");
    std::string onDisk = Resolve(outputName, package);
    if (beforeReplace_.keep) beforeReplace_.keep(onDisk, file->Imprint());
    package.files.emplace_back(std::move(onDisk), std::move(*file));
  }
  if (packages_.empty()) opened_ = std::chrono::steady_clock::now();
  files_ += package.files.size();
  bytes_ += reading.Bytes();
  datedWithin_ = reading.Dated();
  packages_.push_back(std::move(package));
}

int TInstallGroup::Add(TNorvStreams& norv, int packageFd, const TDating* dating, std::string* errorText) {
  datedWithin_ = false;
  return Result(
      [&] {
        ClearOnExit clear(norv);
        TDescriptorStream source(packageFd);
        Stage([&](TPackageSink& sink) { return norv.StreamPackageStream(source, sink); }, dating);
      },
      errorText);
}

std::vector<TInstallGroup::TResult> TInstallGroup::PutInPlace() {
  std::vector<TPackage> packages = std::move(packages_);
  packages_.clear();
  files_ = 0;
  bytes_ = 0;
  std::vector<TResult> results(packages.size());
  if (packages.empty()) return results;
  bool any = false;
  for (const TPackage& package : packages) any = any || !package.files.empty();
  if (!any) return results;
  // Every new file on the disk before the first rename; the group's files
  // were all sent to the disk as they were written, so these waits overlap.
  // A package whose file cannot be flushed fails alone, none of it renamed.
  for (std::size_t i = 0; i < packages.size(); ++i) {
    try {
      for (auto& [onDisk, file] : packages[i].files) file.Flush();
    } catch (...) {
      results[i].failure = std::current_exception();
    }
  }
  // The records and kept files of the whole group on the disk before the
  // first rename: a refusal there fails every package, none written.
  try {
    if (beforeReplace_.replacing) beforeReplace_.replacing();
  } catch (...) {
    for (std::size_t i = 0; i < packages.size(); ++i)
      if (!packages[i].files.empty() && !results[i].failure) results[i].failure = std::current_exception();
    return results;
  }
  TTargetFolder& folder = target_.Folder();
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (results[i].failure) continue;
    try {
      for (auto& [onDisk, file] : packages[i].files) file.Commit(onDisk, false);
    } catch (...) {
      results[i].failure = std::current_exception();
    }
  }
  // One flush puts every rename of the group on the disk.
  sys::fsync(folder.Fd());
  return results;
}

void InstallPackage(TNorvStreams& norv, const std::string& packageFile, const std::string& programDir,
                    const std::function<void()>& processMessages, const TBeforeReplace& beforeReplace) {
  if (processMessages) processMessages();
  ClearOnExit clear(norv);
  TInstallTarget target(programDir);
  TInstallGroup group(target, beforeReplace);
  group.Stage([&](TPackageSink& sink) { return norv.StreamPackageFile(packageFile, sink); }, nullptr);
  if (const auto results = group.PutInPlace(); results.front().failure)
    std::rethrow_exception(results.front().failure);
}

void RemoveInstallLeftovers(const std::string& programDir) {
  if (programDir.empty()) return;
  try {
    TTargetFolder(programDir).RemoveLeftovers();
  } catch (const EInstallError&) {
    // No folder, no leftovers.
  }
}

int TryInstallPackage(TNorvStreams& norv, const std::string& packageFile, const std::string& programDir,
                      const std::function<void()>& processMessages, std::string* errorText,
                      const TBeforeReplace& beforeReplace) {
  return Result([&] { InstallPackage(norv, packageFile, programDir, processMessages, beforeReplace); },
                errorText);
}

int TryInstallPackage(TNorvStreams& norv, int packageFd, const std::string& programDir,
                      std::string* errorText, const TBeforeReplace& beforeReplace) {
  TInstallTarget target(programDir);
  return TryInstallPackage(norv, packageFd, target, errorText, beforeReplace);
}

int TryInstallPackage(TNorvStreams& norv, int packageFd, TInstallTarget& target, std::string* errorText,
                      const TBeforeReplace& beforeReplace) {
  TInstallGroup group(target, beforeReplace);
  if (group.Add(norv, packageFd, nullptr, errorText) != 0) return -1;
  return Result(
      [&] {
        if (const auto results = group.PutInPlace(); results.front().failure)
          std::rethrow_exception(results.front().failure);
      },
      errorText);
}

namespace {

// Dates the file `name` of the folder `dirFd`.
bool StampFile(int dirFd, const std::string& name, std::int64_t seconds,
               const TBeforeReplace& beforeReplace) {
  // Only an existing file that may be written is dated; a link is not
  // followed out of the folder.
  const int fd = sys::openat(dirFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // Closed also when `beforeReplace` raises.
  struct CloseOnExit {
    int fd;
    ~CloseOnExit() { sys::close(fd); }
  } closeOnExit{fd};
  sys::FileStat st{};
  if (sys::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) return false;
  if (beforeReplace.keepDate) beforeReplace.keepDate(name, seconds);
  if (beforeReplace.replacing) beforeReplace.replacing();
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  // Flushed, so that no power cut leaves the new file with the old date.
  return sys::futimens(fd, times) == 0 && sys::fsync(fd) == 0;
}

}  // namespace

bool StampInstalledFile(const std::string& programDir, std::string_view indexEntry, TDateTime serverDate,
                        const TBeforeReplace& beforeReplace) {
  if (!IsBareName(indexEntry)) return false;
  const auto seconds = DosSeconds(serverDate);
  if (!seconds || programDir.empty()) return false;
  const TUniqueFd dir(sys::open(programDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return false;
  // The file Wine opens for the entry, whatever its letter case.
  return StampFile(dir.Get(), ResolveWineNameAt(dir.Get(), indexEntry), *seconds, beforeReplace);
}

bool StampInstalledFile(TInstallTarget& target, std::string_view indexEntry, TDateTime serverDate,
                        const TBeforeReplace& beforeReplace) {
  if (!IsBareName(indexEntry)) return false;
  const auto seconds = DosSeconds(serverDate);
  if (!seconds || target.Dir().empty()) return false;
  TTargetFolder* folder = nullptr;
  try {
    folder = &target.Folder();
  } catch (const EInstallError&) {
    return false;
  }
  return StampFile(folder->Fd(), folder->WineName(indexEntry), *seconds, beforeReplace);
}

}  // namespace morvane
