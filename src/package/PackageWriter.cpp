/*
 * Lays entries out as one collection image and wraps it in a package: two mark bytes, then a body
 * that may be compressed and enciphered. WritePackageStream builds the image in memory and hands
 * it to WritePackageImage, which picks the path: without a key the body goes straight to Dest,
 * with one it is gathered in memory and enciphered there first. A caller with a single entry can
 * instead fill the head through WriteSingleEntryHead, place the data after it and pass the result
 * to WritePackageImage.
 */
#include "PackageWriter.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "Blowfish.h"
#include "ByteOrder.h"
#include "PackageFormat.h"

namespace morvane {
namespace {

using namespace container;

constexpr std::size_t kMaxInt32 = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

void CheckEntry(const std::string& name, std::size_t dataSize) {
  // The length field has 16 bits, so 65535 is the longest name that PutEntryHead can store without
  // losing high bits.
  if (name.size() > 0xFFFF) throw EPackageWriteError("An entry name is longer than 65535 bytes");
  if (dataSize > kMaxInt32) throw EPackageWriteError("An entry is larger than 2 GiB");
}

// The signature and the entry count; returns the end.
std::uint8_t* PutImageHead(std::uint8_t* at, std::size_t count) {
  at = std::copy(std::begin(kSignature), std::end(kSignature), at);
  StoreLE32(at, static_cast<std::uint32_t>(count));
  return at + kCountField;
}

// The image as the body wants it: compressed or as it is.
void WriteBody(std::span<const std::uint8_t> image, const TPackageOptions& options, TStream& dest,
               const TEncodeProgress& progress) {
  if (options.Compressed)
    EncodeLzhStream(image, dest, progress, options.Threads);
  else
    dest.WriteBuffer(image.data(), image.size());
}

// The fields before an entry's data (EntryHeadSize bytes); returns the end.
std::uint8_t* PutEntryHead(std::uint8_t* at, const std::string& name, std::size_t dataSize) {
  // Low byte first: a 300-byte name (0x012C) is stored as 2C 01.
  at[0] = static_cast<std::uint8_t>(name.size());
  at[1] = static_cast<std::uint8_t>(name.size() >> 8);
  at = std::copy(name.begin(), name.end(), at + kNameLengthField);
  StoreLE32(at, static_cast<std::uint32_t>(dataSize));
  return at + kDataLengthField;
}

}  // namespace

void WriteCollectionImage(const std::vector<TPackageEntry>& entries, TStream& Dest) {
  if (entries.size() > kMaxInt32) throw EPackageWriteError("Too many entries for one package");
  // Every entry is checked before the first write, so an oversized one leaves Dest untouched.
  for (const auto& e : entries) CheckEntry(e.Name, e.Data.size());
  std::uint8_t imageHead[kImageHeadSize];
  PutImageHead(imageHead, entries.size());
  Dest.WriteBuffer(imageHead, sizeof imageHead);
  std::vector<std::uint8_t> head;
  for (const auto& e : entries) {
    head.resize(EntryHeadSize(e.Name));
    PutEntryHead(head.data(), e.Name, e.Data.size());
    Dest.WriteBuffer(head.data(), head.size());
    Dest.WriteBuffer(e.Data.data(), e.Data.size());
  }
}

void EncryptStream(TMemoryStream& Stream, const std::string& Key) {
  if (Key.empty() || Key.size() > 255) throw EPackageWriteError("A package key must be 1 to 255 bytes long");
  TBlowfish cipher;
  if (!cipher.PrepareKey(Key)) throw EPackageWriteError("The package key is weak; choose another one");

  const std::int64_t size = Stream.Size();
  // The last byte holds the count of zeros before it, and at least that byte is added: 13 bytes
  // give fill 2 and grow by 0, 0, 2 to 16, while 16 bytes give fill 7 and grow to 24.
  const auto fill = static_cast<std::uint8_t>(7 - size % 8);
  const std::uint8_t tail[8] = {0, 0, 0, 0, 0, 0, 0, fill};
  Stream.SetPosition(size);
  Stream.WriteBuffer(tail + 7 - fill, fill + 1u);

  cipher.EncipherBuffer(Stream.Memory(), static_cast<std::size_t>(Stream.Size()));
  Stream.SetPosition(0);
}

std::size_t SingleEntryHeadSize(const std::string& name) {
  return kImageHeadSize + EntryHeadSize(name);
}

void WriteSingleEntryHead(std::span<std::uint8_t> head, const std::string& name, std::size_t dataSize) {
  CheckEntry(name, dataSize);
  if (head.size() != SingleEntryHeadSize(name))
    throw std::invalid_argument("WriteSingleEntryHead: wrong size");
  // PutImageHead runs first, as the argument, and the end it returns is where the entry head
  // starts.
  PutEntryHead(PutImageHead(head.data(), 1), name, dataSize);
}

void WritePackageImage(std::span<const std::uint8_t> image, const TPackageOptions& options, TStream& Dest,
                       const TEncodeProgress& progress) {
  const bool encrypted = !options.Key.empty();
  const auto marks = MarkBytes({options.Compressed, encrypted});
  if (!encrypted) {
    // Straight into Dest; the one refusal of the encoder comes first.
    if (options.Compressed && image.size() > kMaxInt32)
      throw ELzhEncodeError("Input too large for a compressed stream");
    Dest.WriteBuffer(marks.data(), marks.size());
    WriteBody(image, options, Dest, progress);
    return;
  }
  // The cipher works in place on the finished, padded body, so that is gathered in memory; Dest
  // gets nothing until encryption has succeeded, and a refused key leaves it untouched.
  TMemoryStream body;
  WriteBody(image, options, body, progress);
  EncryptStream(body, options.Key);
  Dest.WriteBuffer(marks.data(), marks.size());
  Dest.WriteBuffer(body.Memory(), static_cast<std::size_t>(body.Size()));
}

void WritePackageStream(const std::vector<TPackageEntry>& entries, const TPackageOptions& options,
                        TStream& Dest, const TEncodeProgress& progress) {
  TMemoryStream image;
  std::size_t imageSize = kImageHeadSize;
  for (const auto& e : entries) imageSize += EntryHeadSize(e.Name) + e.Data.size();
  image.Reserve(imageSize);
  WriteCollectionImage(entries, image);
  WritePackageImage({image.Memory(), static_cast<std::size_t>(image.Size())}, options, Dest, progress);
}

}  // namespace morvane
