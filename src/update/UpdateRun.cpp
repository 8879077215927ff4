#include "UpdateRun.h"
#include "NativePath.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "CatalogueErrors.h"
#include "CatalogueNames.h"
#include "Cp1250.h"
#include "Errors.h"
#include "LocalFiles.h"
#include "LocalPaths.h"
#include "ProgramDir.h"
#include "UpdateIndex.h"
#include "UpdateTexts.h"

namespace morvane {

namespace {

// A local file as an address a browser opens; each part escaped as the
// transfer escapes a name.
std::string FileUrl(const std::filesystem::path& path) {
  std::string url = "file://";
  for (const auto& part : std::filesystem::absolute(path).relative_path())
    url = FileAddress(url + "/", part.string());
  return url;
}

}  // namespace

UpdateRun::UpdateRun(UpdateFront& front)
    : front_(front),
      gate_(WorkDir(),
            TSourceGate::THooks{
                [this](std::int64_t position, std::int64_t maximum) { front_.Progress(position, maximum); },
                [this](std::size_t done, std::size_t total) { front_.FilesProgress(done, total); },
                [this] { return Pump(); },
                [this] { return front_.StopAsked(); },
            }) {}

UpdateRun::~UpdateRun() = default;

// --- Settling the source and the directory -----------------------------------

void UpdateRun::Settle(const TRunSettings& settings) {
  state_.connected = false;
  state_.infoPageDue = false;
  UseInfoPage(settings.infoPageName, settings.infoPageAllowed);
  paramProgramDir_ = settings.paramProgramDir;
  UseSource(DefaultSourceUrl());
  state_.programDir.clear();
  LoadProgramDirSetting(SettingsFilePath(), state_.programDir);
  if (state_.programDir.empty()) state_.programDir = DefaultProgramDir();
  SettleProgramDir(paramProgramDir_, state_.programDir);
}

void UpdateRun::UseSource(const std::string& sourceUrl) {
  state_.sourceUrl = sourceUrl;
  gate_.SetSourceUrl(sourceUrl);
}

void UpdateRun::UseProgramDir(const std::string& programDir) {
  state_.programDir = programDir;
}

void UpdateRun::UseInfoPage(const std::string& name, bool allowed) {
  state_.infoPageName = name;
  state_.infoPageAllowed = allowed;
}

void UpdateRun::UseEntries(std::vector<std::string> entries,
                           const std::vector<std::optional<TDateTime>>& serverDates) {
  MakeRows(std::move(entries));
  for (std::size_t i = 0; i < serverDates.size() && i < state_.rows.size(); ++i)
    state_.rows[i].serverDate = serverDates[i];
}

bool UpdateRun::ChangeDirectory(const std::string& chosen) {
  state_.programDir = chosen;
  SettleProgramDir(paramProgramDir_, state_.programDir);
  // What the user chose is stored, also when a command-line directory or a
  // default location won.
  if (!state_.programDir.empty()) StoreProgramDirSetting(SettingsFilePath(), chosen);
  return !state_.programDir.empty();
}

// --- Start pass ---------------------------------------------------------------

TStartOutcome UpdateRun::StartPass() {
  RemoveInstallLeftovers();
  front_.RunBehindWait([this] { CheckConnection(); }, texts::kCheckingConnection);
  if (!state_.connected) return TStartOutcome::NoConnection;
  // A stop asked for meanwhile ends the pass here, without further boxes.
  if (front_.StopAsked()) return TStartOutcome::Stopped;
  DeleteWorkFiles();
  MakeRows({});
  if (front_.TaronIsRunning()) {
    front_.ShowError(texts::kCloseTaronAtStart);
    return TStartOutcome::TaronRunning;
  }
  // Behind the wait message like every wait of the pass: a slow source must
  // not keep the program running with nothing on screen.
  TIndexRead index;
  bool trusted = false;
  front_.RunBehindWait(
      [&] {
        trusted = CheckSource();
        if (trusted) index = FetchIndex();
      },
      texts::kFetchingList);
  if (front_.StopAsked()) return TStartOutcome::Stopped;
  // A refused source's page is no more trusted than its list: never fetched.
  if (!trusted) {
    state_.infoPageDue = false;
    return TStartOutcome::Refused;
  }
  if (index.result < 0 && index.refused) {
    state_.infoPageDue = false;
    Refuse(update::TrustFaultText(*index.refused));
    return TStartOutcome::Refused;
  }
  if (index.result < 0) {
    front_.ShowError(texts::kNoIndex);
    return TStartOutcome::NoIndex;
  }
  front_.RunBehindWait([this] { Refresh(); }, texts::kFetchingList);
  return front_.StopAsked() ? TStartOutcome::Stopped : TStartOutcome::Listed;
}

void UpdateRun::CheckConnection() {
  state_.phase = TRunPhase::Probing;
  const TransferResult result = gate_.Probe();
  state_.phase = TRunPhase::Idle;
  state_.connected = !result.noAnswer;
  if (!state_.connected) front_.ShowError(texts::kNoConnection);
}

bool UpdateRun::CheckSource() {
  state_.refusal.reset();
  const TSourceCheck check = gate_.CheckSource(SettingsFilePath());
  state_.trust = !check.trusted   ? TSourceTrust::Refused
                 : gate_.Signed() ? TSourceTrust::Verified
                                  : TSourceTrust::Unsigned;
  if (check.noAnswer) {
    front_.ShowError(texts::kNoConnection);
    state_.refusal = texts::kNoConnection;
  } else if (!check.refusal.empty()) {
    Refuse(check.refusal);
  }
  if (!check.warning.empty()) front_.ShowError(check.warning);
  return check.trusted;
}

void UpdateRun::Refuse(const std::string& text) {
  state_.refusal = text;
  front_.ShowError(text);
}

UpdateRun::TIndexRead UpdateRun::FetchIndex() {
  TIndexRead read = ReadIndexFile();
  state_.infoPageDue = state_.infoPageDue || state_.infoPageAllowed;
  return read;
}

UpdateRun::TIndexRead UpdateRun::ReadIndexFile() {
  TIndexRead read;
  const TFetchedFile file = FetchFile(kUpdateIndexName);
  read.refused = file.refused;
  if (!file.Usable()) {
    // There, but not to be opened: the local fault of a file that came.
    if (!file.localError.empty()) throw EFOpenError(file.localError);
    return read;
  }
  const std::optional<std::string> text = file.ReadAll();
  if (!text) throw EFOpenError("Cannot read file \"" + PathToUtf8(WorkFile(kUpdateIndexName)) + "\"");
  std::vector<std::string> entries;
  try {
    entries = ParseUpdateIndex(*text, kMaxIndexEntries);
  } catch (const EIndexTooLong&) {
    return read;  // shown like an index that did not come
  }
  const bool listsPage = ListsInfoPage(entries, Utf8ToCp1250(state_.infoPageName));
  MakeRows(std::move(entries));
  if (listsPage) state_.infoPageDue = true;
  read.result = 0;
  return read;
}

int UpdateRun::ReadIndex() {
  return FetchIndex().result;
}

void UpdateRun::MakeRows(std::vector<std::string> entries) {
  state_.rows.clear();
  state_.rows.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    TRowState& row = state_.rows[i];
    row.installable = IsSafeEntry(entries[i]);
    row.caption = entries[i];
    row.entry = std::move(entries[i]);
  }
  front_.RowsReplaced();
}

