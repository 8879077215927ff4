#pragma once
// The manifest of a signed source: its serial and, for every file it serves,
// the size and SHA-256.
//
//   morvane-manifest 1
//   serial 20261217093000
//   expires 20270116093000          (optional)
//   sha256 <64 lowercase hex> <size> <name as served, UTF-8>
//
// `expires` is a UTC time as YYYYMMDDhhmmss: from that second on the
// manifest is no longer taken, so that a source cannot serve an old one for
// ever.
//
// The parser takes one form only, the one the writer makes (LF or CR LF line
// ends aside): the text is trusted only once its signature holds, and then
// every deviation is a fault of the publisher that should surface, not be
// guessed around.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FileImprint.h"

namespace morvane::update {

using Sha256Digest = TSha256;

// Larger manifests are refused; a download of one can stop here.
inline constexpr std::size_t kMaxManifestBytes = 16u << 20;

// SHA-256 over data given piece by piece (a file as it arrives).
using Sha256Stream = TSha256Stream;

Sha256Digest Sha256Of(std::string_view data);
// Read in pieces; throws EFOpenError or EReadError.
Sha256Digest Sha256OfFile(const std::filesystem::path& path);
std::string HexOf(const Sha256Digest& digest);

struct ManifestEntry {
  std::string name;  // as served, UTF-8
  std::uint64_t size = 0;
  Sha256Digest sha256{};
};

class SourceManifest {
 public:
  // Throws ETrustError(ManifestDamaged).
  static SourceManifest Parse(std::string_view text);
  // Entries are written sorted by name; names must be bare file names.
  std::string Format() const;

  std::uint64_t serial = 0;
  // None: the manifest does not expire.
  std::optional<std::chrono::sys_seconds> expires;
  std::vector<ManifestEntry> entries;

  // nullptr when the name is not listed.
  const ManifestEntry* Find(std::string_view name) const;
  // Adds (or replaces) the line of a file, hashing it.
  void AddFile(const std::string& name, const std::filesystem::path& path);
};

// Whether the file has the size and SHA-256 of its line (size first, so that
// a wrong length costs no hashing). Throws EFOpenError or EReadError.
bool FileMatches(const std::filesystem::path& path, const ManifestEntry& entry);
// Throws ETrustError(NotInManifest or FileMismatch).
void CheckFile(const SourceManifest& manifest, const std::string& name, const std::filesystem::path& path);

// A UTC time as the manifest writes it (YYYYMMDDhhmmss); throws
// ETrustError(ManifestDamaged) for a year it cannot write in four digits.
std::string UtcTimeText(std::chrono::sys_seconds time);
// False unless `text` is such a time, and a real one.
bool ParseUtcTime(std::string_view text, std::chrono::sys_seconds& time);

// A name the manifest can carry: UTF-8, not empty, not "." or "..", no
// slash, backslash or control character.
bool IsManifestName(std::string_view name);

}  // namespace morvane::update
