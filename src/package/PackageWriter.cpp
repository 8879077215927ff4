#include "PackageWriter.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "ByteOrder.h"
#include "NorvStreamRoutines.h"

namespace morvane {
namespace {

constexpr std::uint8_t kCompressedMark = 0x26;  // '&'
constexpr std::uint8_t kEncryptedMark = 0x2A;   // '*'
constexpr std::uint8_t kPlainMark = 0x20;
constexpr std::uint8_t kSignature[8] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr std::size_t kMaxInt32 = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

void PutLE32(TStream& dest, std::uint32_t v) {
  std::uint8_t b[4];
  StoreLE32(b, v);
  dest.WriteBuffer(b, 4);
}

void CheckEntry(const std::string& name, std::size_t dataSize) {
  if (name.size() > 0xFFFF) throw EPackageWriteError("An entry name is longer than 65535 bytes");
  if (dataSize > kMaxInt32) throw EPackageWriteError("An entry is larger than 2 GiB");
}

}  // namespace

void WriteCollectionImage(const std::vector<TPackageEntry>& entries, TStream& Dest) {
  if (entries.size() > kMaxInt32) throw EPackageWriteError("Too many entries for one package");
  for (const auto& e : entries) CheckEntry(e.Name, e.Data.size());
  Dest.WriteBuffer(kSignature, sizeof kSignature);
  PutLE32(Dest, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) {
    const auto nameLength = static_cast<std::uint16_t>(e.Name.size());
    const std::uint8_t field[2] = {static_cast<std::uint8_t>(nameLength),
                                   static_cast<std::uint8_t>(nameLength >> 8)};
    Dest.WriteBuffer(field, 2);
    Dest.WriteBuffer(e.Name.data(), e.Name.size());
    PutLE32(Dest, static_cast<std::uint32_t>(e.Data.size()));
    Dest.WriteBuffer(e.Data.data(), e.Data.size());
  }
}

void EncryptStream(TMemoryStream& Stream, const std::string& Key) {
  if (Key.empty() || Key.size() > 255) throw EPackageWriteError("A package key must be 1 to 255 bytes long");
  TBlowfish cipher;
  if (!cipher.PrepareKey(Key)) throw EPackageWriteError("The package key is weak; choose another one");

  const std::int64_t size = Stream.Size();
  const auto fill = static_cast<std::uint8_t>(7 - size % 8);
  const std::uint8_t tail[8] = {0, 0, 0, 0, 0, 0, 0, fill};
  Stream.SetPosition(size);
  Stream.WriteBuffer(tail + 7 - fill, fill + 1u);

  std::uint8_t* at = Stream.Memory();
  for (std::int64_t left = Stream.Size(); left >= 8; left -= 8, at += 8) {
    std::uint32_t L = LoadLE32(at), R = LoadLE32(at + 4);
    cipher.EncipherBlock(L, R);
    StoreLE32(at, L);
    StoreLE32(at + 4, R);
  }
  Stream.SetPosition(0);
}

std::size_t SingleEntryHeadSize(const std::string& name) {
  return sizeof kSignature + 4 + 2 + name.size() + 4;
}

void WriteSingleEntryHead(std::span<std::uint8_t> head, const std::string& name, std::size_t dataSize) {
  CheckEntry(name, dataSize);
  if (head.size() != SingleEntryHeadSize(name))
    throw std::invalid_argument("WriteSingleEntryHead: wrong size");
  std::uint8_t* at = std::copy(std::begin(kSignature), std::end(kSignature), head.data());
  StoreLE32(at, 1);
  at[4] = static_cast<std::uint8_t>(name.size());
  at[5] = static_cast<std::uint8_t>(name.size() >> 8);
  at = std::copy(name.begin(), name.end(), at + 6);
  StoreLE32(at, static_cast<std::uint32_t>(dataSize));
}

void WritePackageImage(std::span<const std::uint8_t> image, const TPackageOptions& options, TStream& Dest,
                       const TEncodeProgress& progress) {
  const bool encrypted = !options.Key.empty();
  const std::uint8_t marks[2] = {options.Compressed ? kCompressedMark : kPlainMark,
                                 encrypted ? kEncryptedMark : kPlainMark};
  if (!encrypted) {
    // Straight into Dest; the one refusal of the encoder comes first.
    if (options.Compressed && image.size() > kMaxInt32)
      throw ELzhEncodeError("Input too large for a compressed stream");
    Dest.WriteBuffer(marks, 2);
    if (options.Compressed)
      EncodeLzhStream(image, Dest, progress, options.Threads);
    else
      Dest.WriteBuffer(image.data(), image.size());
    return;
  }
  TMemoryStream body;
  if (options.Compressed)
    EncodeLzhStream(image, body, progress, options.Threads);
  else
    body.WriteBuffer(image.data(), image.size());
  EncryptStream(body, options.Key);
  Dest.WriteBuffer(marks, 2);
  Dest.WriteBuffer(body.Memory(), static_cast<std::size_t>(body.Size()));
}

void WritePackageStream(const std::vector<TPackageEntry>& entries, const TPackageOptions& options,
                        TStream& Dest, const TEncodeProgress& progress) {
  TMemoryStream image;
  std::size_t imageSize = 12;
  for (const auto& e : entries) imageSize += 6 + e.Name.size() + e.Data.size();
  image.Reserve(imageSize);
  WriteCollectionImage(entries, image);
  WritePackageImage({image.Memory(), static_cast<std::size_t>(image.Size())}, options, Dest, progress);
}

}  // namespace morvane