// --- The user's choices -----------------------------------------------------------

void UpdateRun::Tick(std::size_t index, bool ticked) {
  if (index < state_.rows.size()) state_.rows[index].ticked = ticked;
}

void UpdateRun::SelectAll(bool ticked) {
  // A row whose entry can never be installed is not ticked.
  for (TRowState& row : state_.rows) row.ticked = ticked && row.installable;
  front_.TicksChanged(0, state_.rows.size());
}

std::string UpdateRun::TakeInfoPage() {
  if (!std::exchange(state_.infoPageDue, false)) return {};
  if (!gate_.Signed()) return DefaultSourceUrl() + state_.infoPageName;
  const std::string name = Utf8ToCp1250(state_.infoPageName);
  // A page the source does not sign is a page it does not have.
  if (!IsBareName(name) || !gate_.Lists(name)) return {};
  const TFetchedFile page = FetchFile(name);
  if (!page.Usable()) {
    if (page.refused) Refuse(update::TrustFaultText(*page.refused));
    return {};
  }
  return FileUrl(WorkFile(name));
}

// --- Transfer -------------------------------------------------------------------

bool UpdateRun::Pump() {
  front_.PumpEvents();
  return !front_.StopAsked();
}

TFetchedFile UpdateRun::FetchFile(const std::string& name) {
  TFetchedFile file = gate_.Fetch(name);
  if (file.noAnswer) front_.ShowError(texts::kNoConnection);
  return file;
}

std::vector<TFetchOutcome> UpdateRun::FetchFiles(const std::vector<std::string>& names) {
  std::vector<TFetchOutcome> outcomes(names.size());
  FetchMany(names, [&](std::size_t i, TFetchedFile file) { outcomes[i] = std::move(file); });
  return outcomes;
}

void UpdateRun::FetchMany(const std::vector<std::string>& names,
                          const std::function<void(std::size_t, TFetchedFile)>& use) {
  bool noAnswer = false;
  try {
    gate_.FetchMany(names, [&](std::size_t i, TFetchedFile file) {
      noAnswer = noAnswer || file.fault == TransferFault::NoAnswer;
      use(i, std::move(file));
    });
  } catch (...) {
    if (noAnswer) front_.ShowError(texts::kNoConnection);
    throw;
  }
  // A source that is gone fails every file alike: one box says it. A
  // connection lost on the way is each file's own reason.
  if (noAnswer) front_.ShowError(texts::kNoConnection);
}

// --- Working files --------------------------------------------------------------

void UpdateRun::DeleteWorkFiles() {
  morvane::DeleteWorkFiles(WorkDir(), [this] { front_.PumpEvents(); });
}

std::filesystem::path UpdateRun::WorkFile(const std::string& name) const {
  return gate_.WorkFile(name);
}

UpdateListPlace UpdateRun::ListPlace() const {
  // Entries are Windows-1250, the page name came from the command line.
  return {WorkDir(), state_.programDir, Utf8ToCp1250(state_.infoPageName), SystemSeparators()};
}

// --- Row texts --------------------------------------------------------------------

std::string ServerText(const TRowState& row) {
  if (!row.listed) return {};
  return row.server && row.serverDate ? RowText(row.server->versionText, row.server->dateText)
                                      : PlaceholderRowText();
}

std::string LocalText(const TRowState& row) {
  if (!row.listed) return {};
  return row.local.present ? RowText(row.local.versionText, row.local.dateText) : PlaceholderRowText();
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

}  // namespace morvane
