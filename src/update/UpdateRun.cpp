#include "UpdateRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <span>
#include <string_view>
#include <system_error>

#include "CatalogueNames.h"
#include "Cp1250.h"
#include "DescriptorCache.h"
#include "Errors.h"
#include "FileImprint.h"
#include "InstallNames.h"
#include "Installer.h"
#include "LocalFiles.h"
#include "LocalPaths.h"
#include "ProgramDir.h"
#include "RunLock.h"
#include "SettingsStore.h"
#include "SignedSource.h"
#include "SourceKey.h"
#include "UndoBackup.h"
#include "UpdateIndex.h"
#include "UpdateTexts.h"
#include "uGetDLLInfo.h"

namespace morvane {

namespace {

constexpr int kDescriptorsInFlight = 64;
constexpr std::chrono::milliseconds kListPumpInterval{20};

// The largest download of each kind of working file, so that a broken or
// hostile source cannot fill the disk: a descriptor is one 768-byte record,
// the index a list of names, and a package no more than the 4 GiB that its
// 32-bit decoded size can describe.
constexpr std::int64_t kIndexCap = std::int64_t{16} << 20;
constexpr std::int64_t kDescriptorCap = 4096;
constexpr std::int64_t kPackageCap = std::int64_t{4} << 30;
// A minisign signature is two short lines and two comments.
constexpr std::int64_t kSignatureCap = 16384;

std::int64_t DownloadCap(std::string_view name) {
  if (name == kUpdateIndexName) return kIndexCap;
  if (name == update::kManifestName) return static_cast<std::int64_t>(update::kMaxManifestBytes);
  if (name == update::kSignatureName) return kSignatureCap;
  if (name.ends_with("trn")) return kPackageCap;
  if (name.ends_with("info")) return kDescriptorCap;
  return kIndexCap;  // the information page and any other text
}

// The name a manifest gives a working file: as the source serves it, UTF-8.
std::string ManifestName(const std::string& cp1250Name) {
  return LocalPath(cp1250Name).string();
}

// A download that ended because it ran past its cap.
bool RanPast(const TransferResult& result, std::int64_t cap) {
  return result.code == kTransferFailed && (result.maximum > cap || result.position > cap);
}

TransferOptions SessionOptions() {
  TransferOptions options;
  // The descriptors of a list pass are many small independent files; at
  // internet distance each costs a round trip, so enough of them must be
  // on their way at once: over HTTP/1.1 one connection each (64 bring
  // 1000 descriptors within about 16 round trips), over HTTP/2 many more
  // on a few connections.
  options.maxParallel = kDescriptorsInFlight;
  // Certificates to trust instead of the system's, for a source with a
  // private CA (and for tests and benchmarks).
  if (const char* ca = std::getenv("MORVANE_UPD_CAFILE"); ca && *ca) options.caFile = ca;
  return options;
}

// A file lost with its connection (over HTTP/2 with every other stream of
// it) may well come on a new one.
bool WorthAskingAgain(const TransferResult& result) {
  return result.fault == TransferFault::Cut || result.fault == TransferFault::Short;
}

TUnjudged Unfetched(const TransferResult& result) {
  switch (result.fault) {
    case TransferFault::None:
    case TransferFault::Stopped:
      return TUnjudged::None;
    case TransferFault::ErrorStatus:
      return TUnjudged::NotFound;
    case TransferFault::NoAnswer:
    case TransferFault::Cut:
      return TUnjudged::ConnectionLost;
    case TransferFault::Short:
    case TransferFault::BadLength:
      return TUnjudged::SizeWrong;
    case TransferFault::TooSlow:
      return TUnjudged::TooSlow;
    case TransferFault::LocalWrite:
      return TUnjudged::Unreadable;
  }
  return TUnjudged::Unreadable;
}

// Descriptors are worth keeping between runs: a list pass fetches them all.
bool IsCachedKind(std::string_view name) {
  return name != kUpdateIndexName && name.ends_with("info");
}

// A local file as an address a browser opens; each part escaped as the
// transfer escapes a name.
std::string FileUrl(const std::filesystem::path& path) {
  std::string url = "file://";
  for (const auto& part : std::filesystem::absolute(path).relative_path())
    url = FileAddress(url + "/", part.string());
  return url;
}

}  // namespace

// The transfer and the probe as the list sees them.
class UpdateRun::ListSource final : public UpdateListSource {
 public:
  explicit ListSource(UpdateRun& run) : run_(run) {}
  int FetchFile(const std::string& name) override { return run_.GetFileFromServer(name); }
  void FetchFiles(std::span<const std::string> names) override {
    run_.GetFilesFromServer(std::vector<std::string>(names.begin(), names.end()));
  }
  void ProbeLocalFile(const std::filesystem::path& file, std::string& versionText,
                      std::string& dateText) override {
    GetLocalFileInfo(file, versionText, dateText);
  }
  bool Pump() override {
    // Every few milliseconds, not after every row: a long list would spend
    // most of its time handling events.
    const auto now = std::chrono::steady_clock::now();
    if (!pumped_ || now - *pumped_ >= kListPumpInterval) {
      run_.front_.PumpEvents();
      pumped_ = std::chrono::steady_clock::now();
    }
    return !run_.front_.StopAsked();
  }

