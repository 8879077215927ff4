/*
 * Reads, writes and applies the list of files a signed source serves. Parse turns text into a
 * SourceManifest and raises ManifestDamaged at the first deviation, while Format writes the same
 * form back, sorted by name. AddFile fills entries by hashing files, and CheckFile looks a name up
 * and compares the file's size and digest with its entry. Parse checks neither the signature nor
 * whether the expiry has passed; both are left to the caller.
 */
#include "SourceManifest.h"
#include "NativePath.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "Errors.h"
#include "SourceTrust.h"
#include "SystemCalls.h"
#include "TextParse.h"

namespace morvane::update {

namespace {

[[noreturn]] void Damaged() {
  throw ETrustError(TrustFault::ManifestDamaged);
}

// Takes lowercase digits alone, as HexOf writes them, so a digest has a single spelling. The pair
// "a3" gives 10 * 16 + 3 = 163. On failure the digest may be partly filled.
bool ParseHex(std::string_view text, Sha256Digest& digest) {
  if (text.size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    int v = 0;
    for (char c : text.substr(i * 2, 2)) {
      if (c >= '0' && c <= '9')
        v = v * 16 + (c - '0');
      else if (c >= 'a' && c <= 'f')
        v = v * 16 + (c - 'a' + 10);
      else
        return false;
    }
    digest[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}

bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra and must lie inside the text: a two-byte lead
    // at index 4 of 5 bytes is refused before anything past the end is read.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 B3 gives 3 * 64 + 0x33 = 0xF3.
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses longer spellings than needed, surrogates and values past Unicode's end. C0 AF would
    // decode to 0x2F, a slash, but is below the 0x80 a two-byte form must reach.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string UtcTimeText(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day is never negative, even before 1970: one
  // second before the epoch gives the previous day and 23:59:59.
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss<seconds> clock(time - day);
  const int y = static_cast<int>(date.year());
  if (y < 0 || y > 9999) Damaged();
  // Room for 14 digits and the ending zero; the year check above keeps the first field to four
  // digits.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u%02d%02d%02d", y, static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  return buf;
}

bool ParseUtcTime(std::string_view text, std::chrono::sys_seconds& time) {
  using namespace std::chrono;
  // YYYYMMDDhhmmss, digits alone.
  constexpr std::size_t kWidths[6] = {4, 2, 2, 2, 2, 2};
  if (text.size() != 14) return false;
  unsigned v[6];
  // The step adds the current field's width and only then moves i on, so the fields start at 0, 4,
  // 6, 8, 10 and 12.
  for (std::size_t i = 0, at = 0; i < 6; at += kWidths[i++]) {
    const auto field = ParseNumber<unsigned>(text.substr(at, kWidths[i]));
    if (!field) return false;
    v[i] = *field;
  }
  const year_month_day date{year(static_cast<int>(v[0])), month(v[1]), day(v[2])};
  // No leap second: the writer never makes one.
  if (!date.ok() || v[3] > 23 || v[4] > 59 || v[5] > 59) return false;
  time = sys_days(date) + hours(v[3]) + minutes(v[4]) + seconds(v[5]);
  return true;
}

Sha256Digest Sha256Of(std::string_view data) {
  Sha256Stream s;
  s.Update(data.data(), data.size());
  return s.Final();
}

namespace {

// Counts the size from the bytes it hashes, so the size and the digest describe the same data even
// if the file is growing.
Sha256Digest HashFile(const std::filesystem::path& path, std::uint64_t& size) {
  size = 0;
  const int fd = sys::open(PathToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + PathToUtf8(path) + "\". " + std::strerror(errno));
  Sha256Stream s;
  std::vector<unsigned char> buf(1 << 16);
  for (;;) {
    const ssize_t n = sys::read(fd, buf.data(), buf.size());
    // A read interrupted by a signal took nothing, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      sys::close(fd);
      throw EReadError();
    }
    if (n == 0) break;
    s.Update(buf.data(), static_cast<std::size_t>(n));
    size += static_cast<std::uint64_t>(n);
  }
  sys::close(fd);
  return s.Final();
}

}  // namespace

Sha256Digest Sha256OfFile(const std::filesystem::path& path) {
  std::uint64_t size;
  return HashFile(path, size);
}

std::string HexOf(const Sha256Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool IsManifestName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') return false;
  }
  return IsUtf8(name);
}

SourceManifest SourceManifest::Parse(std::string_view text) {
  if (text.size() > kMaxManifestBytes) Damaged();
  bool cutShort = false;
  const std::vector<std::string_view> lines = SplitLines(text, true, &cutShort);
  if (cutShort) Damaged();  // the last line has no LF
  // Two lines are enough: a manifest that lists no files is valid. The size test also makes
  // lines[1] safe to read.
  if (lines.size() < 2 || lines[0] != "morvane-manifest 1") Damaged();
  SourceManifest m;
  constexpr std::string_view kSerial = "serial ";
  if (lines[1].substr(0, kSerial.size()) != kSerial) Damaged();
  const auto serial = ParseCanonicalNumber<std::uint64_t>(lines[1].substr(kSerial.size()));
  if (!serial) Damaged();
  m.serial = *serial;
  std::size_t first = 2;
  constexpr std::string_view kExpires = "expires ";
  if (lines.size() > 2 && lines[2].substr(0, kExpires.size()) == kExpires) {
    std::chrono::sys_seconds expires;
    if (!ParseUtcTime(lines[2].substr(kExpires.size()), expires)) Damaged();
    m.expires = expires;
    first = 3;
  }
  // Holds views into `text`, which outlives the set.
  std::set<std::string_view> seen;
  constexpr std::string_view kSha = "sha256 ";
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.substr(0, kSha.size()) != kSha) Damaged();
    line.remove_prefix(kSha.size());
    ManifestEntry e;
    // 64 hex digits and one space make the 65 characters removed below.
    if (line.size() < 65 || line[64] != ' ' || !ParseHex(line.substr(0, 64), e.sha256)) Damaged();
    line.remove_prefix(65);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) Damaged();
    const auto size = ParseCanonicalNumber<std::uint64_t>(line.substr(0, space));
    if (!size) Damaged();
    e.size = *size;
    // Everything after the first space is the name, so a name may itself contain spaces.
    const std::string_view name = line.substr(space + 1);
    // A second line for a name is refused, as Find would return only the first.
    if (!IsManifestName(name) || !seen.insert(name).second) Damaged();
    e.name = std::string(name);
    m.entries.push_back(std::move(e));
  }
  return m;
}

