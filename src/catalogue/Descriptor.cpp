/*
 * Loads one descriptor record from disk and rebuilds its date text with a chosen separator.
 * ReadDescriptor names the file, LoadDescriptorRecord fills a buffer, ParseDescriptorRecord cuts
 * it into texts and AssembleDateText reshapes the date. Failures travel upwards as exceptions
 * until ReadDescriptor turns a std::exception into -1.
 */
#include "Descriptor.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "CatalogueErrors.h"
#include "CatalogueNames.h"
#include "NativePath.h"

namespace morvane {
namespace {

constexpr std::size_t kFieldSize = 256;
constexpr std::size_t kDateTextUsed = 16;

std::string ShortString(std::span<const std::uint8_t> field) {
  // A length byte is at most 255, so the text cannot run past its 256-byte field.
  const std::size_t length = field[0];
  return std::string(reinterpret_cast<const char*>(field.data() + 1), length);
}

// Characters from a 1-based position, clipped to the text.
std::string_view Piece(std::string_view text, std::size_t position, std::size_t count) {
  // This test must come first, because substr throws when its start lies beyond the end.
  if (position > text.size()) return {};
  return text.substr(position - 1, count);
}

}  // namespace

std::optional<DescriptorRecord> ParseDescriptorRecord(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kDescriptorRecordSize) return std::nullopt;
  return DescriptorRecord{ShortString(bytes.subspan(0, kFieldSize)),
                          ShortString(bytes.subspan(kFieldSize, kFieldSize)),
                          ShortString(bytes.subspan(2 * kFieldSize, kFieldSize))};
}

DescriptorRecord LoadDescriptorRecord(const std::filesystem::path& file) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(OpenFile(file, "rb"), &std::fclose);
  if (!in) {
    // errno is saved before the string work below can change it.
    const int err = errno;
    throw EInOutError(err == ENOENT ? std::string("File not found") : std::string(std::strerror(err)));
  }
  std::array<std::uint8_t, kDescriptorRecordSize> record;
  const std::size_t got = std::fread(record.data(), 1, record.size(), in.get());
  // Bytes after the first record are never read, so only a short file fails.
  if (got < record.size()) {
    throw EInOutError(std::ferror(in.get()) ? std::strerror(errno) : "Read beyond end of file");
  }
  return *ParseDescriptorRecord(record);
}

// Positions 5 and 8 are dropped whatever they hold. With '/', "2024-03-05 14:30" becomes
// "2024/03/05  14:30": position 11 is itself a blank, hence two in a row.
std::string AssembleDateText(std::string_view dateField, char dateSeparator) {
  const std::string_view used = dateField.substr(0, kDateTextUsed);
  std::string text;
  text.reserve(kDateTextUsed + 2);
  text.append(Piece(used, 1, 4)).append(1, dateSeparator);
  text.append(Piece(used, 6, 2)).append(1, dateSeparator);
  text.append(Piece(used, 9, 2)).append(1, ' ');
  text.append(Piece(used, 11, 6));
  return text;
}

int ReadDescriptor(const std::filesystem::path& dir, std::string_view entry, std::string& VersionText,
                   std::string& DateText, const LocaleSeparators& seps) {
  try {
    // Loading comes before either assignment, so a missing or short file leaves both outputs
    // alone.
    const DescriptorRecord record = LoadDescriptorRecord(dir / LocalPath(DescriptorName(entry)));
    DateText = AssembleDateText(record.DateText, seps.date);
    VersionText = record.VersionText;
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

int ReadDescriptor(const std::filesystem::path& dir, std::string_view entry, std::string& VersionText,
                   std::string& DateText) {
  return ReadDescriptor(dir, entry, VersionText, DateText, SystemSeparators());
}

}  // namespace morvane
