// Fuzz target: any bytes as a downloaded package, installed into a sandbox
// folder that holds files, with the undo backup on, as the updater installs;
// then the package's first file and a file it does not carry are dated, and
// the installation is undone. Whatever the package holds, nothing outside
// the installation folder and the backup's state folder may change (the
// working folder, the folders above it, the targets of links inside it),
// inside it nothing but whole files may appear, and undo gives back the
// folder exactly as it was.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <memory>
#include <set>
#include <string>

#include "Cp1250.h"
#include "FuzzFolders.h"
#include "InstallNames.h"
#include "Installer.h"
#include "NorvStreamCol.h"
#include "UndoBackup.h"
#include "WineNames.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// root/outside: what links in the installation folder point at, and a file
// that one of its files is hard-linked to; root/a/b/program: the
// installation folder, two levels down so that ".." names have somewhere to
// land; root/state: the undo backup's; root/work: where the package is. The
// current directory is watched too, for names taken as relative.
struct Sandbox {
  fs::path root = fuzz::ScratchRoot("install");
  fs::path outside = root / "outside";
  fs::path program = root / "a" / "b" / "program";
  fs::path state = root / "state";
  fs::path work = root / "work";
  fs::path package = work / "package.trn";

  Sandbox() {
    fs::create_directories(outside / "dir");
    fs::create_directories(work);
    fuzz::WriteBytes(outside / "victim.dll", "victim", 6);
    fuzz::WriteBytes(outside / "dir" / "inner.dll", "inner", 5);
  }

  // The installation as each run finds it: files (one of them with a second
  // link outside, one read-only), a link to a file and a link to a folder
  // outside, and a folder of its own; no backup yet.
  void Reset() {
    fs::remove_all(program);
    fs::remove_all(state);
    fs::remove(outside / "shared.dll");
    fs::create_directories(program / "sub");
    Put("existing.dll", "old", 0644, 1500000000);
    Put("a.dll", "old a", 0640, 1500000001);
    Put("TaRoN.exe", "MZ old", 0755, 1500000002);
    Put("readonly.dll", "ro", 0444, 1500000003);
    Put("shared.dll", "shared", 0644, 1500000004);
    fs::create_hard_link(program / "shared.dll", outside / "shared.dll");
    fuzz::WriteBytes(program / "sub" / "inner.dll", "sub", 3);
    fs::create_symlink("../../../outside/victim.dll", program / "link.dll");
    fs::create_symlink("../../../outside/dir", program / "dirlink");
  }

 private:
  void Put(const char* name, const char* bytes, unsigned mode, std::int64_t seconds) {
    const fs::path file = program / name;
    fuzz::WriteBytes(file, bytes, std::strlen(bytes));
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    ::chmod(file.c_str(), mode);
  }
};

// The decoded size is trusted by design, and an installation writes what
// it decodes: inputs that claim more than a fuzzing run should write are
// skipped. No key is set, as in the updater, so an encrypted package never
// gets as far as decoding.
bool DecodedSizeFits(const std::uint8_t* data, std::size_t size) {
  if (size < 6 || data[0] != 0x26 || data[1] == 0x2A) return true;
  std::int32_t decoded;
  std::memcpy(&decoded, data + 2, 4);
  return decoded <= (1 << 20);
}