std::string SourceManifest::Format() const {
  std::vector<const ManifestEntry*> sorted;
  for (const auto& e : entries) {
    if (!IsManifestName(e.name)) throw ETrustError(TrustFault::ManifestDamaged);
    sorted.push_back(&e);
  }
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string out = "morvane-manifest 1\nserial " + std::to_string(serial) + "\n";
  if (expires) out += "expires " + UtcTimeText(*expires) + "\n";
  for (auto* e : sorted)
    out += "sha256 " + HexOf(e->sha256) + " " + std::to_string(e->size) + " " + e->name + "\n";
  return out;
}

// The pointer leads into `entries`, so adding an entry may leave it dangling.
const ManifestEntry* SourceManifest::Find(std::string_view name) const {
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

void SourceManifest::AddFile(const std::string& name, const std::filesystem::path& path) {
  ManifestEntry e{name, 0, {}};
  // Hashing comes before `entries` is touched, so a file that cannot be read leaves the manifest
  // as it was.
  e.sha256 = HashFile(path, e.size);
  for (auto& old : entries)
    if (old.name == name) {
      old = std::move(e);
      return;
    }
  entries.push_back(std::move(e));
}

bool FileMatches(const std::filesystem::path& path, const ManifestEntry& entry) {
  sys::FileStat st;
  if (sys::stat(PathToUtf8(path).c_str(), &st) != 0)
    throw EFOpenError("Cannot open file \"" + PathToUtf8(path) + "\". " + std::strerror(errno));
  if (static_cast<std::uint64_t>(st.st_size) != entry.size) return false;
  const Sha256Digest d = Sha256OfFile(path);
  return d == entry.sha256;
}

// Returning normally means the file matches. The name is looked up first, so an unlisted file is
// never opened.
void CheckFile(const SourceManifest& manifest, const std::string& name, const std::filesystem::path& path) {
  const ManifestEntry* e = manifest.Find(name);
  if (!e) throw ETrustError(TrustFault::NotInManifest);
  if (!FileMatches(path, *e)) throw ETrustError(TrustFault::FileMismatch);
}

}  // namespace morvane::update
