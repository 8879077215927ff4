#pragma once
// The Blowfish layer of the package body: ECB, 2 to 32 rounds, a 34-word
// P-array. Its tables live per object, never process-wide.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "NorvStream.h"

namespace morvane {

// Raised for an empty key (length 0 modulo 256) and an impossible fill count.
class ECipherError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Blowfish working tables. The destructor wipes them: after a schedule they
// are key material.
class TBlowfish {
 public:
  static constexpr std::size_t kPWords = 34;
  static constexpr std::size_t kTableWords = kPWords + 4 * 256;

  TBlowfish();
  ~TBlowfish();
  TBlowfish(const TBlowfish&) = delete;
  TBlowfish& operator=(const TBlowfish&) = delete;

  // 16 rounds and the built-in tables.
  void ResetCipherTables();
  // Tables: 1058 words laid out as P[0..33], S0..S3, or nullptr
  // for the built-in ones. Rounds outside 2..32 mean 16; odd ones round up.
  // Returns false for a weak key (a repeated word inside an S-box); raises
  // ECipherError for a key length of 0.
  bool ScheduleKey(const std::uint8_t* key, std::uint8_t keyLength, const std::uint32_t* tables,
                   std::uint8_t rounds);
  // The key's length is taken modulo 256, as the byte-sized length field does.
  bool PrepareKey(const std::string& key);

  void EncipherBlock(std::uint32_t& L, std::uint32_t& R) const;
  void DecipherBlock(std::uint32_t& L, std::uint32_t& R) const;
  // Whole 8-byte blocks in place, halves little-endian; a tail under 8 bytes
  // stays as it is.
  void EncipherBuffer(std::uint8_t* buffer, std::size_t size) const;
  void DecipherBuffer(std::uint8_t* buffer, std::size_t size) const;

  int Rounds() const { return rounds_; }
  const std::uint32_t* P() const { return p_; }
  const std::uint32_t* S(int box) const { return s_[box]; }

 private:
  std::uint32_t F(std::uint32_t x) const {
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 255]) ^ s_[2][(x >> 8) & 255]) + s_[3][x & 255];
  }
  void LoadTables(const std::uint32_t* tables);
  // Rounds 0: the count is taken from `rounds` at run time.
  template <int Rounds>
  void DecipherBlocks(std::uint8_t* buffer, std::size_t blocks, int rounds) const;
  bool HasWeakSBox() const;

  std::uint32_t p_[kPWords];
  std::uint32_t s_[4][256];
  int rounds_ = 16;
};

// Decrypts the whole stream in place and cuts the fill bytes and the fill
// count off its end. An empty stream, or a weak key, leaves it untouched.
void DecryptStream(TMemoryStream& Stream, const std::string& Key);

// What DecryptStream makes of the bytes of `source` from `offset` to its
// end, decrypted as they are read instead of in place: the same fill count
// is cut off, the same errors (ECipherError) are raised, here at
// construction; a weak key leaves the bytes as they are. Reads go anywhere.
class TDecryptingStream : public TStream {
 public:
  TDecryptingStream(TStream& source, std::int64_t offset, const std::string& key);

  std::int64_t Size() const override { return size_; }
  std::int64_t Position() const override { return pos_; }
  void SetPosition(std::int64_t pos) override { pos_ = pos < 0 ? 0 : pos; }
  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void*, std::size_t) override { return 0; }

 private:
  void Load(std::int64_t at);

  TStream& source_;
  std::int64_t offset_;
  std::int64_t rawSize_ = 0;
  std::int64_t encryptedEnd_ = 0;  // the whole 8-byte blocks; a shorter tail stays as it is
  std::int64_t size_ = 0;
  std::int64_t pos_ = 0;
  bool decrypt_ = false;
  TBlowfish cipher_;
  std::vector<std::uint8_t> buffer_;
  std::int64_t bufferAt_ = 0;
};

// Overwrites memory that held a secret in a way the compiler keeps.
void WipeSecret(void* data, std::size_t size);
void WipeSecret(std::string& secret);

}  // namespace morvane
