#pragma once
// The one way the job gets a source file's bytes. A file is fetched within
// the size its kind may have (and, from a signed source, the size its
// manifest line gives), then checked, then handed over open: the bytes
// checked are the bytes used, whatever happens to the name afterwards.
// With a trusted key nothing but the manifest and its signature comes
// before the manifest holds, and every file must be as the manifest lists
// it; without a key files are used as they come.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SourceManifest.h"
#include "SourceTrust.h"
#include "TransferSession.h"
#include "UniqueFd.h"

namespace morvane {

// How fetching one file ended.
struct TFetchOutcome {
  int code = kTransferFailed;  // kTransferComplete only when the file is handed over
  TransferFault fault = TransferFault::None;
  bool noAnswer = false;  // the source gave no answer at all
  // The manifest refused it: NotInManifest (not fetched) or FileMismatch
  // (fetched, other bytes, deleted).
  std::optional<update::TrustFault> refused;
  std::string localError;  // UTF-8: the complete file could not be opened
};

// One file as the gate hands it over.
struct TFetchedFile : TFetchOutcome {
  TUniqueFd file;        // open for reading, at its start
  std::int64_t cap = 0;  // the most its kind may hold

  bool Usable() const { return file.Valid(); }
  // The whole file; none when it does not read or holds more than its cap.
  std::optional<std::string> ReadAll() const;
};

// What checking a source came to.
struct TSourceCheck {
  bool trusted = false;  // go on: verified, or no key to verify with
  bool noAnswer = false;
  std::string refusal;  // UTF-8, for the box; empty when trusted, stopped or unanswered
  std::string warning;  // UTF-8, for a box that refuses nothing
};

class TSourceGate {
 public:
  struct THooks {
    std::function<void(std::int64_t position, std::int64_t maximum)> progress;  // one download
    std::function<void(std::size_t done, std::size_t total)> filesProgress;     // a batch
    std::function<bool()> pump;       // handles the front's events; false: stop before the next file
    std::function<bool()> stopAsked;  // without handling events
  };

  TSourceGate(std::filesystem::path workDir, THooks hooks);
  ~TSourceGate();
  TSourceGate(const TSourceGate&) = delete;
  TSourceGate& operator=(const TSourceGate&) = delete;

  void SetSourceUrl(std::string url) { sourceUrl_ = std::move(url); }
  const std::string& SourceUrl() const { return sourceUrl_; }

  // Any HTTP answer from the source's address.
  TransferResult Probe();
  // With a trusted key: fetches the manifest and its signature and verifies
  // them (the serial against the last one accepted under the key, which is
  // then stored, and the expiry). Without one: trusted at once.
  TSourceCheck CheckSource(const std::string& settingsFile);
  // Whether files must be as a manifest lists them.
  bool Signed() const;
  // The manifest of a checked signed source lists the file.
  bool Lists(const std::string& name) const;

  // A bare Windows-1250 name of the source, into the working folder,
  // resuming a partial copy. Raises EInOutError for a name that is not bare.
  TFetchedFile Fetch(const std::string& name);
  // Many files at once over parallel connections; `use` gets each one once
  // the batch is over, in order. A verified source's descriptors come from
  // the descriptor cache when it has them. A local file that could not be
  // written is raised after every file was handed over.
  void FetchMany(const std::vector<std::string>& names,
                 const std::function<void(std::size_t index, TFetchedFile file)>& use);

  // Where a downloaded file lies. Raises EInOutError for a name that is not bare.
  std::filesystem::path WorkFile(const std::string& name) const;

 private:
  TransferSession& Transfer();
  const update::ManifestEntry* Listed(const std::string& name) const;
  bool MustBeListed(const std::string& name) const;
  std::int64_t CapFor(const std::string& name, const update::ManifestEntry* listed) const;
  // Opens a complete download and, when listed, checks it against its line.
  TFetchedFile Hand(const std::string& name, const TransferResult& result,
                    const update::ManifestEntry* listed, std::int64_t cap);
  bool FetchSigned(const char* name, std::int64_t cap, update::TrustFault damaged, std::string& text,
                   TSourceCheck& check);
  void AskAgainOnce(const std::vector<FileTarget>& targets, std::vector<TransferResult>& results,
                    std::size_t& finished, const TransferSession::TFileDone& done);

  std::filesystem::path workDir_;
  THooks hooks_;
  std::string sourceUrl_;
  std::unique_ptr<TransferSession> transfer_;       // keeps the connection between files
  std::optional<update::SourceManifest> manifest_;  // of a verified source
};

}  // namespace morvane
