// Fuzz target: any bytes as the journal of an undo backup, in each place
// where a killed installation or undo leaves one, beside kept files of
// every kind (a copy, a link to the installed file, a link to a file
// elsewhere, a FIFO, a symbolic link), and the backup folder itself
// perhaps a link out of the state folder. Describing it, undoing it and
// clearing it at the next installation must never change anything outside
// the program folder and the state folder, never wait, and never leave a
// temporary file; a journal that Describe refuses is refused by Undo too,
// before any file is touched.
//
// Input: one byte of layout (below), then the journal; "$D" in it stands
// for the program folder's path, which a journal must name to be found.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AtomicFile.h"
#include "FuzzFolders.h"
#include "InstallNames.h"
#include "UndoBackup.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

enum : std::uint8_t {
  kPlace = 3,           // 0 the backup folder, 1 ".previous" with ".next" (a switch
                        // stopped midway), 2 ".next" alone, 3 the folder and a
                        // stale ".previous"
  kCopy = 1 << 2,       // k0: a copy of a.dll's old bytes
  kInPlace = 1 << 3,    // k1: a link to the installed b.dll
  kElsewhere = 1 << 4,  // k2: a link to a file outside
  kFifo = 1 << 5,       // k3: a FIFO
  kLinkedOut = 1 << 6,  // the journal's folder: a symbolic link to one outside
  kSymlink = 1 << 7,    // k4: a symbolic link to a file outside
};

struct Sandbox {
  fs::path root = fuzz::ScratchRoot("undojournal");
  fs::path program = root / "program";
  fs::path state = root / "state";
  fs::path outside = root / "outside";
  std::string folder;  // the backup folder's name for `program`

  Sandbox() {
    fs::create_directories(program);
    // The backup's name is the backup's own business: one made for real
    // tells it.
    fuzz::WriteBytes(program / ".probe", "", 0);
    {
      TUndoBackup backup = TUndoBackup::Begin(program, state.string());
      backup.KeepBeforeDating(".probe", 0);
      backup.Replacing();
    }
    for (const auto& e : fs::directory_iterator(state)) folder = e.path().filename().string();
    if (folder.empty()) std::abort();
  }

  void Put(const fs::path& file, const char* bytes, unsigned mode, std::int64_t seconds) {
    fuzz::WriteBytes(file, bytes, std::strlen(bytes));
    ::chmod(file.c_str(), mode);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  }

  // The program folder as an installation left it, and its backup laid out
  // as `layout` says with `journal`.
  void Reset(std::uint8_t layout, const std::string& journal) {
    for (const fs::path& p : {program, state, outside}) {
      fs::remove_all(p);
      fs::create_directories(p);
    }
    Put(program / "a.dll", "new a", 0644, 1700000000);
    Put(program / "b.dll", "new b", 0644, 1700000000);
    Put(program / "c.dll", "added c", 0644, 1700000000);
    Put(outside / "victim.dll", "victim", 0600, 1234567890);
    fuzz::WriteBytes(outside / "journal", journal.data(), journal.size());

    const fs::path base = state / folder;
    const int place = layout & kPlace;
    const fs::path where = place == 1   ? fs::path(base.string() + ".previous")
                           : place == 2 ? fs::path(base.string() + ".next")
                                        : base;
    if (place == 1) fs::create_directories(base.string() + ".next");
    if (place == 3) {
      fs::create_directories(base.string() + ".previous");
      fuzz::WriteBytes(base.string() + ".previous/journal", journal.data(), journal.size());
    }
    if (layout & kLinkedOut) {
      fs::create_directory_symlink(outside, where);
      return;
    }
    fs::create_directories(where);
    fuzz::WriteBytes(where / "journal", journal.data(), journal.size());
    if (layout & kCopy) Put(where / "k0", "old a", 0644, 1500000000);
    if (layout & kInPlace) fs::create_hard_link(program / "b.dll", where / "k1");
    if (layout & kElsewhere) fs::create_hard_link(outside / "victim.dll", where / "k2");
    if (layout & kFifo) ::mkfifo((where / "k3").c_str(), 0600);
    if (layout & kSymlink) fs::create_symlink(outside / "victim.dll", where / "k4");
  }
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool HasTemporaryFile(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (IsInstallerTempName(e.path().filename().string())) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static Sandbox box;
  std::string journal(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (std::size_t at = 0; (at = journal.find("$D", at)) != std::string::npos;) {
    journal.replace(at, 2, box.program.string());
    at += box.program.string().size();
  }
  box.Reset(data[0], journal);
  const fuzz::TreeState outside = fuzz::RecordTree(box.outside);
  const fuzz::TreeState program = fuzz::RecordTree(box.program);
  const std::string state = box.state.string();

  const bool has = TUndoBackup::HasBackup(box.program, state);
  TUndoInfo info;
  bool described = false, refused = false;
  try {
    described = TUndoBackup::Describe(box.program, info, state);
  } catch (const EUndoError&) {
    refused = true;
  }
  if ((described || refused) != has) Fail("HasBackup and Describe disagree");
  // With MORVANE_FUZZ_REPORT set, what undo made of the input, one line an
  // input: how far a corpus reaches.
  const bool report = std::getenv("MORVANE_FUZZ_REPORT") != nullptr;
  try {
    const TUndoOutcome outcome = TUndoBackup::Undo(box.program, state);
    if (refused) Fail("undone what Describe refused");
    if (outcome.found != described) Fail("Undo and Describe disagree");
    if (report)
      std::fprintf(stderr, "undo: found %d restored %d removed %d redated %d changed %zu\n", outcome.found,
                   outcome.restored, outcome.removed, outcome.redated, outcome.changed.size());
  } catch (const EUndoError& e) {
    if (report) std::fprintf(stderr, "undo: refused: %s\n", e.what());
    if (refused && !fuzz::SameTree(program, fuzz::RecordTree(box.program)))
      Fail("a refused backup touched the program folder");
  }
  if (HasTemporaryFile(box.program)) Fail("temporary file left by undo");
  if (!fuzz::SameTree(outside, fuzz::RecordTree(box.outside))) Fail("outside changed by undo");

  // The next installation clears what is left beside the backup.
  try {
    TUndoBackup backup = TUndoBackup::Begin(box.program, state);
    TTargetFolder folder(box.program);
    TStagedFile file = folder.Stage("a.dll", 3);
    file.Write(reinterpret_cast<const std::uint8_t*>("new"), 3);
    file.Close();
    backup.KeepBeforeReplace("a.dll", file.Imprint());
    backup.Replacing();
    file.Commit("a.dll");
    backup.Commit();
    if (!TUndoBackup::Undo(box.program, state).found) Fail("the new backup is not found");
  } catch (const EUndoError&) {
    // A state folder it cannot clear is named; nothing was replaced then.
  } catch (const EInstallError&) {
    // The journal gave a.dll back without write permission.
  }
  if (!fuzz::SameTree(outside, fuzz::RecordTree(box.outside))) Fail("outside changed by an installation");
  return 0;
}
