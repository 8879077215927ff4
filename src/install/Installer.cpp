#include "Installer.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// Decodes every entry of a package straight into a temporary file beside
// its target; only when the whole package has been read are the files put
// in place, in the order of the entries' names. So a damaged package
// replaces nothing, and memory holds one piece of an entry at a time.
class TPackageInstallation final : public TPackageSink {
 public:
  explicit TPackageInstallation(TInstallTarget& target) : target_(target) {}

  void Entry(const std::string& name, std::int64_t size, TStream& data) override {
    // Each file costs memory and a temporary file until the end: a package
    // of countless tiny entries must not be able to exhaust either.
    if (++entries_ > kMaxEntries)
      throw EInstallError("Package has more than " + std::to_string(kMaxEntries) + " files");
    // Opened at the first entry: a package without entries needs no folder.
    if (!folder_) folder_ = &target_.Folder();
    const std::string outputName = EntryOutputName(name);
    if (!IsInstallableName(outputName)) return;  // refused in its turn, when the files are put in place
    TStagedFile file = folder_->Stage(Cp1250ToUtf8(outputName), size);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(size, kCopyBuffer)));
    for (std::int64_t left = size; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, kCopyBuffer));
      data.ReadBuffer(buffer.data(), n);
      file.Write(buffer.data(), n);
      left -= static_cast<std::int64_t>(n);
    }
    file.Close();
    staged_.emplace(name, std::move(file));
  }

  // Each file replaces the one Wine would open for it, whatever its case.
  // Every target is named to `beforeReplace` before the first is replaced,
  // so that a refusal there leaves the whole package unwritten; then it
  // hears that replacing begins. A file made by an earlier entry may catch a
  // later one in another letter case; it was named then.
  void Commit(const std::vector<std::string>& order, const TBeforeReplace& beforeReplace) {
    std::vector<std::string> named;
    for (const std::string& name : order) {
      const std::string outputName = EntryOutputName(name);
      if (!IsInstallableName(outputName))
        throw EInstallError("Cannot create file \"" + folder_->Path() + Cp1250ToUtf8(outputName) + "\"");
      if (!beforeReplace.keep) continue;
      std::string onDisk = folder_->WineName(outputName);
      // A file that an earlier entry makes is what this one will replace.
      struct stat st {};
      if (::fstatat(folder_->Fd(), onDisk.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        for (const std::string& earlier : named)
          if (IsSameWineName(earlier, outputName)) {
            onDisk = earlier;
            break;
          }
      beforeReplace.keep(onDisk, staged_.at(name).Imprint());
      named.push_back(onDisk);
    }
    if (!order.empty() && beforeReplace.replacing) beforeReplace.replacing();
    for (const std::string& name : order) staged_.at(name).Commit(folder_->WineName(EntryOutputName(name)));
  }

 private:
  static constexpr std::int64_t kCopyBuffer = 1 << 20;
  static constexpr int kMaxEntries = 10000;

  TInstallTarget& target_;
  TTargetFolder* folder_ = nullptr;
  std::map<std::string, TStagedFile> staged_;
  int entries_ = 0;
};

// An open file read with pread: its own position, its length as it was
// when opened.
class TDescriptorStream final : public TStream {
 public:
  explicit TDescriptorStream(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
  }
  std::int64_t Size() const override { return size_; }
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t pos) override { position_ = std::clamp<std::int64_t>(pos, 0, size_); }
  std::size_t Read(void* buffer, std::size_t count) override {
    count =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), size_ - position_));
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, count - done, position_);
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

void InstallPackage(TNorvStreams& norv, const std::string& packageFile, const std::string& programDir,
                    const std::function<void()>& processMessages, const TBeforeReplace& beforeReplace) {
  if (processMessages) processMessages();
  ClearOnExit clear(norv);
  TInstallTarget target(programDir);
  TPackageInstallation installation(target);
  installation.Commit(norv.StreamPackageFile(packageFile, installation), beforeReplace);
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
  return Result(
      [&] {
        ClearOnExit clear(norv);
        TDescriptorStream package(packageFd);
        TPackageInstallation installation(target);
        installation.Commit(norv.StreamPackageStream(package, installation), beforeReplace);
      },
      errorText);
}

namespace {

// The server's date as the seconds an MS-DOS time keeps; none outside its
// range.
std::optional<std::int64_t> DosSeconds(TDateTime serverDate) {
  const auto dos = DateTimeToDosDateTime(serverDate);
  if (!dos) return std::nullopt;
  const auto rounded = DosDateTimeToDateTime(*dos);
  if (!rounded) return std::nullopt;
  return LocalDateTimeToUnix(*rounded);
}

// Dates the file `name` of the folder `dirFd`.
bool StampFile(int dirFd, const std::string& name, std::int64_t seconds,
               const TBeforeReplace& beforeReplace) {
  // Only an existing file that may be written is dated; a link is not
  // followed out of the folder.
  const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // Closed also when `beforeReplace` raises.
  struct CloseOnExit {
    int fd;
    ~CloseOnExit() { ::close(fd); }
  } closeOnExit{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) return false;
  if (beforeReplace.keepDate) beforeReplace.keepDate(name, seconds);
  if (beforeReplace.replacing) beforeReplace.replacing();
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  return ::futimens(fd, times) == 0;
}

}  // namespace

bool StampInstalledFile(const std::string& programDir, std::string_view indexEntry, TDateTime serverDate,
                        const TBeforeReplace& beforeReplace) {
  if (!IsBareName(indexEntry)) return false;
  const auto seconds = DosSeconds(serverDate);
  if (!seconds || programDir.empty()) return false;
  const TUniqueFd dir(::open(programDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
