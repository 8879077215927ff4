#pragma once
// The package container, as the reader and the writer both lay it out:
//
//   mark "&" (compressed) or " ", mark "*" (encrypted) or " ", then the body:
//   the collection image, compressed first and encrypted second when marked.
//
// The collection image: the signature, a 32-bit entry count, then per entry
// a 16-bit name length, the name (Windows-1250), a 32-bit data length and
// the data. Numbers are little-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvane::container {

constexpr std::uint8_t kCompressedMark = 0x26;  // '&'
constexpr std::uint8_t kEncryptedMark = 0x2A;   // '*'
constexpr std::uint8_t kPlainMark = 0x20;       // what the writer puts for a mark not set
// The body starts past the two marks.
constexpr std::int64_t kBodyStart = 2;

constexpr std::uint8_t kSignature[8] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr std::size_t kCountField = 4;
constexpr std::size_t kNameLengthField = 2;
constexpr std::size_t kDataLengthField = 4;
// The signature and the entry count.
constexpr std::size_t kImageHeadSize = sizeof kSignature + kCountField;

// The bytes of an entry that stand before its data.
constexpr std::size_t EntryHeadSize(std::string_view name) {
  return kNameLengthField + name.size() + kDataLengthField;
}

struct Marks {
  bool compressed;
  bool encrypted;
};

// Any byte but the two marks means "not set".
constexpr Marks ReadMarks(const std::uint8_t (&marks)[kBodyStart]) {
  return {marks[0] == kCompressedMark, marks[1] == kEncryptedMark};
}

constexpr std::array<std::uint8_t, kBodyStart> MarkBytes(Marks marks) {
  return {marks.compressed ? kCompressedMark : kPlainMark, marks.encrypted ? kEncryptedMark : kPlainMark};
}

}  // namespace morvane::container