 private:
  UpdateRun& run_;
  std::optional<std::chrono::steady_clock::time_point> pumped_;
};

UpdateRun::UpdateRun(UpdateFront& front) : front_(front) {}
UpdateRun::~UpdateRun() = default;

// --- Settling the source and the directory -----------------------------------

void UpdateRun::Settle(const std::string& paramProgramDir) {
  SourceUrl = DefaultSourceUrl();
  ReadSetting(ProgramDir);
  if (ProgramDir.empty()) ProgramDir = DefaultProgramDir();
  ResolveProgramDir(paramProgramDir);
}

void UpdateRun::ReadSetting(std::string& text) {
  morvane::ReadSetting(SettingsFilePath(), text);
}

void UpdateRun::WriteSetting(const std::string& text) {
  morvane::WriteSetting(SettingsFilePath(), text);
}

void UpdateRun::ResolveProgramDir(const std::string& paramProgramDir) {
  morvane::ResolveProgramDir(paramProgramDir, ProgramDir);
}

// --- Start pass ---------------------------------------------------------------

TStartOutcome UpdateRun::StartPass() {
  RemoveInstallLeftovers();
  front_.RunBehindWait([this] { CheckConnection(); }, texts::kCheckingConnection);
  if (!Connected) return TStartOutcome::NoConnection;
  // A stop asked for meanwhile ends the pass here, without further boxes.
  if (front_.StopAsked()) return TStartOutcome::Stopped;
  DeleteLocalFiles();
  Rows.clear();
  front_.RowsReplaced(Rows);
  UpdateFiles = std::make_unique<std::vector<std::string>>();
  if (front_.TaronIsRunning()) {
    front_.ShowError(texts::kCloseTaronAtStart);
    return TStartOutcome::TaronRunning;
  }
  // Behind the wait message like every wait of the pass: a slow source must
  // not keep the program running with nothing on screen.
  int index = -1;
  bool trusted = false;
  front_.RunBehindWait(
      [&] {
        trusted = VerifySource();
        if (trusted) index = GetUpdateInfo(*UpdateFiles);
      },
      texts::kFetchingList);
  if (front_.StopAsked()) return TStartOutcome::Stopped;
  // A refused source's page is no more trusted than its list: never fetched.
  if (!trusted) {
    ShowInfoPage = false;
    return TStartOutcome::Refused;
  }
  if (index < 0 && fileFault_) {
    ShowInfoPage = false;
    Refuse(update::TrustFaultText(*fileFault_));
    return TStartOutcome::Refused;
  }
  if (index < 0) {
    front_.ShowError(texts::kNoIndex);
    return TStartOutcome::NoIndex;
  }
  front_.RunBehindWait([this] { BuildUpdateList(); }, texts::kFetchingList);
  return front_.StopAsked() ? TStartOutcome::Stopped : TStartOutcome::Listed;
}

void UpdateRun::CheckConnection() {
  const TransferResult result = Transfer().Probe(SourceUrl, [this] { return Pump(); });
  Connected = !result.noAnswer;
  if (!Connected) front_.ShowError(texts::kNoConnection);
}

bool UpdateRun::VerifySource() {
  manifest_.reset();
  Refusal.clear();
  const std::string keyText = update::TrustedKeyText();
  if (keyText.empty()) return true;
  update::MinisignPublicKey key;
  try {
    key = update::MinisignPublicKey::Parse(keyText);
  } catch (const update::ETrustError& e) {
    // Never fall back to files nobody vouches for.
    Refuse(e.what());
    return false;
  }
  std::string manifestText, signatureText;
  if (!FetchSigned(update::kManifestName, static_cast<std::int64_t>(update::kMaxManifestBytes),
                   update::TrustFault::ManifestDamaged, manifestText) ||
      !FetchSigned(update::kSignatureName, kSignatureCap, update::TrustFault::SignatureDamaged,
                   signatureText))
    return false;
  // The floor belongs to the key, not to the address: one source has many
  // spellings.
  const std::string settings = SettingsFilePath();
  std::optional<std::uint64_t> last;
  try {
    last = update::ReadAcceptedSerial(settings, key.keyId, SourceUrl);
  } catch (const ERegistryException&) {
    // An unknown floor would let through the very rollback it is kept for.
    Refuse(texts::kAcceptedSerialUnreadable + settings);
    return false;
  }
  try {
    manifest_ = update::VerifyManifest(key, manifestText, signatureText, last);
  } catch (const update::ETrustError& e) {
    Refuse(e.what());
    return false;
  }
  if (!last || manifest_->serial > *last) {
    try {
      update::WriteAcceptedSerial(settings, key.keyId, manifest_->serial);
    } catch (const ERegistryException&) {
      // This run's files are verified; only later runs lose the check, and
      // the user is told.
      front_.ShowError(texts::kAcceptedSerialUnwritable + settings);
    }
  }
  return true;
}

bool UpdateRun::FetchSigned(const char* name, std::int64_t cap, update::TrustFault damaged,
                            std::string& text) {
  const std::filesystem::path local = WorkFile(name);
  std::error_code ignored;
  std::filesystem::remove(local, ignored);
  const int fetched = GetFileFromServer(name);
  if (fetched == 0) {
    std::ifstream in(local, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Read once, kept in memory: nothing but this text is ever trusted.
  std::filesystem::remove(local, ignored);
  if (fetched == 0 && static_cast<std::int64_t>(text.size()) <= cap) return true;
  // Stopped by the user, who is told nothing after it.
  if (front_.StopAsked()) return false;
  if (fetched == kTransferIncomplete && Aborted) {
    Refusal = texts::kNoConnection;  // its box was shown
    return false;
  }
  Refuse(fetched == kTransferFailed ? update::TrustFaultText(damaged) : texts::kSourceNotSigned);
  return false;
}

void UpdateRun::Refuse(const std::string& text) {
  Refusal = text;
  front_.ShowError(text);
}

const update::ManifestEntry* UpdateRun::Listed(const std::string& name) const {
  return manifest_ ? manifest_->Find(ManifestName(name)) : nullptr;
}

bool UpdateRun::MustBeListed(const std::string& name) const {
  // With a key, nothing but the signed files comes before the manifest holds.
  if (manifest_) return true;
  return name != update::kManifestName && name != update::kSignatureName && !update::TrustedKeyText().empty();
}

bool UpdateRun::Matches(const std::string& name, const update::ManifestEntry& listed) {
  const std::filesystem::path local = WorkFile(name);
  if (update::FileMatches(local, listed)) return true;
  std::error_code ignored;
  std::filesystem::remove(local, ignored);
  return false;
}

UpdateListPlace UpdateRun::ListPlace() const {
  // Entries are Windows-1250, the page name came from the command line.
  return {WorkDir(), ProgramDir, Utf8ToCp1250(InfoPageName), SystemSeparators()};
}

int UpdateRun::GetUpdateInfo(std::vector<std::string>& list) {
  ListSource source(*this);
  const UpdateListPlace place = ListPlace();
  const int result = morvane::GetUpdateInfo(place, source, list);
  if (result == 0) {
    Rows.assign(list.size(), UpdateRow{});
    for (std::size_t i = 0; i < list.size(); ++i) Rows[i].caption = list[i];
    front_.RowsReplaced(Rows);
    if (ListsInfoPage(list, place.infoPageName)) ShowInfoPage = true;
  }
  ShowInfoPage = ShowInfoPage || InfoPageAllowed;
  return result;
}

bool UpdateRun::BuildUpdateList() {
  // A copy: the pumped events may end the run and free the list.
  const std::vector<std::string> entries = UpdateFiles ? *UpdateFiles : std::vector<std::string>{};
  ListSource source(*this);
  mismatched_.clear();
  unfetched_.clear();
  Refusal.clear();
  const UpdateListPlace place = ListPlace();
  front_.ListPassStarting();
  // The front hears of the end also when the pass raises.
  struct Raised {
    UpdateFront& front;
    bool armed = true;
    ~Raised() {
      if (armed) front.ListPassEnded(false);
    }
  } raised{front_};
  for (UpdateRow& row : Rows) row.unjudged = TUnjudged::None;
  const bool listsPage =
      morvane::BuildUpdateList(place, entries, source, [&](std::size_t index, const UpdateListRow& listed) {
        if (index >= Rows.size()) return;
        UpdateRow& row = Rows[index];
        row.serverDate = listed.serverDate;
        // Without a date nothing of the server side was read.
        if (!listed.serverDate) row.unjudged = Unjudged(place, entries[index]);
        ServerDate = listed.serverDate;
        // A descriptor that differs from the manifest is no reason to tick.
        if (!mismatched_.empty() && mismatched_.count(DescriptorName(entries[index]))) {
          UpdateListRow untouched = listed;
          untouched.tick = false;
          front_.RowListed(index, untouched);
          return;
        }
        if (listed.tick) row.ticked = true;
        front_.RowListed(index, listed);
      });
  // One box for the pass, however many descriptors were left out.
  if (!mismatched_.empty()) Refuse(texts::kDescriptorsRefused);
  if (listsPage) ShowInfoPage = true;
  ShowInfoPage = ShowInfoPage && InfoPageAllowed;
  raised.armed = false;
  front_.ListPassEnded(true);
  return ShowInfoPage;
}

TUnjudged UpdateRun::Unjudged(const UpdateListPlace& place, const std::string& entry) const {
  // The page and the names that are never fetched have nothing to judge.
  if (entry == place.infoPageName || !IsSafeEntry(entry)) return TUnjudged::None;
  const auto fault = unfetched_.find(DescriptorName(entry));
  return fault != unfetched_.end() ? fault->second : TUnjudged::Unreadable;
}

std::string UpdateRun::InfoPageAddress() {
  if (!manifest_ && !MustBeListed(kUpdateIndexName)) return DefaultSourceUrl() + InfoPageName;
  const std::string name = Utf8ToCp1250(InfoPageName);
  // A page the source does not sign is a page it does not have.
  if (!IsBareName(name) || !Listed(name)) return {};
  if (GetFileFromServer(name) != kTransferComplete) {
    if (fileFault_) Refuse(update::TrustFaultText(*fileFault_));
    return {};
  }
  return FileUrl(WorkFile(name));
}

bool UpdateRun::NeedsUpdate(const std::string& entry) {
  ListSource source(*this);
  return morvane::NeedsUpdate(ListPlace(), entry, source);
}

// --- Installation ---------------------------------------------------------------

// One backup for one run of InstallSelected: on at its start, committed when
// the run ends, dropped from memory on every way out (a run that raised
// leaves its backup on disk uncommitted, and it can still be undone).
class UpdateRun::InstallBackup {
 public:
  explicit InstallBackup(UpdateRun& run) : run_(run) { run_.keeping_ = true; }
  ~InstallBackup() {
    run_.keeping_ = false;
    run_.backup_.reset();
  }
  InstallBackup(const InstallBackup&) = delete;
  InstallBackup& operator=(const InstallBackup&) = delete;
  void Commit() {
    if (!run_.backup_) return;
    try {
      run_.backup_->Commit();
    } catch (const EUndoError&) {
      // Only the mark of a finished run is missing: the backup lists every
      // file already and undoes as well.
    }
  }

 private:
  UpdateRun& run_;
};

// The installer keeps each file first, then says it begins to replace them.
TBeforeReplace UpdateRun::BeforeReplace() {
  const auto backup = [this]() -> TUndoBackup& {
    if (!backup_) backup_ = std::make_unique<TUndoBackup>(TUndoBackup::Begin(ProgramDir));
    return *backup_;
  };
  return {
      [backup](const std::string& name, const TFileImprint& becomes) {
        backup().KeepBeforeReplace(name, becomes);
      },
      [this] {
        if (backup_) backup_->Replacing();
      },
      [backup](const std::string& name, std::int64_t seconds) { backup().KeepBeforeDating(name, seconds); }};
}

namespace {

// Runs with working folders of their own may aim at one TaRoN folder: what
// one installs or undoes there, another must not meet halfway (nor delete
// the backup it keeps). A lock that cannot be had at all is no licence to go
// on: then nothing would keep two runs apart. Empty when taken; else the
// reason, after the box.
std::string TakeFolderLock(TRunLock& lock, const std::string& programDir, UpdateFront& front,
                           const std::string& prefix = {}) {
  std::string why;
  switch (lock.TakeProgramDir(programDir)) {
    case TRunLock::TResult::Taken:
      return why;
    case TRunLock::TResult::Busy:
      why = texts::kTaronFolderBusy;
      break;
    case TRunLock::TResult::Failed:
      why = texts::kTaronFolderUnlockable + FolderLockDir();
      break;
  }
  front.ShowError(prefix + why);
  return why;
}

}  // namespace

int UpdateRun::InstallSelected() {
  TRunLock folderLock;
  if (const std::string why = TakeFolderLock(folderLock, ProgramDir, front_); !why.empty()) {
    for (UpdateRow& row : Rows)
      if (row.ticked) row.error = why;
    return 0;
  }
  InstallBackup backup(*this);
  int counter = 0;
  const std::size_t n = Rows.size();
  for (std::size_t i = 0; i < n && !front_.StopAsked(); ++i) {
    if (i >= Rows.size()) break;
    front_.ReadRow(i, Rows[i]);
    if (!Rows[i].ticked) continue;
    // The row's index entry names the package and the file to date; the
    // caption changes once the row is updated.
    if (!UpdateFiles || i >= UpdateFiles->size()) continue;
    const std::string entry = (*UpdateFiles)[i];
    // An entry that is no bare file name may have been ticked by hand; nothing
    // is fetched or written for it.
    if (!IsSafeEntry(entry)) continue;
    const std::string package = PackageName(entry);
    Rows[i].installed = false;
    Rows[i].error.clear();
    front_.RowInstalling(i);
    const int fetched = GetFileFromServer(package);
    // A stop asked for during the download: no file is begun after it.
    if (front_.StopAsked()) break;
    const std::string failed = texts::kInstallFailed + Cp1250ToUtf8(package);
    if (fetched != 0) {
      const bool noAnswer = fetched == kTransferIncomplete && Aborted;
      Rows[i].error = noAnswer     ? texts::kNoConnection
                      : fileFault_ ? failed + " (" + update::TrustFaultText(*fileFault_) + ")"
                                   : failed;
      // A source that did not answer has had its connection box already.
      if (!noAnswer) front_.ShowError(failed);
      continue;
    }
    std::string why;
    if (UnpackPackage(package, &why) != 0) {
      // What failed would only be resumed by the next try: it starts afresh.
      std::error_code ignored;
      std::filesystem::remove(WorkFile(package), ignored);
      Rows[i].error = why.empty() ? failed : failed + " (" + why + ")";
      front_.ShowError(failed);
      continue;
    }
    UpdateRow& row = Rows[i];
    row.caption = UpdatedCaption(row.caption);
    row.ticked = false;
    row.installed = true;
    ++counter;
    front_.RowInstalled(i, row);
    // The file the row stands for gets the server's date; nothing is said
    // when it cannot be dated. Its date from before is kept first: the
    // package may not have carried it.
    if (row.serverDate) {
      try {
        StampInstalledFile(ProgramDir, entry, *row.serverDate, BeforeReplace());
      } catch (const EUndoError&) {
        // Not kept, so not dated.
      }
    }
  }
  backup.Commit();
  return counter;
}

int UpdateRun::UnpackPackage(const std::string& packageName, std::string* errorText) {
  if (!IsBareName(packageName)) return -1;
  const TBeforeReplace beforeReplace = keeping_ ? BeforeReplace() : TBeforeReplace{};
  const update::ManifestEntry* listed = Listed(packageName);
  if (!listed)
    return morvane::UnpackPackage(
        Norv, WorkFile(packageName).string(), ProgramDir, [this] { front_.PumpEvents(); }, errorText,
        beforeReplace);
  // A signed package is checked on the open file that is then unpacked, so
  // that no other bytes can take its place between the two.
  front_.PumpEvents();
  const std::filesystem::path local = WorkFile(packageName);
  const int fd = ::open(local.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errorText) *errorText = "Cannot open file \"" + local.string() + "\". " + std::strerror(errno);
    return -1;
  }
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  bool matches = false;
  try {
    const TFileImprint imprint = ImprintOf(fd);
    matches = imprint.size == listed->size && imprint.sha256 == listed->sha256;
  } catch (const std::system_error&) {
    // Not a regular file, or unreadable: not the listed bytes.
  }
  if (!matches) {
    if (errorText) *errorText = update::TrustFaultText(update::TrustFault::FileMismatch);
    return -1;
  }
  return morvane::UnpackPackage(Norv, fd, ProgramDir, errorText, beforeReplace);
}

// --- Undo -----------------------------------------------------------------------

bool UpdateRun::HasUndo() const {
  return !ProgramDir.empty() && TUndoBackup::HasBackup(ProgramDir);
}

TUndoReport UpdateRun::UndoLastInstallation() {
  TUndoReport report;
  if (!HasUndo()) return report;
  TRunLock folderLock;
  if (std::string why = TakeFolderLock(folderLock, ProgramDir, front_, texts::kUndoFailed); !why.empty()) {
    report.result = TUndoResult::Failed;
    report.error = std::move(why);
    return report;
  }
  if (front_.TaronIsRunning()) {
    front_.ShowError(texts::kCloseTaronFirst);
    report.result = TUndoResult::TaronRunning;
    return report;
  }
  TUndoOutcome outcome;
  try {
    front_.RunBehindWait([&] { outcome = TUndoBackup::Undo(ProgramDir); }, texts::kUndoing);
  } catch (const std::exception& e) {
    // What was put back stays so; the backup stays for another try.
    report.result = TUndoResult::Failed;
    report.error = e.what();
    front_.ShowError(texts::kUndoFailed + report.error);
    return report;
  }
  if (!outcome.found) return report;
  // The files are as before: no row says any more that it was updated.
  if (UpdateFiles) {
    for (std::size_t i = 0; i < Rows.size() && i < UpdateFiles->size(); ++i) {
      Rows[i].caption = (*UpdateFiles)[i];
      Rows[i].installed = false;
      Rows[i].error.clear();
    }
    front_.RowsReplaced(Rows);
  }
  report.result = TUndoResult::Restored;
  // A file given back its old time is put back as it was, as much as one
  // given back its bytes.
  report.restored = outcome.restored + outcome.redated;
  report.removed = outcome.removed;
  report.changed = std::move(outcome.changed);
  return report;
}

// --- Transfer -------------------------------------------------------------------

bool UpdateRun::Pump() {
  front_.PumpEvents();
  return !front_.StopAsked();
}

TransferSession& UpdateRun::Transfer() {
  if (!transfer_) transfer_ = std::make_unique<TransferSession>(SessionOptions());
  return *transfer_;
}

std::filesystem::path UpdateRun::WorkFile(const std::string& name) const {
  // A name from the index must not lead out of the working folder.
  if (!IsBareName(name))
    throw EInOutError("Cannot open file \"" + Cp1250ToUtf8(name) + "\". Invalid file name");
  return std::filesystem::path(WorkDir()) / LocalPath(name);
}

int UpdateRun::GetFileFromServer(const std::string& name) {
  // A failed download no longer stops the next one from reading.
  Aborted = false;
  fileFault_.reset();
  const update::ManifestEntry* listed = Listed(name);
  if (!listed && MustBeListed(name)) {
    fileFault_ = update::TrustFault::NotInManifest;
    return kTransferFailed;
  }
  front_.Progress(0, 0);
  const std::filesystem::path local = WorkFile(name);
  // A body that runs past its signed size is cut off there.
  const std::int64_t cap =
      listed ? static_cast<std::int64_t>(std::min<std::uint64_t>(listed->size, DownloadCap(name)))
             : DownloadCap(name);
  const TransferResult result = Transfer().GetFile(
      FileAddress(SourceUrl, name), local,
      [this](std::int64_t position, std::int64_t maximum) { front_.Progress(position, maximum); },
      [this] { return Pump(); }, cap);
  if (result.noAnswer) front_.ShowError(texts::kNoConnection);
  Aborted = result.noAnswer || result.code == kTransferFailed;
  if (!listed) return result.code;
  if ((result.code == kTransferComplete && !Matches(name, *listed)) || RanPast(result, cap)) {
    fileFault_ = update::TrustFault::FileMismatch;
    Aborted = false;
    return kTransferFailed;
  }
  return result.code;
}

std::vector<TransferResult> UpdateRun::GetFilesFromServer(const std::vector<std::string>& names) {
  std::vector<TransferResult> results(names.size());
  // The files to fetch: targets[k] is names[fetch[k]].
  std::vector<FileTarget> targets;
  std::vector<std::size_t> fetch;
  std::vector<const update::ManifestEntry*> listed(names.size(), nullptr);
  update::DescriptorCache cache(DescriptorCacheDir());
  std::size_t finished = 0;
  const bool mustBeListed = MustBeListed(kUpdateIndexName);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    std::int64_t cap = DownloadCap(name);
    if (mustBeListed) {
      listed[i] = Listed(name);
      // Not listed: not fetched, as if the source had no such file.
      if (!listed[i]) {
        unfetched_[name] = TUnjudged::RefusedByManifest;
        continue;
      }
      if (IsCachedKind(name) && cache.Take(*listed[i], WorkFile(name))) {
        results[i].code = kTransferComplete;
        listed[i] = nullptr;  // checked as it left the cache
        ++finished;
        continue;
      }
      cap = static_cast<std::int64_t>(std::min<std::uint64_t>(listed[i]->size, cap));
    }
    targets.push_back({FileAddress(SourceUrl, name), WorkFile(name), cap});
    fetch.push_back(i);
  }
  front_.FilesProgress(finished, names.size());
  const auto progress = [&](std::size_t, const TransferResult&) {
    front_.FilesProgress(++finished, names.size());
  };
  std::vector<TransferResult> fetched = Transfer().GetFiles(
      targets, [this] { return Pump(); }, progress);
  AskAgainOnce(targets, fetched, finished, progress);
  bool kept = false;
  for (std::size_t k = 0; k < fetch.size(); ++k) {
    const std::size_t i = fetch[k];
    results[i] = std::move(fetched[k]);
    if (const TUnjudged why = Unfetched(results[i]); why != TUnjudged::None) unfetched_[names[i]] = why;
    if (!listed[i]) continue;
    const std::string& name = names[i];
    if (results[i].code == kTransferComplete && Matches(name, *listed[i])) {
      if (IsCachedKind(name)) {
        cache.Keep(*listed[i], WorkFile(name));
        kept = true;
      }
    } else if (results[i].code == kTransferComplete || RanPast(results[i], targets[k].maxBytes)) {
      results[i].code = kTransferFailed;
      mismatched_.insert(name);
      unfetched_[name] = TUnjudged::RefusedByManifest;
    } else {
      // The list reads whatever file is there: a part of one is no file the
      // manifest vouches for.
      std::error_code ignored;
      std::filesystem::remove(targets[k].local, ignored);
      std::filesystem::remove(ValidatorPath(targets[k].local), ignored);
    }
  }
  if (kept) cache.Trim();
  front_.Progress(0, 0);
  // A source that is gone fails every file alike: one box says it. A
  // connection lost on the way is each file's own reason.
  if (std::any_of(results.begin(), results.end(),
                  [](const auto& r) { return r.fault == TransferFault::NoAnswer; }))
    front_.ShowError(texts::kNoConnection);
  for (const TransferResult& r : results)
    if (r.localFileError) std::rethrow_exception(r.localFileError);
  return results;
}

void UpdateRun::AskAgainOnce(const std::vector<FileTarget>& targets, std::vector<TransferResult>& results,
                             std::size_t& finished, const TransferSession::TFileDone& done) {
  std::vector<FileTarget> again;
  std::vector<std::size_t> where;
  for (std::size_t k = 0; k < results.size(); ++k) {
    if (!WorthAskingAgain(results[k])) continue;
    again.push_back(targets[k]);
    where.push_back(k);
  }
  if (again.empty() || front_.StopAsked()) return;
  finished -= std::min(finished, again.size());
  // A session of its own: new connections, and the run's own session may be
  // in use further up when events pumped brought this batch about. One
  // connection per file: whatever fails now fails alone.
  TransferOptions options = SessionOptions();
  options.multiplex = false;
  TransferSession fresh(options);
  std::vector<TransferResult> second = fresh.GetFiles(
      again, [this] { return Pump(); }, done);
  for (std::size_t j = 0; j < where.size(); ++j) results[where[j]] = std::move(second[j]);
}

// --- Working files --------------------------------------------------------------

void UpdateRun::DeleteLocalFiles() {
  DeleteWorkFiles(WorkDir(), [this] { front_.PumpEvents(); });
}

void UpdateRun::RemoveInstallLeftovers() {
  // What another run is installing there now is no leftover.
  TRunLock folderLock;
  if (folderLock.TakeProgramDir(ProgramDir) != TRunLock::TResult::Taken) return;
  morvane::RemoveInstallLeftovers(ProgramDir);
}

std::string UnjudgedText(TUnjudged reason) {
  switch (reason) {
    case TUnjudged::None:
      return {};
    case TUnjudged::NotFound:
      return texts::kUnjudgedNotFound;
    case TUnjudged::ConnectionLost:
      return texts::kUnjudgedConnectionLost;
    case TUnjudged::SizeWrong:
      return texts::kUnjudgedSizeWrong;
    case TUnjudged::TooSlow:
      return texts::kUnjudgedTooSlow;
    case TUnjudged::RefusedByManifest:
      return texts::kUnjudgedRefused;
    case TUnjudged::Unreadable:
      return texts::kUnjudgedUnreadable;
  }
  return texts::kUnjudgedUnreadable;
}

RowTextParts SplitRowText(const std::string& rowText) {
  constexpr std::string_view kVersion = "Wer.:";
  constexpr std::string_view kDate = "; Data: ";
  RowTextParts parts;
  std::string_view text = rowText;
  if (!text.starts_with(kVersion)) return parts;
  text.remove_prefix(kVersion.size());
  const std::size_t at = text.rfind(kDate);
  if (at == std::string_view::npos) return parts;
  parts.version = std::string(text.substr(0, at));
  parts.date = std::string(text.substr(at + kDate.size()));
  if (parts.version == kPlaceholder) parts.version.clear();
  if (parts.date == kPlaceholder) parts.date.clear();
  return parts;
}

}  // namespace morvane
