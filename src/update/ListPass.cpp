// The list pass: every descriptor through the gate at once, then each row
// judged against its installed file, in index order.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CatalogueNames.h"
#include "Cp1250.h"
#include "Errors.h"
#include "SystemCalls.h"
#include "UniqueFd.h"
#include "UpdateRun.h"
#include "UpdateTexts.h"
#include "WineNames.h"

namespace morvane {

namespace {

constexpr std::chrono::milliseconds kListPumpInterval{20};

TUnjudged Unfetched(const TFetchOutcome& outcome) {
  if (outcome.refused) return TUnjudged::RefusedByManifest;
  switch (outcome.fault) {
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

// The installed file of each row, TaRoN's folder read once for the pass:
// right after a change the folder is read again for every name missing in
// its exact spelling, which over thousands of rows is thousands of readings.
class InstalledFiles {
 public:
  explicit InstalledFiles(const UpdateListPlace& place) : place_(place) {
    if (!place.programDir.empty())
      dir_.Reset(sys::open(place.programDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_.Valid()) names_.emplace(dir_.Get());
  }

  TLocalSide Probe(const std::string& entry) {
    if (!names_ || !IsSafeEntry(entry)) return ProbeInstalled(place_, entry);
    const std::string onDisk = names_->Resolve(entry);
    // Nothing there is nothing to probe, and nothing to look for again.
    sys::FileStat st{};
    if (sys::QuickFstatat(dir_.Get(), onDisk.c_str(), &st, 0) != 0) return {};
    return ProbeInstalled(place_, Utf8ToCp1250(onDisk));
  }

 private:
  const UpdateListPlace& place_;
  TUniqueFd dir_;
  std::optional<TWineFolderNames> names_;
};

// The installed file of every row, probed in row order on a thread of its
// own while the descriptors come: under Wine each probe is several round
// trips to the server, which the list would otherwise wait for row by row
// after the last descriptor.
class InstalledProbes {
 public:
  InstalledProbes(const UpdateListPlace& place, const std::vector<std::string>& entries)
      : place_(place), entries_(entries), sides_(entries.size()), thread_([this] { Run(); }) {}
  ~InstalledProbes() {
    abandoned_ = true;
    thread_.join();
  }
  InstalledProbes(const InstalledProbes&) = delete;
  InstalledProbes& operator=(const InstalledProbes&) = delete;

  // The probe of row `i`, once made; what the probe raised, if it did.
  TLocalSide Take(std::size_t i) {
    std::unique_lock lock(mutex_);
    probed_.wait(lock, [&] { return done_ > i || failure_; });
    if (done_ <= i) std::rethrow_exception(failure_);
    return std::move(sides_[i]);
  }

 private:
  void Run() {
    try {
      InstalledFiles installed(place_);
      for (std::size_t i = 0; i < entries_.size() && !abandoned_; ++i) {
        TLocalSide side = installed.Probe(entries_[i]);
        {
          const std::lock_guard lock(mutex_);
          sides_[i] = std::move(side);
          done_ = i + 1;
        }
        probed_.notify_one();
      }
    } catch (...) {
      {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
      }
      probed_.notify_one();
    }
  }

  const UpdateListPlace& place_;
  const std::vector<std::string>& entries_;
  std::mutex mutex_;
  std::condition_variable probed_;
  std::vector<TLocalSide> sides_;
  std::size_t done_ = 0;  // rows probed
  std::exception_ptr failure_;
  std::atomic<bool> abandoned_{false};
  std::thread thread_;  // last: starts once the rest is made
};

}  // namespace

// What the descriptors of one pass came to, by descriptor name.
class UpdateRun::ListPass {
 public:
  std::map<std::string, TServerSide> read;
  std::map<std::string, TUnjudged> unfetched;
  std::set<std::string> mismatched;  // other bytes than the manifest lists

  void Take(const std::string& name, const TFetchedFile& file, const LocaleSeparators& seps) {
    if (file.refused == update::TrustFault::FileMismatch) mismatched.insert(name);
    if (const TUnjudged why = Unfetched(file); why != TUnjudged::None) unfetched[name] = why;
    if (!file.Usable()) return;
    const std::optional<std::string> bytes = file.ReadAll();
    if (!bytes) return;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    if (auto server = ReadServerSide({data, bytes->size()}, seps)) read[name] = std::move(*server);
  }

  std::optional<TServerSide> Server(const std::string& descriptor) const {
    const auto found = read.find(descriptor);
    if (found == read.end()) return std::nullopt;
    return found->second;
  }

  // Why the pass could not judge the entry's file (None: it could, or
  // there is nothing to judge).
  TUnjudged Unjudged(const UpdateListPlace& place, const std::string& entry) const {
    // The page and the names that are never fetched have nothing to judge.
    if (entry == place.infoPageName || !IsSafeEntry(entry)) return TUnjudged::None;
    const auto fault = unfetched.find(DescriptorName(entry));
    return fault != unfetched.end() ? fault->second : TUnjudged::Unreadable;
  }
};

void UpdateRun::Refresh() {
  state_.phase = TRunPhase::Listing;
  // The front hears of the end also when the pass raises.
  struct Raised {
    UpdateRun& run;
    bool armed = true;
    ~Raised() {
      run.state_.phase = TRunPhase::Idle;
      if (armed) run.front_.ListPassEnded(false);
    }
  } raised{*this};
  front_.ListPassStarting();
  RunListPass();
  raised.armed = false;
  state_.phase = TRunPhase::Idle;
  front_.ListPassEnded(true);
}

void UpdateRun::RunListPass() {
  state_.refusal.reset();
  const UpdateListPlace place = ListPlace();
  std::vector<std::string> entries;
  entries.reserve(state_.rows.size());
  for (TRowState& row : state_.rows) {
    row.unjudged = TUnjudged::None;
    entries.push_back(row.entry);
  }
  ListPass pass;
  const std::vector<std::string> names = DescriptorsToFetch(entries, place.infoPageName);
  InstalledProbes installed(place, entries);
  FetchMany(names, [&](std::size_t i, TFetchedFile file) { pass.Take(names[i], file, place.seps); });

  // Every few milliseconds, not after every row: a long list would spend
  // most of its time handling events.
  std::optional<std::chrono::steady_clock::time_point> pumped;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto now = std::chrono::steady_clock::now();
    if (!pumped || now - *pumped >= kListPumpInterval) {
      front_.PumpEvents();
      pumped = std::chrono::steady_clock::now();
    }
    // A stop leaves the rows after it as they were.
    if (front_.StopAsked()) break;
    // The rows are the job's alone; still, a pumped event may have ended the run.
    if (i >= state_.rows.size() || state_.rows[i].entry != entries[i]) break;
    const std::string& entry = entries[i];
    const std::string descriptor = IsSafeEntry(entry) ? DescriptorName(entry) : std::string();
    TRowState& row = state_.rows[i];
    row.server = descriptor.empty() ? std::nullopt : pass.Server(descriptor);
    row.local = installed.Take(i);
    const UpdateListRow judged = JudgeRow(place, entry, row.server, row.local);
    row.serverDate = judged.serverDate;
    row.listed = true;
    // Without a date nothing of the server side was read.
    if (!judged.serverDate) row.unjudged = pass.Unjudged(place, entry);
    // A descriptor that differs from the manifest is no reason to tick.
    if (judged.tick && !pass.mismatched.count(descriptor)) row.ticked = true;
    front_.RowChanged(i);
  }
  // One box for the pass, however many descriptors were left out.
  if (!pass.mismatched.empty()) Refuse(texts::kDescriptorsRefused);
  if (ListsInfoPage(entries, place.infoPageName)) state_.infoPageDue = true;
  state_.infoPageDue = state_.infoPageDue && state_.infoPageAllowed;
}

bool UpdateRun::ListedAsOutdated(const std::string& entry) const {
  for (const TRowState& row : state_.rows) {
    if (row.entry != entry) continue;
    if (!row.server) break;
    return morvane::IsOutdated(ListPlace(), *row.server, row.local);
  }
  throw EInOutError("File not found");
}

}  // namespace morvane
