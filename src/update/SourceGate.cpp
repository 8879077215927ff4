#include "SourceGate.h"
#include "NativePath.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <system_error>

#include "CatalogueNames.h"
#include "Cp1250.h"
#include "DescriptorCache.h"
#include "Errors.h"
#include "FileImprint.h"
#include "LocalPaths.h"
#include "SettingsStore.h"
#include "SignedSource.h"
#include "SourceKey.h"
#include "SystemCalls.h"
#include "UpdateIndex.h"
#include "UpdateTexts.h"

namespace morvane {

namespace {

constexpr int kDescriptorsInFlight = 64;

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
  return PathToUtf8(LocalPath(cp1250Name));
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

// Descriptors are worth keeping between runs: a list pass fetches them all.
bool IsCachedKind(std::string_view name) {
  return name != kUpdateIndexName && name.ends_with("info");
}

void RemoveDownload(const std::filesystem::path& local) {
  std::error_code ignored;
  std::filesystem::remove(local, ignored);
  std::filesystem::remove(ValidatorPath(local), ignored);
}

}  // namespace

TSourceGate::TSourceGate(std::filesystem::path workDir, THooks hooks)
    : workDir_(std::move(workDir)), hooks_(std::move(hooks)) {}

TSourceGate::~TSourceGate() = default;

TransferSession& TSourceGate::Transfer() {
  if (!transfer_) transfer_ = std::make_unique<TransferSession>(SessionOptions());
  return *transfer_;
}

std::filesystem::path TSourceGate::WorkFile(const std::string& name) const {
  // A name from the index must not lead out of the working folder.
  if (!IsBareName(name))
    throw EInOutError("Cannot open file \"" + Cp1250ToUtf8(name) + "\". Invalid file name");
  return workDir_ / LocalPath(name);
}

TransferResult TSourceGate::Probe() {
  return Transfer().Probe(sourceUrl_, hooks_.pump);
}

// --- The manifest ---------------------------------------------------------------

TSourceCheck TSourceGate::CheckSource(const std::string& settingsFile) {
  manifest_.reset();
  TSourceCheck check;
  const std::string keyText = update::TrustedKeyText();
  if (keyText.empty()) {
    check.trusted = true;
    return check;
  }
  update::MinisignPublicKey key;
  try {
    key = update::MinisignPublicKey::Parse(keyText);
  } catch (const update::ETrustError& e) {
    // Never fall back to files nobody vouches for.
    check.refusal = e.what();
    return check;
  }
  std::string manifestText, signatureText;
  if (!FetchSigned(update::kManifestName, static_cast<std::int64_t>(update::kMaxManifestBytes),
                   update::TrustFault::ManifestDamaged, manifestText, check) ||
      !FetchSigned(update::kSignatureName, kSignatureCap, update::TrustFault::SignatureDamaged, signatureText,
                   check))
    return check;
  // The floor belongs to the key, not to the address: one source has many
  // spellings.
  std::optional<std::uint64_t> last;
  try {
    last = update::ReadAcceptedSerial(settingsFile, key.keyId, sourceUrl_);
  } catch (const ERegistryException&) {
    // An unknown floor would let through the very rollback it is kept for.
    check.refusal = texts::kAcceptedSerialUnreadable + settingsFile;
    return check;
  }
  try {
    manifest_ = update::VerifyManifest(key, manifestText, signatureText, last);
  } catch (const update::ETrustError& e) {
    check.refusal = e.what();
    return check;
  }
  if (!last || manifest_->serial > *last) {
    try {
      update::WriteAcceptedSerial(settingsFile, key.keyId, manifest_->serial);
    } catch (const ERegistryException&) {
      // This run's files are verified; only later runs lose the check, and
      // the user is told.
      check.warning = texts::kAcceptedSerialUnwritable + settingsFile;
    }
  }
  check.trusted = true;
  return check;
}

bool TSourceGate::FetchSigned(const char* name, std::int64_t cap, update::TrustFault damaged,
                              std::string& text, TSourceCheck& check) {
  const std::filesystem::path local = WorkFile(name);
  std::error_code ignored;
  std::filesystem::remove(local, ignored);
  TFetchedFile fetched = Fetch(name);
  if (fetched.Usable()) {
    if (std::optional<std::string> read = fetched.ReadAll(); read && std::ssize(*read) <= cap)
      text = std::move(*read);
    else
      fetched.code = kTransferFailed;
  }
  // Read once, kept in memory: nothing but this text is ever trusted.
  std::filesystem::remove(local, ignored);
  if (fetched.code == kTransferComplete) return true;
  // Stopped by the user, who is told nothing after it.
  if (hooks_.stopAsked && hooks_.stopAsked()) return false;
  if (fetched.noAnswer) {
    check.noAnswer = true;
    return false;
  }
  check.refusal = fetched.code == kTransferFailed ? update::TrustFaultText(damaged)
                                                  : std::string(texts::kSourceNotSigned);
  return false;
}

bool TSourceGate::Signed() const {
  return manifest_ || !update::TrustedKeyText().empty();
}

const update::ManifestEntry* TSourceGate::Listed(const std::string& name) const {
  return manifest_ ? manifest_->Find(ManifestName(name)) : nullptr;
}

bool TSourceGate::Lists(const std::string& name) const {
  return Listed(name) != nullptr;
}

bool TSourceGate::MustBeListed(const std::string& name) const {
  // With a key, nothing but the signed files comes before the manifest holds.
  if (manifest_) return true;
  return name != update::kManifestName && name != update::kSignatureName && !update::TrustedKeyText().empty();
}

std::int64_t TSourceGate::CapFor(const std::string& name, const update::ManifestEntry* listed) const {
  // A body that runs past its signed size is cut off there.
  const std::int64_t cap = DownloadCap(name);
  return listed ? static_cast<std::int64_t>(std::min<std::uint64_t>(listed->size, cap)) : cap;
}

// --- Files ----------------------------------------------------------------------

TFetchedFile TSourceGate::Hand(const std::string& name, const TransferResult& result,
                               const update::ManifestEntry* listed, std::int64_t cap) {
  TFetchedFile out;
  out.cap = cap;
  out.code = result.code;
  out.fault = result.fault;
  out.noAnswer = result.noAnswer;
  const std::filesystem::path local = WorkFile(name);
  if (listed && RanPast(result, cap)) {
    out.code = kTransferFailed;
    out.refused = update::TrustFault::FileMismatch;
    return out;
  }
  if (result.code != kTransferComplete) return out;
  // Never a link out of the folder, never a FIFO that is waited on.
  TUniqueFd fd(sys::open(PathToUtf8(local).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  sys::FileStat st{};
  if (!fd.Valid() || sys::QuickFstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = fd.Valid() ? EINVAL : errno;
    out.code = kTransferFailed;
    out.localError = "Cannot open file \"" + PathToUtf8(local) + "\". " + std::strerror(error);
    return out;
  }
  if (listed) {
    bool matches = false;
    try {
      const TFileImprint imprint = ImprintOf(fd.Get());
      matches = imprint.size == listed->size && imprint.sha256 == listed->sha256;
    } catch (const std::system_error&) {
      // Unreadable: not the listed bytes.
    }
    if (!matches) {
      std::error_code ignored;
      std::filesystem::remove(local, ignored);
      out.code = kTransferFailed;
      out.refused = update::TrustFault::FileMismatch;
      return out;
    }
  }
  out.file = std::move(fd);
  return out;
}

TFetchedFile TSourceGate::Fetch(const std::string& name) {
  const update::ManifestEntry* listed = Listed(name);
  if (!listed && MustBeListed(name)) {
    TFetchedFile refused;
    refused.refused = update::TrustFault::NotInManifest;
    return refused;
  }
  if (hooks_.progress) hooks_.progress(0, 0);
  const std::filesystem::path local = WorkFile(name);
  const std::int64_t cap = CapFor(name, listed);
  const TransferResult result =
      Transfer().GetFile(FileAddress(sourceUrl_, name), local, hooks_.progress, hooks_.pump, cap);
  return Hand(name, result, listed, cap);
}

void TSourceGate::FetchMany(const std::vector<std::string>& names,
                            const std::function<void(std::size_t, TFetchedFile)>& use) {
  std::vector<TransferResult> results(names.size());
  std::vector<const update::ManifestEntry*> listed(names.size(), nullptr);
  std::vector<bool> refused(names.size(), false);
  std::vector<bool> cached(names.size(), false);
  // The files to fetch: targets[k] is names[fetch[k]].
  std::vector<FileTarget> targets;
  std::vector<std::size_t> fetch;
  update::DescriptorCache cache(DescriptorCacheDir());
  std::size_t finished = 0;
  const bool mustBeListed = MustBeListed(kUpdateIndexName);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (mustBeListed) {
      listed[i] = Listed(name);
      // Not listed: not fetched, as if the source had no such file.
      if (!listed[i]) {
        refused[i] = true;
        continue;
      }
      if (IsCachedKind(name) && cache.Take(*listed[i], WorkFile(name))) {
        results[i].code = kTransferComplete;
        cached[i] = true;
        ++finished;
        continue;
      }
    }
    targets.push_back({FileAddress(sourceUrl_, name), PathToUtf8(WorkFile(name)), CapFor(name, listed[i])});
    fetch.push_back(i);
  }
  if (hooks_.filesProgress) hooks_.filesProgress(finished, names.size());
  const auto progress = [&](std::size_t, const TransferResult&) {
    if (hooks_.filesProgress) hooks_.filesProgress(++finished, names.size());
  };
  std::vector<TransferResult> fetched = Transfer().GetFiles(targets, hooks_.pump, progress);
  AskAgainOnce(targets, fetched, finished, progress);
  std::exception_ptr localFileError;
  for (std::size_t k = 0; k < fetch.size(); ++k) {
    if (fetched[k].localFileError && !localFileError) localFileError = fetched[k].localFileError;
    results[fetch[k]] = std::move(fetched[k]);
  }
  if (hooks_.progress) hooks_.progress(0, 0);
  bool kept = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (refused[i]) {
      TFetchedFile file;
      file.refused = update::TrustFault::NotInManifest;
      use(i, std::move(file));
      continue;
    }
    const std::int64_t cap = CapFor(name, listed[i]);
    TFetchedFile file = Hand(name, results[i], listed[i], cap);
    if (listed[i]) {
      if (file.Usable() && IsCachedKind(name) && !cached[i]) {
        cache.Keep(*listed[i], WorkFile(name));
        kept = true;
      } else if (!file.Usable() && !file.refused) {
        // A part of a file is no file the manifest vouches for.
        RemoveDownload(WorkFile(name));
      }
    }
    use(i, std::move(file));
  }
  if (kept) cache.Trim();
  if (localFileError) std::rethrow_exception(localFileError);
}

void TSourceGate::AskAgainOnce(const std::vector<FileTarget>& targets, std::vector<TransferResult>& results,
                               std::size_t& finished, const TransferSession::TFileDone& done) {
  std::vector<FileTarget> again;
  std::vector<std::size_t> where;
  for (std::size_t k = 0; k < results.size(); ++k) {
    if (!WorthAskingAgain(results[k])) continue;
    again.push_back(targets[k]);
    where.push_back(k);
  }
  if (again.empty() || (hooks_.stopAsked && hooks_.stopAsked())) return;
  finished -= std::min(finished, again.size());
  // A session of its own: new connections, and the gate's own session may
  // be in use further up when events pumped brought this batch about. One
  // connection per file: whatever fails now fails alone.
  TransferOptions options = SessionOptions();
  options.multiplex = false;
  TransferSession fresh(options);
  std::vector<TransferResult> second = fresh.GetFiles(again, hooks_.pump, done);
  for (std::size_t j = 0; j < where.size(); ++j) results[where[j]] = std::move(second[j]);
}

std::optional<std::string> TFetchedFile::ReadAll() const {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = sys::pread(file.Get(), buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (static_cast<std::int64_t>(text.size()) + n > cap) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

}  // namespace morvane