[[noreturn]] void Fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "%s: %s\n", what, name.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!DecodedSizeFits(data, size)) return 0;
  static Sandbox box;
  box.Reset();
  fuzz::WriteBytes(box.package, data, size);
  const fuzz::TreeState before = fuzz::RecordTree(box.root, {box.program, box.state});
  const fuzz::TreeState installed = fuzz::RecordTree(box.program);
  const fuzz::TreeState sub = fuzz::RecordTree(box.program / "sub");
  const fuzz::TreeState here = fuzz::RecordTree(fs::current_path(), {box.root}, true);

  // What the package holds, read on its own: the files it may write.
  TNorvStreams package(std::locale::classic());
  bool loads = true;
  try {
    package.LoadPackageFile(box.package.string());
  } catch (const std::exception&) {
    loads = false;
  }
  std::set<std::string> outputs;
  for (int i = 0; i < package.Entries().Count(); ++i)
    outputs.insert(Cp1250ToUtf8(EntryOutputName(package.Entries()[i])));

  // The backup as the updater keeps it: begun at the first file.
  std::unique_ptr<TUndoBackup> backup;
  const auto begun = [&]() -> TUndoBackup& {
    if (!backup) backup = std::make_unique<TUndoBackup>(TUndoBackup::Begin(box.program, box.state.string()));
    return *backup;
  };
  const TBeforeReplace beforeReplace{
      [&](const std::string& name, const TFileImprint& becomes) { begun().KeepBeforeReplace(name, becomes); },
      [&] {
        if (backup) backup->Replacing();
      },
      [&](const std::string& name, std::int64_t seconds) { begun().KeepBeforeDating(name, seconds); }};

  TNorvStreams norv(std::locale::classic());
  const int result =
      TryInstallPackage(norv, box.package.string(), box.program.string() + "/", {}, nullptr, beforeReplace);
  if (norv.Entries().Count() != 0) Fail("reader not emptied", "");
  if (result == 0 && !loads) Fail("installed a package that does not load", "");

  if (!fuzz::SameTree(before, fuzz::RecordTree(box.root, {box.program, box.state})))
    Fail("outside the sandbox", "");
  if (!fuzz::SameTree(sub, fuzz::RecordTree(box.program / "sub"))) Fail("inside a subfolder", "");
  if (!fuzz::SameTree(here, fuzz::RecordTree(fs::current_path(), {box.root}, true)))
    Fail("in the current directory", fs::current_path().string());

  // Inside: the links stay links unless a file replaced them; nothing but
  // whole files, and no temporary file left behind.
  for (const auto& e : fs::directory_iterator(box.program)) {
    const std::string name = e.path().filename().string();
    if (name == "sub" || ((name == "link.dll" || name == "dirlink") && e.is_symlink())) continue;
    if (!e.is_regular_file() || e.is_symlink()) Fail("not a file", name);
    if (IsInstallerTempName(name) && outputs.count(name) == 0) Fail("temporary file left", name);
  }

  if (result == 0) {
    // Every entry landed as a file, under the spelling Wine finds it by,
    // holding the data of an entry that lands there too.
    const auto landing = [&](int i) {
      return ResolveWineName(box.program.string(), EntryOutputName(package.Entries()[i]));
    };
    for (int i = 0; i < package.Entries().Count(); ++i) {
      const std::string output = landing(i);
      const fs::path file = box.program / output;
      if (!fs::is_regular_file(fs::symlink_status(file))) Fail("entry not written", output);
      const std::string bytes = fuzz::ReadBytes(file);
      bool matches = false;
      for (int j = 0; j < package.Entries().Count() && !matches; ++j) {
        if (landing(j) != output) continue;
        const TMemoryStream& s = package.Entries().Stream(j);
        matches = bytes.size() == static_cast<std::size_t>(s.Size()) &&
                  (bytes.empty() || std::memcmp(bytes.data(), s.Memory(), bytes.size()) == 0);
      }
      if (!matches) Fail("wrong bytes", output);
    }
    // The row's file gets the server's date, and so may one the package does
    // not carry.
    const TDateTime date = EncodeDateTime({2005, 3, 1, 12, 0, 0, 0});
    if (package.Entries().Count() > 0)
      StampInstalledFile(box.program.string() + "/", EntryOutputName(package.Entries()[0]), date,
                         beforeReplace);
    StampInstalledFile(box.program.string() + "/", "existing.dll", date, beforeReplace);
  }
  if (backup) backup->Commit();
  backup.reset();

  // With MORVANE_FUZZ_REPORT set, what the backup holds, one line an input:
  // how far a corpus reaches.
  if (TUndoInfo info;
      std::getenv("MORVANE_FUZZ_REPORT") && TUndoBackup::Describe(box.program, info, box.state))
    std::fprintf(stderr, "backup: kept %d added %d dated %d\n", info.kept, info.added, info.dated);

  // Undone, the folder is exactly as it was, and nothing counts as changed.
  if (TUndoBackup::HasBackup(box.program, box.state.string())) {
    const TUndoOutcome undone = TUndoBackup::Undo(box.program, box.state.string());
    if (!undone.changed.empty()) Fail("changed since the installation", undone.changed.front());
    if (TUndoBackup::HasBackup(box.program, box.state.string())) Fail("backup left after undo", "");
  }
  if (!fuzz::SameTree(installed, fuzz::RecordTree(box.program))) Fail("not as before after undo", "");
  if (!fuzz::SameTree(before, fuzz::RecordTree(box.root, {box.program, box.state})))
    Fail("outside the sandbox after undo", "");
  return 0;
}
