#include "Installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <optional>

#include "CatalogueNames.h"
#include "Cp1250.h"
#include "InstallNames.h"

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

}  // namespace

void InstallPackage(TNorvStreams& norv, const std::string& packageFile, const std::string& programDir,
                    const std::function<void()>& processMessages) {
  if (processMessages) processMessages();
  ClearOnExit clear(norv);
  norv.LoadPackageFile(packageFile);

  // Opened at the first entry: a package without entries needs no folder.
  std::optional<TTargetFolder> folder;
  const TNorvEntries& entries = norv.Entries();
  for (int i = 0; i < entries.Count(); ++i) {
    const std::string outputName = EntryOutputName(entries[i]);
    if (!folder) {
      folder.emplace(programDir);
      folder->RemoveLeftovers();
    }
    if (!IsWritableOutputName(outputName))
      throw EInstallError("Cannot create file \"" + folder->Path() + Cp1250ToUtf8(outputName) + "\"");
    // The entry is written from the reader's memory: no copy of its own.
    const TMemoryStream& data = entries.Stream(i);
    folder->WriteFile(Cp1250ToUtf8(outputName), data.Memory(), static_cast<std::size_t>(data.Size()));
  }
}

int UnpackPackage(TNorvStreams& norv, const std::string& packageFile, const std::string& programDir,
                  const std::function<void()>& processMessages, std::string* errorText) {
  try {
    InstallPackage(norv, packageFile, programDir, processMessages);
    return 0;
  } catch (const std::exception& e) {
    if (errorText) *errorText = e.what();
  } catch (...) {
    if (errorText) *errorText = "Unknown error";
  }
  return -1;
}

bool StampInstalledFile(const std::string& programDir, std::string_view indexEntry, TDateTime serverDate) {
  if (!IsBareName(indexEntry)) return false;
  const auto dos = DateTimeToDosDateTime(serverDate);
  if (!dos) return false;
  const auto rounded = DosDateTimeToDateTime(*dos);
  if (!rounded) return false;
  const auto seconds = LocalDateTimeToUnix(*rounded);
  if (!seconds) return false;

  if (programDir.empty()) return false;
  const int dirFd = ::open(programDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  const std::string name = Cp1250ToUtf8(indexEntry);
  // Only an existing file that may be written is dated; a link is not
  // followed out of the folder.
  const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  ::close(dirFd);
  if (fd < 0) return false;
  struct stat st {};
  bool stamped = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {*seconds, 0}};
    stamped = ::futimens(fd, times) == 0;
  }
  ::close(fd);
  return stamped;
}

}  // namespace morvane
