// The gate of a signed source end to end, in-process, as the update job
// passes files through it: a source made and signed here with a real key
// (index, descriptors, packages, the information page, the manifest and its
// signature); the input changes any of them and the copy of a descriptor in
// the cache (FuzzSigning.h edits, after one byte of choices), and picks the
// serial accepted before and the time. The gate is what UpdateRun applies:
// VerifyManifest; then for each file as it lies in the working folder its
// manifest line (Find) and FileMatches; for a descriptor the cache's Take.
// Whatever the gate takes must be byte for byte what was signed, and what
// nobody changed must pass.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DescriptorCache.h"
#include "FuzzFolders.h"
#include "FuzzSigning.h"
#include "SignedSource.h"
#include "SourceManifest.h"
#include "SourceTrust.h"

namespace {

using namespace morvane::update;
using namespace std::chrono;
namespace fs = std::filesystem;

constexpr std::uint64_t kSerial = 20261217093000;
const sys_seconds kExpires = sys_days(2027y / January / 16) + 9h + 30min;

struct Served {
  const char* name;  // as the manifest lists it
  std::string bytes;
};

std::vector<Served> Files() {
  return {{"MorvaneUpd.info", "a.dll\r\nzażółć.dll\r\n"},
          {"a.info", std::string(768, 'a')},
          {"zażółć.info", std::string(767, 'z') + "\xff"},
          {"a.trn", "TRN package a"},
          {"zażółć.trn", "TRN package z"},
          {"MorvaneUpd2Txt.html", "<p>nowości</p>"}};
}

// A manifest of Files(), with or without its expiry, and its signatures.
struct Signed {
  std::string manifest;
  std::string prehashed, legacy;
};

Signed Sign(const fs::path& dir, bool expiring) {
  SourceManifest m;
  m.serial = kSerial;
  if (expiring) m.expires = kExpires;
  for (const Served& f : Files()) {
    morvane::fuzz::WriteBytes(dir / f.name, f.bytes.data(), f.bytes.size());
    m.AddFile(f.name, dir / f.name);
  }
  Signed s;
  s.manifest = m.Format();
  s.prehashed = morvane::fuzz::FuzzKey().Sign(s.manifest, "serial").FileText();
  s.legacy = morvane::fuzz::FuzzKey().Sign(s.manifest, "serial", "legacy", false).FileText();
  return s;
}

std::optional<SourceManifest> Gate(const std::string& manifest, const std::string& signature,
                                   std::optional<std::uint64_t> floor, sys_seconds now) {
  try {
    return VerifyManifest(morvane::fuzz::FuzzKey().PublicKey(), manifest, signature, floor, now);
  } catch (const ETrustError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const fs::path& root = morvane::fuzz::ScratchRoot("fuzz_signed_gate");
  static const Signed kSigned[] = {Sign(root, false), Sign(root, true)};
  const fs::path work = root / "work", cache = root / "cache";
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::remove_all(cache, ec);
  fs::create_directories(work);

  // Choices: bit 0 legacy signature, bit 1 an expiring manifest, bits 2-3
  // the floor (none, serial - 1, serial, serial + 1), bits 4-5 the time
  // (a second before the expiry, at it, a second after, ten years before).
  const std::uint8_t choice = data[0];
  const Signed& made = kSigned[(choice >> 1) & 1];
  const bool expiring = (choice >> 1) & 1;
  const std::optional<std::uint64_t> floors[] = {std::nullopt, kSerial - 1, kSerial, kSerial + 1};
  const std::optional<std::uint64_t> floor = floors[(choice >> 2) & 3];
  const sys_seconds times[] = {kExpires - 1s, kExpires, kExpires + 1s, kExpires - days(3650)};
  const sys_seconds now = times[(choice >> 4) & 3];

  std::string manifest = made.manifest;
  std::string signature = choice & 1 ? made.legacy : made.prehashed;
  std::vector<Served> files = Files();
  std::string cached = files[1].bytes;  // the cache's copy of a.info
  std::vector<std::string*> texts = {&manifest, &signature, &cached};
  for (Served& f : files) texts.push_back(&f.bytes);
  morvane::fuzz::ApplyEdits(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), texts);

  const auto m = Gate(manifest, signature, floor, now);
  const bool fresh = (!floor || *floor <= kSerial) && (!expiring || now < kExpires);
  const bool untouched =
      manifest == made.manifest && signature == (choice & 1 ? made.legacy : made.prehashed);
  if (m && (manifest != made.manifest || !fresh)) std::abort();
  if (!m && untouched && fresh) std::abort();
  if (!m) return 0;

  const std::vector<Served> signedFiles = Files();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path local = work / files[i].name;
    morvane::fuzz::WriteBytes(local, files[i].bytes.data(), files[i].bytes.size());
    const ManifestEntry* entry = m->Find(files[i].name);
    if (!entry) std::abort();  // every file was signed
    if (FileMatches(local, *entry) != (files[i].bytes == signedFiles[i].bytes)) std::abort();
  }

  // A descriptor kept whole, its copy then changed on disk.
  DescriptorCache store(cache);
  const ManifestEntry* entry = m->Find(signedFiles[1].name);
  const fs::path genuine = root / signedFiles[1].name;
  store.Keep(*entry, genuine);
  morvane::fuzz::WriteBytes(cache / HexOf(entry->sha256), cached.data(), cached.size());
  const fs::path taken = work / "taken.info";
  const bool took = store.Take(*entry, taken);
  if (took != (cached == signedFiles[1].bytes)) std::abort();
  if (took && morvane::fuzz::ReadBytes(taken) != signedFiles[1].bytes) std::abort();
  return 0;
}
