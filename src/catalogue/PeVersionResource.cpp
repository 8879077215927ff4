/*
 * Finds the version resource of a PE image and looks up values in it by key path. PeImage reads
 * through a ByteSource, so memory and files share one route: headers, section table, three
 * directory levels, then the data. The resulting bytes go to VerQueryValue, which descends the
 * tree of version blocks one key at a time. FirstTranslation and QueryStringValue build on that
 * lookup. Malformed or truncated input ends in nullopt at whichever step meets it.
 */
#include "PeVersionResource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "AsciiCase.h"
#include "ByteOrder.h"
#include "Cp1250.h"
#include "PeByteSource.h"

namespace morvane {
namespace {

// Keeps only a view, so the image bytes must outlive the source.
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool Read(std::uint64_t offset, void* out, std::size_t n) const override {
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    // An empty read may come with null pointers, which memcpy does not allow even for zero bytes.
    if (n > 0) std::memcpy(out, bytes_.data() + offset, n);
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kVsVersionInfoId = 1;
// Set in a directory entry's offset, this bit marks a subdirectory; clear, it marks a data entry.
// It has to be masked off before the offset is used.
constexpr std::uint32_t kHighBit = 0x8000'0000u;
// wLength is 16 bits, so no VS_VERSIONINFO is longer than this.
constexpr std::uint32_t kMaxVersionInfo = 0x10000;

struct Section {
  std::uint32_t virtualAddress;
  std::uint32_t rawSize;
  std::uint32_t rawPointer;
};

// Holds a reference to the source, which must outlive it. VersionResource is meant to be called
// once per object, since ReadHeaders appends to sections_ without clearing it.
class PeImage {
 public:
  explicit PeImage(const ByteSource& src) : src_(src) {}

  // Descends by type, then name, then language. The first two levels must lead to subdirectories
  // and the third to a data entry, so the high bit is tested at each step.
  std::optional<std::vector<std::uint8_t>> VersionResource() {
    if (!ReadHeaders()) return std::nullopt;
    const auto type = FindEntry(0, kRtVersion);
    if (!type || !(*type & kHighBit)) return std::nullopt;
    const auto name = FindEntry(*type & ~kHighBit, kVsVersionInfoId);
    if (!name || !(*name & kHighBit)) return std::nullopt;
    // Whichever language is listed first is taken; no preference is applied.
    const auto language = FirstEntry(*name & ~kHighBit);
    if (!language || (*language & kHighBit)) return std::nullopt;
    std::uint8_t dataEntry[16];
    if (!ReadResource(*language, dataEntry, sizeof dataEntry)) return std::nullopt;
    const std::uint32_t size = std::min(LoadLE32(dataEntry + 4), kMaxVersionInfo);
    std::vector<std::uint8_t> data(size);
    // The data entry holds an address relative to the image, not to the resource directory, hence
    // ReadRva here and ReadResource above.
    if (size == 0 || !ReadRva(LoadLE32(dataEntry), data.data(), size)) return std::nullopt;
    return data;
  }

 private:
  bool ReadHeaders() {
    std::uint8_t dos[64];
    if (!src_.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const std::uint64_t peOffset = LoadLE32(dos + 0x3C);
    std::uint8_t fileHeader[24];
    if (!src_.Read(peOffset, fileHeader, sizeof fileHeader) || std::memcmp(fileHeader, "PE\0\0", 4) != 0) {
      return false;
    }
    const std::uint16_t sectionCount = LoadLE16(fileHeader + 6);
    const std::uint16_t optionalSize = LoadLE16(fileHeader + 20);
    const std::uint64_t optional = peOffset + sizeof fileHeader;

    std::uint8_t magic[2];
    if (!src_.Read(optional, magic, 2)) return false;
    std::uint32_t countField = 0, directories = 0;
    switch (LoadLE16(magic)) {
      case 0x10B:
        countField = 92, directories = 96;
        break;  // PE32
      case 0x20B:
        countField = 108, directories = 112;
        break;  // PE32+
      default:
        return false;
    }
    constexpr std::uint32_t kResourceDirectory = 2;
    const std::uint32_t resourceField = directories + kResourceDirectory * 8;
    // The header must reach the end of the resource slot: 96 + 16 + 8 = 120 bytes for PE32, 112 +
    // 16 + 8 = 136 for PE32+.
    if (optionalSize < resourceField + 8) return false;
    std::uint8_t count[4], resource[8];
    // The slot exists only if the image declares at least three directories, as the resource one
    // has index 2.
    if (!src_.Read(optional + countField, count, 4) || LoadLE32(count) <= kResourceDirectory ||
        !src_.Read(optional + resourceField, resource, 8)) {
      return false;
    }
    resourceRva_ = LoadLE32(resource);
    if (resourceRva_ == 0) return false;

    // The section table follows the optional header at its declared size, not at the size the
    // magic suggests. A 16-bit count limits the table to 65535 * 40 bytes.
    std::vector<std::uint8_t> table(static_cast<std::size_t>(sectionCount) * 40);
    if (!src_.Read(optional + optionalSize, table.data(), table.size())) return false;
    for (std::size_t i = 0; i < sectionCount; ++i) {
      const std::uint8_t* s = table.data() + i * 40;
      sections_.push_back({LoadLE32(s + 12), LoadLE32(s + 16), LoadLE32(s + 20)});
    }
    return true;
  }

  // Reads n bytes at a relative virtual address; they must lie in the file
  // data of one section.
  bool ReadRva(std::uint64_t rva, void* out, std::size_t n) const {
    for (const Section& s : sections_) {
      // The test runs against the raw size, as only those bytes exist in the file. With virtual
      // address 0x3000, raw pointer 0x1200 and raw size 0x400, address 0x3010 maps to file offset
      // 0x1210 and leaves room for 0x3F0 bytes.
      if (rva >= s.virtualAddress && rva - s.virtualAddress <= s.rawSize &&
          n <= s.rawSize - (rva - s.virtualAddress)) {
        return src_.Read(s.rawPointer + (rva - s.virtualAddress), out, n);
      }
    }
    return false;
  }

  bool ReadResource(std::uint32_t offset, void* out, std::size_t n) const {
    // Widened before the addition so that the sum cannot wrap at 32 bits.
    return ReadRva(static_cast<std::uint64_t>(resourceRva_) + offset, out, n);
  }

  // Entry count (named first, then numbered) of the directory at `offset`.
  bool DirectoryCounts(std::uint32_t offset, std::uint32_t& named, std::uint32_t& numbered) const {
    std::uint8_t header[16];
    if (!ReadResource(offset, header, sizeof header)) return false;
    named = LoadLE16(header + 12);
    numbered = LoadLE16(header + 14);
    return true;
  }

  // OffsetToData of the numbered entry `id`. The walk has a fixed depth of
  // three, so a directory that points back at itself cannot loop.
  std::optional<std::uint32_t> FindEntry(std::uint32_t offset, std::uint32_t id) const {
    std::uint32_t named = 0, numbered = 0;
    if (!DirectoryCounts(offset, named, numbered)) return std::nullopt;
    // Numbered entries follow the named ones. With 2 named and 3 numbered, i runs from 2 to 4,
    // reading at 32, 40 and 48 bytes past the directory's start. The first match wins.
    for (std::uint32_t i = named; i < named + numbered; ++i) {
      std::uint8_t entry[8];
      if (!ReadResource(offset + 16 + i * 8, entry, sizeof entry)) return std::nullopt;
      if (LoadLE32(entry) == id) return LoadLE32(entry + 4);
    }
    return std::nullopt;
  }

  // Returns the offset field with its high bit intact; the caller decides what that bit means. An
  // empty directory gives nullopt.
  std::optional<std::uint32_t> FirstEntry(std::uint32_t offset) const {
    std::uint32_t named = 0, numbered = 0;
    std::uint8_t entry[8];
    if (!DirectoryCounts(offset, named, numbered) || named + numbered == 0 ||
        !ReadResource(offset + 16, entry, sizeof entry)) {
      return std::nullopt;
    }
    return LoadLE32(entry + 4);
  }

  const ByteSource& src_;
  std::uint32_t resourceRva_ = 0;
  std::vector<Section> sections_;
};

// One node of the VS_VERSIONINFO tree: wLength, wValueLength, wType, the
// NUL-terminated UTF-16 key, the value and the children, each part starting
// on a 32-bit boundary of the whole block.
struct VersionBlock {
  // All positions in this struct count from the start of the whole data, not from the block.
  std::size_t end = 0;  // clipped to the parent
  bool text = false;
  std::size_t keyBegin = 0, keyChars = 0;
  std::size_t valueBegin = 0, valueEnd = 0;
  std::size_t childrenBegin = 0;
};

std::size_t Align4(std::size_t offset) {
  return (offset + 3) & ~std::size_t{3};
}

// Parses the block at `begin` without looking past `limit`, the end of its parent. For the key
// "Translation" at 0, the 6 header bytes, 22 key bytes and 2 for the NUL end at 30, so the value
// starts at 32.
std::optional<VersionBlock> ParseBlock(std::span<const std::uint8_t> data, std::size_t begin,
                                       std::size_t limit) {
  if (begin > limit || limit - begin < 6) return std::nullopt;
  const std::uint16_t length = LoadLE16(&data[begin]);
  if (length < 6) return std::nullopt;
  VersionBlock b;
  b.end = std::min(begin + length, limit);
  b.text = LoadLE16(&data[begin + 4]) == 1;
  b.keyBegin = begin + 6;
  std::size_t pos = b.keyBegin;
  while (pos + 2 <= b.end && LoadLE16(&data[pos]) != 0) pos += 2;
  if (pos + 2 > b.end) return std::nullopt;  // unterminated key
  b.keyChars = (pos - b.keyBegin) / 2;
  // Text values give their length in UTF-16 units, binary ones in bytes: a length of 5 means 10
  // bytes of text.
  const std::size_t valueBytes = LoadLE16(&data[begin + 2]) * std::size_t{b.text ? 2u : 1u};
  b.valueBegin = std::min(Align4(pos + 2), b.end);
  b.valueEnd = std::min(b.valueBegin + valueBytes, b.end);
  // Left unclipped: a start at or beyond `end` simply means no children, because FindChild's loop
  // then never runs.
  b.childrenBegin = Align4(b.valueBegin + valueBytes);
  return b;
}

bool KeyEquals(std::span<const std::uint8_t> data, const VersionBlock& b, std::string_view name) {
  // Comparing lengths first rules out prefix matches and keeps the loop within both texts.
  if (b.keyChars != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (AsciiLower(char32_t{LoadLE16(&data[b.keyBegin + 2 * i])}) !=
        AsciiLower(char32_t{static_cast<unsigned char>(name[i])}))
      return false;
  }
  return true;
}

// Scans the siblings in order and returns the first match. A block that fails to parse ends the
// search, since its length is needed to find the next one.
std::optional<VersionBlock> FindChild(std::span<const std::uint8_t> data, const VersionBlock& parent,
                                      std::string_view name) {
  std::size_t pos = parent.childrenBegin;
  while (pos < parent.end) {
    const auto child = ParseBlock(data, pos, parent.end);
    if (!child) return std::nullopt;
    if (KeyEquals(data, *child, name)) return child;
    pos = Align4(child->end);  // end > pos: every block is at least 6 bytes
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> VersionResourceOfImage(std::span<const std::uint8_t> image) {
  const SpanSource src(image);
  return PeImage(src).VersionResource();
}

// The result is a copy of the resource, and the file is closed on return.
std::optional<std::vector<std::uint8_t>> GetFileVersionInfo(const std::filesystem::path& file) {
  const std::unique_ptr<ByteSource> src = OpenFileSource(file);
  if (!src) return std::nullopt;
  return PeImage(*src).VersionResource();
}

// Follows the path from the root block, whose own key is not checked. Leading and repeated
// backslashes are skipped, so an empty path or "\\" yields the root's value. The returned bytes
// point into versionInfo, which must stay alive as long as they are used.
std::optional<VersionValue> VerQueryValue(std::span<const std::uint8_t> versionInfo,
                                          std::string_view keyPath) {
  // The 16-bit layout has the ASCII key where the 32-bit one has wType.
  if (versionInfo.size() < 6 || versionInfo[4] >= ' ') return std::nullopt;
  auto block = ParseBlock(versionInfo, 0, versionInfo.size());
  while (block) {
    const auto start = keyPath.find_first_not_of('\\');
    if (start == std::string_view::npos) break;
    keyPath.remove_prefix(start);
    const std::string_view part = keyPath.substr(0, keyPath.find('\\'));
    keyPath.remove_prefix(part.size());
    // A missing key empties `block`, which ends the loop and gives nullopt.
    block = FindChild(versionInfo, *block, part);
  }
  if (!block) return std::nullopt;
  return VersionValue{versionInfo.subspan(block->valueBegin, block->valueEnd - block->valueBegin),
                      block->text};
}

std::optional<std::uint32_t> FirstTranslation(std::span<const std::uint8_t> versionInfo) {
  const auto value = VerQueryValue(versionInfo, "\\VarFileInfo\\Translation");
  // The value may list several translations of four bytes each; only the first is read. Bytes 09
  // 04 E4 04 give 0x04E40409.
  if (!value || value->bytes.size() < 4) return std::nullopt;
  return LoadLE32(value->bytes.data());
}

std::optional<std::string> QueryStringValue(std::span<const std::uint8_t> versionInfo,
                                            std::string_view keyPath) {
  const auto value = VerQueryValue(versionInfo, keyPath);
  if (!value) return std::nullopt;
  std::u16string text;
  // Stops at the first NUL or at the end of the value, and an odd last byte is ignored. A present
  // but empty value gives an empty text, while a missing key gives nullopt.
  for (std::size_t i = 0; i + 2 <= value->bytes.size(); i += 2) {
    const char16_t c = LoadLE16(&value->bytes[i]);
    if (c == 0) break;
    text += c;
  }
  return Utf16ToCp1250(text);
}

}  // namespace morvane
