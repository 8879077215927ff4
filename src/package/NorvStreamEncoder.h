#pragma once
// The -lh5- encoder, the writing side of DecodeLzhStream: LZ77 over the
// 8 KiB window (hash chains, lazy matching) and canonical Huffman codes sent
// at the start of every block.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

#include "NorvStream.h"

namespace morvane {

// Input that the 32-bit signed size field cannot describe.
class ELzhEncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Called now and then with the count of input bytes encoded so far.
using TEncodeProgress = std::function<void(std::size_t done)>;

// The -lh5- blocks of `data` alone, as an LHA archive member carries them.
// Empty input gives no bytes. Large inputs are encoded in pieces on up to
// `threads` threads (0: as many as the machine runs at once); the bytes are
// the same whatever the number. `progress` is called on the calling thread.
std::vector<std::uint8_t> EncodeLh5(std::span<const std::uint8_t> data, const TEncodeProgress& progress = {},
                                    unsigned threads = 0);

// Writes the 4-byte decoded size and the -lh5- blocks of `data` to Dest at
// its position: the stream that DecodeLzhStream reads. Raises
// ELzhEncodeError for 2 GiB of input or more.
void EncodeLzhStream(std::span<const std::uint8_t> data, TStream& Dest, const TEncodeProgress& progress = {},
                     unsigned threads = 0);

// Lengths of a complete canonical code for the frequencies, none over 16
// bits; unused symbols get 0, and so does every symbol when fewer than two
// are used (such a code is sent as its one symbol). Up to 510 symbols.
void HuffmanCodeLengths(std::span<const std::uint32_t> freq, std::span<std::uint8_t> lengths);

}  // namespace morvane
