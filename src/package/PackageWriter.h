#pragma once
// The writing side of TNorvStreams: the collection image, and the package
// around it (marks, the optional -lh5- layer, the optional Blowfish layer).

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "NorvStream.h"
#include "NorvStreamEncoder.h"

namespace morvane {

// A package that cannot be written as asked: a name or data too long for its
// field, or a key the reader could not use.
class EPackageWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TPackageEntry {
  std::string Name;  // Windows-1250, as the reader gives it back
  std::span<const std::uint8_t> Data;
};

struct TPackageOptions {
  bool Compressed = true;  // mark "&" and an -lh5- body; otherwise mark " "
  std::string Key;         // not empty: mark "*" and a Blowfish body
  unsigned Threads = 0;    // for the encoder; 0: as many as the machine runs
};

// Signature, entry count, then the entries in the order given.
void WriteCollectionImage(const std::vector<TPackageEntry>& entries, TStream& Dest);

// The bytes of a one-entry collection image that stand before the entry's
// data, so that a caller can read the data straight in after them.
std::size_t SingleEntryHeadSize(const std::string& name);
// Writes them for data of `dataSize` bytes; `head` has SingleEntryHeadSize
// bytes.
void WriteSingleEntryHead(std::span<std::uint8_t> head, const std::string& name, std::size_t dataSize);

// The whole package of a collection image laid out already.
void WritePackageImage(std::span<const std::uint8_t> image, const TPackageOptions& options, TStream& Dest,
                       const TEncodeProgress& progress = {});

// The whole package at Dest's position: the image is compressed first and the
// result encrypted second, the order in which the reader peels them.
void WritePackageStream(const std::vector<TPackageEntry>& entries, const TPackageOptions& options,
                        TStream& Dest, const TEncodeProgress& progress = {});

// Appends fill bytes and the fill count so that the length is a multiple of
// 8, then enciphers the stream in place. Raises EPackageWriteError for a key
// that DecryptStream would refuse or that would leave the body unchanged (a
// weak key), and for a key over 255 bytes, which the reader would cut to its
// length modulo 256.
void EncryptStream(TMemoryStream& Stream, const std::string& Key);

}  // namespace morvane
