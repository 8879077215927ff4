// Fuzz target: a small product made from the input is published, read back
// with the updater's readers and installed package by package into a fresh
// folder, which must then hold the product byte for byte.
//
// Input: one flags byte (1: store, 2: encrypt, 4: the first file is the
// information page), then files, each a name length byte, the name (UTF-8
// as the folder gives it), a 2-byte little-endian data length and the data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CatalogueNames.h"
#include "Cp1250.h"
#include "DateTime.h"
#include "Descriptor.h"
#include "FuzzFolders.h"
#include "Installer.h"
#include "NorvStreamCol.h"
#include "Publish.h"
#include "UpdateIndex.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "klucz-fuzz";
constexpr LocaleSeparators kSeps{'-', ':'};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

struct Input {
  const std::uint8_t* p;
  std::size_t left;
  bool Take(std::size_t n, std::string& out) {
    if (n > left) return false;
    out.assign(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return true;
  }
};

// Creates the file unless the folder cannot hold that name; false then.
bool MakeFile(const fs::path& dir, const std::string& name, const std::string& bytes, int minute) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\0", 2)) != std::string::npos)
    return false;
  const fs::path file = dir / name;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!written) Fail("cannot write the product", name);
  // A date every side can carry: 1 March 2005, one minute apart.
  const timespec times[2] = {{0, UTIME_OMIT}, {1109682000 + 60 * minute, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const fs::path root = fuzz::ScratchRoot("publish");
  const fs::path product = root / "product", source = root / "source", pages = root / "pages",
                 installed = root / "installed";
  for (const fs::path& dir : {product, source, pages, installed}) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }

  const std::uint8_t flags = data[0];
  Input in{data + 1, size - 1};
  std::map<std::string, std::string> files;  // UTF-8 name -> bytes
  std::optional<std::pair<std::string, std::string>> page;
  for (int n = 0; n < 8 && in.left > 0; ++n) {
    std::string nameLength, name, length, bytes;
    if (!in.Take(1, nameLength)) break;
    if (!in.Take(static_cast<std::uint8_t>(nameLength[0]), name)) in.Take(in.left, name);
    if (!in.Take(2, length)) length.assign(2, '\0');
    const std::size_t wanted = static_cast<std::uint8_t>(length[0]) | static_cast<std::uint8_t>(length[1])
                                                                          << 8;
    if (!in.Take(wanted, bytes)) in.Take(in.left, bytes);
    const bool isPage = n == 0 && (flags & 4) != 0;
    if (!MakeFile(isPage ? pages : product, name, bytes, n)) continue;
    if (isPage)
      page.emplace(name, bytes);
    else
      files.emplace(name, bytes);
  }

  publish::PublishOptions options;
  options.productDir = product;
  options.sourceDir = source;
  options.store = (flags & 1) != 0;
  if (flags & 2) options.key = kKey;
  if (page) options.infoPage = pages / page->first;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  const bool namesOk = publish::CheckNames(names, page ? page->first : std::string()).empty();

  std::vector<std::string> entries;
  try {
    entries = publish::Publish(options);
  } catch (const publish::EPublishError& e) {
    // Names that pass the rules publish; a refused run writes nothing.
    // (A version resource too long for its descriptor field is the one
    // refusal the names do not foretell.)
    if (namesOk && std::string(e.what()).find("version text is longer") == std::string::npos)
      Fail("names passed the rules but the run failed", e.what());
    if (!fs::is_empty(source)) Fail("a refused run left files", e.what());
    return 0;
  }
  if (!namesOk) Fail("published names the rules refuse", "");

  // The index lists every product file once, each an entry the updater
  // takes up.
  if (LoadUpdateIndex(source / kUpdateIndexName) != entries) Fail("index differs from the run's entries", "");
  std::multiset<std::string> expected, listed(entries.begin(), entries.end());
  for (const auto& [name, bytes] : files) expected.insert(Utf8ToCp1250(name));
  if (listed != expected) Fail("index does not list the product", "");

  std::set<std::string> made{kUpdateIndexName};
  for (const std::string& entry : entries) {
    if (!IsSafeEntry(entry) || !IsBareName(DescriptorName(entry)) || !IsBareName(PackageName(entry)))
      Fail("published an entry the updater refuses", Cp1250ToUtf8(entry));
    std::string version, date;
    if (ReadDescriptor(source, entry, version, date, kSeps) != 0)
      Fail("descriptor unreadable", Cp1250ToUtf8(entry));
    if (LoadDescriptorRecord(source / LocalPath(DescriptorName(entry))).FirstText != entry)
      Fail("descriptor names another file", Cp1250ToUtf8(entry));
    ReadDateText(date, kSeps);  // throws, and so fails, when it does not read

    TNorvStreams norv(std::locale::classic());
    norv.Key = options.key;
    InstallPackage(norv, (source / LocalPath(PackageName(entry))).string(), installed.string() + "/");
    const std::string name = Cp1250ToUtf8(entry);
    if (fuzz::ReadBytes(installed / name) != files.at(name)) Fail("installed bytes differ", name);
    made.insert(Cp1250ToUtf8(DescriptorName(entry)));
    made.insert(Cp1250ToUtf8(PackageName(entry)));
  }
  std::size_t installedCount = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(installed)) ++installedCount;
  if (installedCount != files.size()) Fail("the installation holds other files", "");

  if (page) {
    if (fuzz::ReadBytes(source / page->first) != page->second) Fail("information page differs", page->first);
    made.insert(page->first);
  }
  // Nothing else in the source: no staging folder, no stray file.
  for (const auto& e : fs::directory_iterator(source))
    if (made.count(e.path().filename().string()) == 0)
      Fail("stray file in the source", e.path().filename().string());
  if (made.size() !=
      static_cast<std::size_t>(std::distance(fs::directory_iterator(source), fs::directory_iterator())))
    Fail("file missing from the source", "");
  return 0;
}
