/*
 * Deciphers Blowfish data, either a whole memory stream in place or piece by piece as another
 * stream is read. A key schedule comes first: it mixes the key into the tables and then replaces
 * them with the cipher's own output, and the block routines work from those tables and the round
 * count. Blocks are independent of each other, so the stream can start deciphering at any multiple
 * of 8. Both paths take the last decrypted byte as the fill count and shorten the data by it.
 */
#include "Blowfish.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ByteOrder.h"
#include "NorvPiTable.h"

namespace morvane {
namespace {

// `cipher` on each of the blocks in place, halves little-endian.
template <typename Cipher>
void EachBlock(std::uint8_t* buffer, std::size_t blocks, Cipher cipher) {
  for (std::uint8_t* at = buffer; blocks != 0; --blocks, at += 8) {
    std::uint32_t L = LoadLE32(at), R = LoadLE32(at + 4);
    cipher(L, R);
    StoreLE32(at, L);
    StoreLE32(at + 4, R);
  }
}

}  // namespace

void WipeSecret(std::string& secret) {
  // The wipe comes before clear(), which sets the length to 0 but need not erase the characters.
  WipeSecret(secret.data(), secret.size());
  secret.clear();
}

TBlowfish::TBlowfish() {
  ResetCipherTables();
}

TBlowfish::~TBlowfish() {
  WipeSecret(p_, sizeof p_);
  WipeSecret(s_, sizeof s_);
}

void TBlowfish::ResetCipherTables() {
  LoadTables(kPiTable);
  rounds_ = 16;
}

void TBlowfish::LoadTables(const std::uint32_t* tables) {
  // Layout: the 34 subkeys, then the four S-boxes.
  std::copy_n(tables, kPWords, p_);
  std::copy_n(tables + kPWords, 4 * 256, &s_[0][0]);
}

bool TBlowfish::ScheduleKey(const std::uint8_t* key, std::uint8_t keyLength, const std::uint32_t* tables,
                            std::uint8_t rounds) {
  LoadTables(tables != nullptr ? tables : kPiTable);
  // 7 becomes 8 and 31 becomes 32, while 1 and 33 fall back to 16. DecipherBlocks relies on the
  // even count, and 32 rounds use all 34 words of p_.
  rounds_ = rounds >= 2 && rounds <= 32 ? rounds + (rounds & 1) : 16;
  // Must precede the loop below, where i % keyLength would divide by zero. The tables and round
  // count are already replaced when this throws.
  if (keyLength == 0) throw ECipherError("Blowfish key is empty");

  const int subkeys = rounds_ + 2;
  // The key repeats over the subkeys in use, first byte highest: key bytes a, b, c put a b c a
  // into p_[0] and b c a b into p_[1].
  for (int i = 0; i < 4 * subkeys; ++i)
    p_[i / 4] ^= static_cast<std::uint32_t>(key[i % keyLength]) << (24 - 8 * (i % 4));

  std::uint32_t L = 0, R = 0;
  // Each step enciphers with the words replaced so far, and L and R carry on into the S-box loop,
  // so the order of both loops shapes the result.
  for (int j = 0; j < subkeys / 2; ++j) {
    EncipherBlock(L, R);
    p_[2 * j] = L;
    p_[2 * j + 1] = R;
  }
  for (auto& box : s_) {
    for (int j = 0; j < 128; ++j) {
      EncipherBlock(L, R);
      box[2 * j] = L;
      box[2 * j + 1] = R;
    }
  }
  // L and R still equal the last two S-box words.
  WipeSecret(&L, sizeof L);
  WipeSecret(&R, sizeof R);
  return !HasWeakSBox();
}

bool TBlowfish::HasWeakSBox() const {
  std::array<std::uint32_t, 256> sorted;
  bool weak = false;
  for (const auto& box : s_) {
    // Sorting a copy puts equal words side by side and leaves the S-box order intact.
    std::copy(std::begin(box), std::end(box), sorted.begin());
    std::sort(sorted.begin(), sorted.end());
    // No early return here: the wipe below must run for either result.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) weak = true;
  }
  WipeSecret(sorted.data(), sizeof sorted);
  return weak;
}

bool TBlowfish::PrepareKey(const std::string& key) {
  return ScheduleKey(reinterpret_cast<const std::uint8_t*>(key.data()), static_cast<std::uint8_t>(key.size()),
                     nullptr, 16);
}

void TBlowfish::EncipherBlock(std::uint32_t& L, std::uint32_t& R) const {
  std::uint32_t l = L, r = R;
  for (int i = 0; i < rounds_; ++i) {
    l ^= p_[i];
    r ^= F(l);
    std::swap(l, r);
  }
  // Undoes the exchange made after the last round, so the two remaining subkeys meet the proper
  // halves.
  std::swap(l, r);
  r ^= p_[rounds_];
  l ^= p_[rounds_ + 1];
  L = l;
  R = r;
}

void TBlowfish::DecipherBlock(std::uint32_t& L, std::uint32_t& R) const {
  std::uint32_t l = L, r = R;
  // The same rounds with the subkeys backwards: for 16 rounds, 17 down to 2, then 1 and 0 after
  // the loop.
  for (int i = rounds_ + 1; i >= 2; --i) {
    l ^= p_[i];
    r ^= F(l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= p_[1];
  l ^= p_[0];
  L = l;
  R = r;
}

// Two rounds per step need no exchange; an even round count leaves the
// halves where they started, so the final exchange becomes crossed outputs.
// Two blocks go through side by side: their rounds do not depend on each
// other, which keeps the table lookups of both in flight.
template <int Rounds>
void TBlowfish::DecipherBlocks(std::uint8_t* buffer, std::size_t blocks, int rounds) const {
  const int n = Rounds != 0 ? Rounds : rounds;
  const std::uint32_t* P = p_;
  std::size_t b = 0;
  for (; b + 2 <= blocks; b += 2) {
    std::uint8_t* at = buffer + 8 * b;
    std::uint32_t l1 = LoadLE32(at), r1 = LoadLE32(at + 4);
    std::uint32_t l2 = LoadLE32(at + 8), r2 = LoadLE32(at + 12);
    for (int i = n + 1; i >= 2; i -= 2) {
      l1 ^= P[i];
      l2 ^= P[i];
      // Folds in the subkey of the following round, which DecipherBlock would apply after its
      // swap. With 16 rounds i runs 17, 15, down to 3, leaving P[1] and P[0] for the outputs.
      r1 ^= F(l1) ^ P[i - 1];
      r2 ^= F(l2) ^ P[i - 1];
      l1 ^= F(r1);
      l2 ^= F(r2);
    }
    StoreLE32(at, r1 ^ P[0]);
    StoreLE32(at + 4, l1 ^ P[1]);
    StoreLE32(at + 8, r2 ^ P[0]);
    StoreLE32(at + 12, l2 ^ P[1]);
  }
  // Takes the one block left over when the count is odd.
  EachBlock(buffer + 8 * b, blocks - b, [this](std::uint32_t& L, std::uint32_t& R) { DecipherBlock(L, R); });
}

void TBlowfish::EncipherBuffer(std::uint8_t* buffer, std::size_t size) const {
  EachBlock(buffer, size / 8, [this](std::uint32_t& L, std::uint32_t& R) { EncipherBlock(L, R); });
}

void TBlowfish::DecipherBuffer(std::uint8_t* buffer, std::size_t size) const {
  if (rounds_ == 16)
    DecipherBlocks<16>(buffer, size / 8, rounds_);
  else
    DecipherBlocks<0>(buffer, size / 8, rounds_);
}

namespace {

constexpr std::size_t kDecryptBuffer = 1 << 16;  // a multiple of the block size

// The size of decrypted data of `size` bytes without its fill: `fill`, the
// last byte, counts the fill bytes in front of it.
std::int64_t SizeWithoutFill(std::int64_t size, std::uint8_t fill) {
  // The count byte goes too: of 16 bytes, a fill of 3 leaves 12, 15 leaves 0 and 16 throws.
  if (fill + std::int64_t{1} > size) throw ECipherError("Blowfish fill count exceeds the data");
  return size - fill - 1;
}

}  // namespace

TDecryptingStream::TDecryptingStream(TStream& source, std::int64_t offset, const std::string& key)
    : source_(source), offset_(offset) {
  const std::int64_t size = std::max<std::int64_t>(source.Size() - offset, 0);
  size_ = rawSize_ = encryptedEnd_ = size;
  // Size is tested first, so an empty source never raises the empty-key error.
  if (size == 0 || !cipher_.PrepareKey(key)) return;
  // Load reads decrypt_ and encryptedEnd_, so both are set before it is called.
  decrypt_ = true;
  encryptedEnd_ = size - size % 8;
  // The fill count is the last byte of the decrypted data.
  Load(size - 1);
  size_ = SizeWithoutFill(size, buffer_[static_cast<std::size_t>(size - 1 - bufferAt_)]);
}

void TDecryptingStream::Load(std::int64_t at) {
  bufferAt_ = at - at % 8;
  // Bounded by rawSize_, not size_: the last block must be read whole, fill included, to be
  // deciphered.
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kDecryptBuffer, rawSize_ - bufferAt_));
  buffer_.resize(n);
  source_.SetPosition(offset_ + bufferAt_);
  source_.ReadBuffer(buffer_.data(), n);
  if (decrypt_ && bufferAt_ < encryptedEnd_)
    cipher_.DecipherBuffer(buffer_.data(), static_cast<std::size_t>(std::min<std::int64_t>(
                                               static_cast<std::int64_t>(n), encryptedEnd_ - bufferAt_)));
}

std::size_t TDecryptingStream::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count && pos_ < size_) {
    // SetPosition only stores pos_, so a seek costs a load only when it leaves the buffered range.
    if (pos_ < bufferAt_ || pos_ >= bufferAt_ + static_cast<std::int64_t>(buffer_.size())) Load(pos_);
    const auto from = static_cast<std::size_t>(pos_ - bufferAt_);
    const std::size_t n =
        std::min({count - done, buffer_.size() - from, static_cast<std::size_t>(size_ - pos_)});
    std::memcpy(out + done, buffer_.data() + from, n);
    done += n;
    pos_ += static_cast<std::int64_t>(n);
  }
  return done;
}

void DecryptStream(TMemoryStream& Stream, const std::string& Key) {
  const std::int64_t size = Stream.Size();
  if (size == 0) return;
  TBlowfish cipher;
  if (!cipher.PrepareKey(Key)) return;
  cipher.DecipherBuffer(Stream.Memory(), static_cast<std::size_t>(size));
  // The count is readable only after deciphering; if it is impossible, the throw leaves the stream
  // deciphered at its full length.
  Stream.SetSize(SizeWithoutFill(size, Stream.Memory()[size - 1]));
}

}  // namespace morvane
