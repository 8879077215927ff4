// morvane-pack: a tool for the people who publish and support updates.
//
//   morvane-pack list PACKAGE [--key KEY]
//   morvane-pack extract PACKAGE DIR [--key KEY]
//   morvane-pack test PACKAGE [--key KEY]
//   morvane-pack install PACKAGE DIR
//
// install writes the entries into DIR as the updater does: each file under
// the last component of its entry name, replaced whole or not at all, and
// flushed to the disk. Packages are installed without a key, as the updater
// has none.
//
// Exit status: 0 on success, 1 with the error text on standard error, 2 for
// a wrong command line.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Cp1250.h"
#include "Extract.h"
#include "Installer.h"
#include "NorvStreamCol.h"
#include "ToolText.h"

namespace {

using morvane::TNorvStreams;

// On standard output for --help, else on standard error as a wrong command line.
int Usage(std::FILE* out = stderr) {
  std::fputs(
      "usage: morvane-pack list PACKAGE [--key KEY]\n"
      "       morvane-pack extract PACKAGE DIR [--key KEY]\n"
      "       morvane-pack test PACKAGE [--key KEY]\n"
      "       morvane-pack install PACKAGE DIR\n",
      out);
  return out == stdout ? 0 : 2;
}

void PrintMarks(const TNorvStreams& norv) {
  std::printf("compressed: %s\nencrypted: %s\nentries: %d\n", norv.Compressed ? "yes" : "no",
              norv.Encrypted ? "yes" : "no", norv.Entries().Count());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string key;
  bool haveKey = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") return Usage(stdout);
    if (a == "--key") {
      if (i + 1 >= argc) return Usage();
      key = argv[++i];
      haveKey = true;
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  const std::size_t wanted = command == "extract" || command == "install" ? 3 : 2;
  if ((command != "list" && command != "extract" && command != "test" && command != "install") ||
      args.size() != wanted || (command == "install" && haveKey))
    return Usage();

  try {
    TNorvStreams norv;
    if (haveKey) {
      // Package keys are 8-bit Windows-1250 text; the command line is UTF-8.
      norv.Key = morvane::Utf8ToCp1250(key);
      if (morvane::Cp1250ToUtf8(norv.Key) != key) {
        std::fputs("The key has characters that Windows-1250 cannot hold\n", stderr);
        return 1;
      }
      morvane::WipeSecret(key);
    }
    if (command == "install") {
      morvane::InstallPackage(norv, args[1], args[2]);
      std::printf("%s installed into %s\n", args[1].c_str(), args[2].c_str());
      return 0;
    }
    norv.LoadPackageFile(args[1]);
    if (command == "list") {
      PrintMarks(norv);
      for (int i = 0; i < norv.Entries().Count(); ++i)
        std::printf("%10lld  %s\n", static_cast<long long>(norv.Entries().Stream(i).Size()),
                    morvane::tools::PrintableCp1250(norv.Entries()[i]).c_str());
    } else if (command == "extract") {
      morvane::pack::ExtractAll(norv, args[2]);
      std::printf("%d entries written to %s\n", norv.Entries().Count(), args[2].c_str());
    } else {
      std::printf("%s: OK\n", args[1].c_str());
      PrintMarks(norv);
    }
    norv.ClearEntries();
  } catch (const std::exception& e) {
    // The text may quote an entry name of the package.
    std::fprintf(stderr, "%s\n", morvane::tools::Printable(e.what()).c_str());
    return 1;
  }
  return 0;
}
