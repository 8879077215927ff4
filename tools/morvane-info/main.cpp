// morvane-info: shows what the updater reads from installed files and from
// file descriptors, so that publishers and support can see its decisions.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "CatalogueErrors.h"
#include "DateTime.h"
#include "Descriptor.h"
#include "LocaleFormat.h"
#include "NativePath.h"
#include "ToolStart.h"
#include "ToolText.h"
#include "uGetDLLInfo.h"

namespace {

void Usage(std::FILE* out) {
  std::fputs(
      "usage: morvane-info [FILE]... [--descriptor FILE]...\n"
      "  FILE               an installed file: ProductName, FileVersion, LegalCopyright,\n"
      "                     CompanyName and date text as the local file probe sees them\n"
      "  --descriptor FILE  a file descriptor (*.info): version and assembled date text\n"
      "Texts are shown in UTF-8; the separators are those of the current locale.\n",
      out);
}

// The texts come from files of any origin: their control characters are
// shown escaped, never sent to the terminal.
void Field(const char* name, const std::string& cp1250) {
  // The longest label, "LegalCopyright:", has 15 characters, so the values line up.
  std::printf("  %-15s %s\n", name, morvane::tools::PrintableCp1250(cp1250).c_str());
}

// False only when the path is not a regular file. Missing version texts are noted in the output
// but still count as success.
bool ShowInstalledFile(const std::filesystem::path& file, const morvane::LocaleSeparators& seps) {
  std::printf("%s\n", morvane::tools::Printable(morvane::PathToUtf8(file)).c_str());
  if (!std::filesystem::is_regular_file(file)) {
    std::printf("  (not a file: the updater treats it as missing)\n");
    return false;
  }
  morvane::RecFileVerTypeInfoRec rec;
  const bool found = morvane::ReadVersionInfo(file, rec);
  std::string version, date;
  morvane::GetLocalFileInfo(file, version, date, seps);
  if (!found) std::printf("  (no version texts in the first translation's string table)\n");
  Field("ProductName:", rec.ProductName);
  Field("FileVersion:", rec.FileVersion);
  Field("LegalCopyright:", rec.LegalCopyright);
  Field("CompanyName:", rec.CompanyName);
  Field("Date:", date);
  return true;
}

// False when the descriptor cannot be loaded or its date text cannot be assembled; that turns the
// exit status into 1.
bool ShowDescriptor(const std::filesystem::path& file, const morvane::LocaleSeparators& seps) {
  std::printf("%s (descriptor)\n", morvane::tools::Printable(morvane::PathToUtf8(file)).c_str());
  try {
    const morvane::DescriptorRecord record = morvane::LoadDescriptorRecord(file);
    const std::string assembled = morvane::AssembleDateText(record.DateText, seps.date);
    Field("Version:", record.VersionText);
    Field("Date:", assembled);
    // Only whether the date text parses matters here; the value is dropped. An EConvertError adds
    // a note and the result stays true, as the record itself was read. Any other standard
    // exception reaches the outer handler, after the fields have been printed.
    try {
      morvane::ReadDateText(assembled, seps);
    } catch (const morvane::EConvertError& e) {
      std::printf("  (the updater shows no server version or date for this file: %s)\n",
                  morvane::tools::Printable(e.what()).c_str());
    }
    return true;
  } catch (const std::exception& e) {
    std::printf("  (cannot be read: %s)\n", morvane::tools::Printable(e.what()).c_str());
    return false;
  }
}

}  // namespace

// Returns 0 when every argument could be shown, 1 when at least one could not, and 2 for a wrong
// command line.
int main(int argc, char** argv) {
  // Runs before the separators are asked for, because on POSIX it sets the process locale.
  const std::vector<std::string> args = morvane::tools::StartTool(argc, argv);
  const morvane::LocaleSeparators seps = morvane::SystemSeparators();
  // Counted from args and not argc, since on Windows the list is rebuilt from the wide command
  // line. The program name is args[0], hence the test for less than 2.
  const int count = static_cast<int>(args.size());
  if (count < 2) {
    Usage(stderr);
    return 2;
  }
  bool ok = true;
  for (int i = 1; i < count; ++i) {
    const std::string_view arg = args[i];
    // Arguments are handled in order, so files named before this one have already been shown, and
    // the status is 0 even if one of them failed.
    if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--descriptor") {
      // The next argument is taken as the file whatever it looks like, even "--help".
      if (++i == count) {
        Usage(stderr);
        return 2;
      }
      // The call stands left of && so that it still runs after an earlier failure.
      ok = ShowDescriptor(morvane::PathFromUtf8(args[i]), seps) && ok;
    } else {
      ok = ShowInstalledFile(morvane::PathFromUtf8(args[i]), seps) && ok;
    }
  }
  return ok ? 0 : 1;
}
