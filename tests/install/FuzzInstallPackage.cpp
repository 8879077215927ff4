// Fuzz target: any bytes as a downloaded package, installed into a sandbox
// folder. Whatever the package holds, nothing outside the installation
// folder may change (the working folder, the folders above it, the targets
// of links inside it), and inside it nothing but whole files may appear.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <set>
#include <string>

#include "Cp1250.h"
#include "FuzzFolders.h"
#include "InstallNames.h"
#include "Installer.h"
#include "NorvStreamCol.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// root/outside: what links in the installation folder point at;
// root/a/b/program: the installation folder, two levels down so that ".."
// names have somewhere to land; root/work: where the package is. The
// current directory is watched too, for names taken as relative.
struct Sandbox {
  fs::path root = fuzz::ScratchRoot("install");
  fs::path outside = root / "outside";
  fs::path program = root / "a" / "b" / "program";
  fs::path work = root / "work";
  fs::path package = work / "package.trn";

  Sandbox() {
    fs::create_directories(outside / "dir");
    fs::create_directories(work);
    fuzz::WriteBytes(outside / "victim.dll", "victim", 6);
    fuzz::WriteBytes(outside / "dir" / "inner.dll", "inner", 5);
  }

  // The installation as each run finds it: a file, a link to a file and a
  // link to a folder outside, and a folder of its own.
  void Reset() {
    fs::remove_all(program);
    fs::create_directories(program / "sub");
    fuzz::WriteBytes(program / "existing.dll", "old", 3);
    fuzz::WriteBytes(program / "sub" / "inner.dll", "sub", 3);
    fs::create_symlink("../../../outside/victim.dll", program / "link.dll");
    fs::create_symlink("../../../outside/dir", program / "dirlink");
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
  const fuzz::TreeState before = fuzz::RecordTree(box.root, box.program);
  const fuzz::TreeState sub = fuzz::RecordTree(box.program / "sub");
  const fuzz::TreeState here = fuzz::RecordTree(fs::current_path(), box.root, true);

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

  TNorvStreams norv(std::locale::classic());
  const int result = UnpackPackage(norv, box.package.string(), box.program.string() + "/");
  if (norv.Entries().Count() != 0) Fail("reader not emptied", "");
  if (result == 0 && !loads) Fail("installed a package that does not load", "");

  if (!fuzz::SameTree(before, fuzz::RecordTree(box.root, box.program))) Fail("outside the sandbox", "");
  if (!fuzz::SameTree(sub, fuzz::RecordTree(box.program / "sub"))) Fail("inside a subfolder", "");
  if (!fuzz::SameTree(here, fuzz::RecordTree(fs::current_path(), box.root, true)))
    Fail("in the current directory", fs::current_path().string());

  // Inside: the links stay links unless a file replaced them; nothing but
  // whole files, and no temporary file left behind.
  for (const auto& e : fs::directory_iterator(box.program)) {
    const std::string name = e.path().filename().string();
    if (name == "sub" || ((name == "link.dll" || name == "dirlink") && e.is_symlink())) continue;
    if (!e.is_regular_file() || e.is_symlink()) Fail("not a file", name);
    if (name.rfind(".morvane-upd-", 0) == 0 && outputs.count(name) == 0) Fail("temporary file left", name);
  }
  if (result != 0) return 0;

  // Every entry landed as a file holding the data of an entry of that name.
  for (const std::string& output : outputs) {
    const fs::path file = box.program / output;
    if (!fs::is_regular_file(fs::symlink_status(file))) Fail("entry not written", output);
    const std::string bytes = fuzz::ReadBytes(file);
    bool matches = false;
    for (int i = 0; i < package.Entries().Count() && !matches; ++i) {
      if (Cp1250ToUtf8(EntryOutputName(package.Entries()[i])) != output) continue;
      const TMemoryStream& s = package.Entries().Stream(i);
      matches = bytes.size() == static_cast<std::size_t>(s.Size()) &&
                (bytes.empty() || std::memcmp(bytes.data(), s.Memory(), bytes.size()) == 0);
    }
    if (!matches) Fail("wrong bytes", output);
  }
  return 0;
}
