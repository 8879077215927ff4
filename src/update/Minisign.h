#pragma once
// minisign keys and signatures: Ed25519 over the BLAKE2b-512 prehash of the
// data ("ED", minisign's default) or over the data itself (legacy "Ed"), and
// a global signature over the signature and the trusted comment. Files made
// here are read by the minisign tool and the other way round.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::update {

using MinisignKeyId = std::array<std::uint8_t, 8>;

// minisign shows key ids as 16 upper-case hex digits, little-endian.
std::string KeyIdText(const MinisignKeyId& id);

struct MinisignPublicKey {
  MinisignKeyId keyId{};
  std::array<std::uint8_t, 32> key{};

  // The base64 line alone, or the file: "untrusted comment: ..." then the
  // line. Throws ETrustError(PublicKeyDamaged).
  static MinisignPublicKey Parse(std::string_view text);
  std::string Base64() const;
  std::string FileText() const;
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false: legacy "Ed"
  MinisignKeyId keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string untrustedComment;  // without "untrusted comment: "
  std::string trustedComment;    // without "trusted comment: "
  std::array<std::uint8_t, 64> globalSignature{};

  // Throws ETrustError(SignatureDamaged).
  static MinisignSignature Parse(std::string_view text);
  std::string FileText() const;
};

// Throws ETrustError: WrongKey when another key signed, BadSignature when
// the signature or the trusted comment does not hold.
void Verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data);

// Scrypt cost of an encrypted secret key; minisign's defaults.
struct ScryptCost {
  std::uint64_t opsLimit = 33554432;
  std::uint64_t memLimit = 1073741824;
};

// A secret key, wiped from memory with the object.
class MinisignSecretKey {
 public:
  MinisignSecretKey() = default;
  ~MinisignSecretKey();
  MinisignSecretKey(const MinisignSecretKey&) = delete;
  MinisignSecretKey& operator=(const MinisignSecretKey&) = delete;
  MinisignSecretKey(MinisignSecretKey&& other) noexcept;
  MinisignSecretKey& operator=(MinisignSecretKey&& other) noexcept;

  static MinisignSecretKey Generate();
  // Whether the key file needs a password. Throws ESecretKeyError.
  static bool IsEncrypted(std::string_view fileText);
  // The key file: "untrusted comment: ..." then the base64 line. The
  // password is ignored for a key that has none. Throws ESecretKeyError,
  // also for a wrong password.
  static MinisignSecretKey Parse(std::string_view fileText, std::string_view password);
  // An empty password writes the key unencrypted, as `minisign -G -W` does.
  std::string FileText(std::string_view password, ScryptCost cost = {}) const;

  const MinisignKeyId& KeyId() const { return keyId_; }
  MinisignPublicKey PublicKey() const;
  MinisignSignature Sign(std::string_view data, const std::string& trustedComment,
                         const std::string& untrustedComment = "signature from minisign secret key",
                         bool prehashed = true) const;

 private:
  MinisignKeyId keyId_{};
  std::array<std::uint8_t, 64> secret_{};  // libsodium's Ed25519 secret key: seed, public key
};

}  // namespace morvane::update
