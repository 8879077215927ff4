/*
 * Reads, writes, makes and checks minisign keys and signatures with libsodium. Each parser splits
 * its text into lines, decodes a base64 line to a fixed number of bytes and cuts it at fixed
 * offsets; the FileText methods lay out the same bytes in reverse. Sign and Verify both build
 * their input through SignedBytes and GlobalBytes, so a change there alters both sides at once. A
 * secret key goes through DecodeSecretKey, then XorPassword if it is encrypted, then the checksum
 * and key pair tests. Faults in public keys and signatures throw ETrustError, those of secret keys
 * ESecretKeyError.
 */
#include "Minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "SourceTrust.h"
#include "TextParse.h"

namespace morvane::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// minisign's own bounds are 1 KiB and 8 KiB for the two comments.
constexpr std::size_t kMaxSignatureFile = 16 * 1024;

// Algorithm letters, key id, Ed25519 key: 42 bytes, so 56 base64 characters.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
// sig alg, kdf alg, checksum alg, salt, ops, mem; then key id, key, checksum
// (the part the scrypt stream covers).
constexpr std::size_t kSecretHead = 2 + 2 + 2 + 32 + 8 + 8;
constexpr std::size_t kSecretBody = 8 + 64 + 32;
// 54 + 104 = 158 bytes. The offsets used below follow from these sums: salt at 6, ops at 38, mem
// at 46, body at 54, and within the body the key at 8 and the checksum at 72.
constexpr std::size_t kSecretKeyBytes = kSecretHead + kSecretBody;

// Lines without their LF or CR LF; trailing empty lines dropped.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines = SplitLines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Takes off blanks and tabs only: a CR left at the end stays and makes Base64Decode refuse the
// line.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// substr stops at the end of a shorter `s`, which then compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Exactly `size` bytes, or false.
bool Base64Decode(std::string_view text, std::uint8_t* out, std::size_t size) {
  // Four characters carry three bytes; the 3 spare bytes cover an incomplete last group. 56
  // characters get 45 bytes of room for the 42 they hold.
  std::vector<std::uint8_t> buf(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Because `end` is passed, libsodium may report success after stopping at a foreign character;
  // only the comparison with the end of the text rejects what follows. `out` is written on success
  // alone.
  if (sodium_base642bin(buf.data(), buf.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || len != size) {
    // The buffer may hold a secret key, so it is wiped on both ways out.
    sodium_memzero(buf.data(), buf.size());
    return false;
  }
  std::memcpy(out, buf.data(), size);
  sodium_memzero(buf.data(), buf.size());
  return true;
}

std::string Base64Encode(const std::uint8_t* data, std::size_t size) {
  // The encoded length counts the closing NUL: 42 bytes ask for 57 characters, and the resize
  // below leaves 56.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Starts at the highest byte, so p[0] ends up lowest: 01 02 followed by zeros gives 0x0201.
std::uint64_t Le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void PutLe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// BLAKE2b-256 over the algorithm letters, the key id and the secret key in the clear. After
// decryption it is what tells a right password from a wrong one.
void Checksum(const MinisignKeyId& id, const std::uint8_t* secret, std::uint8_t out[32]) {
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, 32);
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>("Ed"), 2);
  crypto_generichash_update(&st, id.data(), id.size());
  crypto_generichash_update(&st, secret, 64);
  crypto_generichash_final(&st, out, 32);
}

// The bytes the Ed25519 signature covers: the BLAKE2b-512 of the data, or
// the data itself for the legacy form.
std::string SignedBytes(std::string_view data, bool prehashed) {
  // The legacy form copies the whole data; the prehash is 64 bytes however long the data is.
  if (!prehashed) return std::string(data);
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return hash;
}

// The signature's 64 bytes, then the trusted comment without its prefix or line end. Every
// character of the comment counts, blanks included.
std::string GlobalBytes(const MinisignSignature& s) {
  std::string bytes(reinterpret_cast<const char*>(s.signature.data()), s.signature.size());
  return bytes + s.trustedComment;
}

// Applies the scrypt stream of the password to the encrypted part.
void XorPassword(std::uint8_t* body, std::string_view password, const std::uint8_t* salt, std::uint64_t ops,
                 std::uint64_t mem) {
  // XOR undoes itself, so Parse decrypts and FileText encrypts with this one function. If the
  // derivation fails, `body` is still unchanged.
  std::array<std::uint8_t, kSecretBody> stream;
  if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(), salt,
                                         ops, static_cast<std::size_t>(mem)) != 0)
    throw ESecretKeyError("Cannot derive the key from the password (out of memory?)");
  for (std::size_t i = 0; i < kSecretBody; ++i) body[i] ^= stream[i];
  sodium_memzero(stream.data(), stream.size());
}

// The secret key's bytes decoded from its file. Throws ESecretKeyError.
std::array<std::uint8_t, kSecretKeyBytes> DecodeSecretKey(std::string_view fileText) {
  const auto lines = Lines(fileText);
  std::array<std::uint8_t, kSecretKeyBytes> raw;
  if (lines.size() != 2 || !StartsWith(lines[0], kUntrusted) ||
      !Base64Decode(Trimmed(lines[1]), raw.data(), raw.size()))
    throw ESecretKeyError("Not a minisign secret key file");
  // The key derivation field is "Sc" for an encrypted key and two zero bytes for a plain one;
  // memcmp is needed because a string comparison would stop at the first zero.
  if (std::memcmp(raw.data(), "Ed", 2) != 0 || std::memcmp(raw.data() + 4, "B2", 2) != 0 ||
      (std::memcmp(raw.data() + 2, "Sc", 2) != 0 && std::memcmp(raw.data() + 2, "\0\0", 2) != 0)) {
    sodium_memzero(raw.data(), raw.size());
    throw ESecretKeyError("Unsupported minisign secret key (algorithm)");
  }
  // The caller receives the secret bytes and has to wipe them.
  return raw;
}

}  // namespace

std::string KeyIdText(const MinisignKeyId& id) {
  // No leading zeros: minisign writes its key files so.
  char buf[17];
  // 16 digits and the NUL fill the buffer. The id EF CD AB followed by five zero bytes prints as
  // "ABCDEF".
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(Le64(id.data())));
  return buf;
}

MinisignPublicKey MinisignPublicKey::Parse(std::string_view text) {
  const auto lines = Lines(text);
  std::string_view line;
  if (lines.size() == 1)
    line = lines[0];
  else if (lines.size() == 2 && StartsWith(lines[0], kUntrusted))
    line = lines[1];
  else
    throw ETrustError(TrustFault::PublicKeyDamaged);
  // The id starts at 2 and the key at 10, as Base64 writes them.
  std::array<std::uint8_t, kPublicKeyBytes> raw;
  if (!Base64Decode(Trimmed(line), raw.data(), raw.size()) || std::memcmp(raw.data(), "Ed", 2) != 0)
    throw ETrustError(TrustFault::PublicKeyDamaged);
  MinisignPublicKey k;
  std::memcpy(k.keyId.data(), raw.data() + 2, 8);
  std::memcpy(k.key.data(), raw.data() + 10, 32);
  return k;
}

std::string MinisignPublicKey::Base64() const {
  std::array<std::uint8_t, kPublicKeyBytes> raw;
  std::memcpy(raw.data(), "Ed", 2);
  std::memcpy(raw.data() + 2, keyId.data(), 8);
  std::memcpy(raw.data() + 10, key.data(), 32);
  return Base64Encode(raw.data(), raw.size());
}

// The id in the comment is for the reader: Parse takes it from the decoded bytes.
std::string MinisignPublicKey::FileText() const {
  return std::string(kUntrusted) + "minisign public key " + KeyIdText(keyId) + "\n" + Base64() + "\n";
}

MinisignSignature MinisignSignature::Parse(std::string_view text) {
  const auto lines = Lines(text);
  // A CR left inside a comment (a line ending in CR CR LF) would be written
  // back as a line end: the signer never makes one, so the parser takes none.
  if (text.size() > kMaxSignatureFile || lines.size() != 4 || !StartsWith(lines[0], kUntrusted) ||
      !StartsWith(lines[2], kTrusted) || lines[0].find('\r') != std::string_view::npos ||
      lines[2].find('\r') != std::string_view::npos)
    throw ETrustError(TrustFault::SignatureDamaged);
  MinisignSignature s;
  // Only the first signature carries algorithm letters and a key id; the global one is 64 bare
  // bytes.
  std::array<std::uint8_t, kSignatureBytes> raw;
  if (!Base64Decode(Trimmed(lines[1]), raw.data(), raw.size()) ||
      !Base64Decode(Trimmed(lines[3]), s.globalSignature.data(), s.globalSignature.size()))
    throw ETrustError(TrustFault::SignatureDamaged);
  // The case of the second letter alone decides between prehash and legacy.
  if (std::memcmp(raw.data(), "ED", 2) == 0)
    s.prehashed = true;
  else if (std::memcmp(raw.data(), "Ed", 2) == 0)
    s.prehashed = false;
  else
    throw ETrustError(TrustFault::SignatureDamaged);
  std::memcpy(s.keyId.data(), raw.data() + 2, 8);
  std::memcpy(s.signature.data(), raw.data() + 10, 64);
  // The comments are kept untrimmed: GlobalBytes needs the trusted one exactly as it was signed.
  s.untrustedComment = std::string(lines[0].substr(kUntrusted.size()));
  s.trustedComment = std::string(lines[2].substr(kTrusted.size()));
  return s;
}

std::string MinisignSignature::FileText() const {
  std::array<std::uint8_t, kSignatureBytes> raw;
  std::memcpy(raw.data(), prehashed ? "ED" : "Ed", 2);
  std::memcpy(raw.data() + 2, keyId.data(), 8);
  std::memcpy(raw.data() + 10, signature.data(), 64);
  return std::string(kUntrusted) + untrustedComment + "\n" + Base64Encode(raw.data(), raw.size()) + "\n" +
         std::string(kTrusted) + trustedComment + "\n" +
         Base64Encode(globalSignature.data(), globalSignature.size()) + "\n";
}

void Verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data) {
  EnsureSodium();
  // Compared first, so that another signer's key is reported as such and not as a bad signature.
  if (key.keyId != signature.keyId) throw ETrustError(TrustFault::WrongKey);
  const std::string signedBytes = SignedBytes(data, signature.prehashed);
  const std::string global = GlobalBytes(signature);
  // Both signatures must hold: the first covers the data, the second binds the trusted comment to
  // the first. Neither covers the untrusted comment.
  if (crypto_sign_verify_detached(signature.signature.data(),
                                  reinterpret_cast<const unsigned char*>(signedBytes.data()),
                                  signedBytes.size(), key.key.data()) != 0 ||
      crypto_sign_verify_detached(signature.globalSignature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0)
    throw ETrustError(TrustFault::BadSignature);
}

// sodium_memzero, unlike a plain memset, is not optimised away on an object about to end.
MinisignSecretKey::~MinisignSecretKey() {
  sodium_memzero(secret_.data(), secret_.size());
}

// Moving a std::array of bytes copies it, so the source has to be wiped here; it keeps its key id.
MinisignSecretKey::MinisignSecretKey(MinisignSecretKey&& other) noexcept
    : keyId_(other.keyId_), secret_(other.secret_) {
  sodium_memzero(other.secret_.data(), other.secret_.size());
}

MinisignSecretKey& MinisignSecretKey::operator=(MinisignSecretKey&& other) noexcept {
  // Without this test a self-move would wipe the key.
  if (this != &other) {
    keyId_ = other.keyId_;
    secret_ = other.secret_;
    sodium_memzero(other.secret_.data(), other.secret_.size());
  }
  return *this;
}

MinisignSecretKey MinisignSecretKey::Generate() {
  EnsureSodium();
  MinisignSecretKey k;
  std::array<std::uint8_t, 32> pk;
  // `pk` is only there for the call: the second half of the secret key repeats it, and PublicKey
  // reads it from there.
  crypto_sign_keypair(pk.data(), k.secret_.data());
  // The id is random and not derived from the key.
  randombytes_buf(k.keyId_.data(), k.keyId_.size());
  return k;
}

bool MinisignSecretKey::IsEncrypted(std::string_view fileText) {
  auto raw = DecodeSecretKey(fileText);
  const bool encrypted = std::memcmp(raw.data() + 2, "Sc", 2) == 0;
  sodium_memzero(raw.data(), raw.size());
  return encrypted;
}

MinisignSecretKey MinisignSecretKey::Parse(std::string_view fileText, std::string_view password) {
  EnsureSodium();
  auto raw = DecodeSecretKey(fileText);
  // Wipes on every way out, also when XorPassword or a check below throws.
  struct Wipe {
    std::array<std::uint8_t, kSecretKeyBytes>& raw;
    ~Wipe() { sodium_memzero(raw.data(), raw.size()); }
  } wipe{raw};
  std::uint8_t* body = raw.data() + kSecretHead;
  const bool encrypted = std::memcmp(raw.data() + 2, "Sc", 2) == 0;
  if (encrypted) XorPassword(body, password, raw.data() + 6, Le64(raw.data() + 38), Le64(raw.data() + 46));

  MinisignSecretKey k;
  std::memcpy(k.keyId_.data(), body, 8);
  std::memcpy(k.secret_.data(), body + 8, 64);
  std::uint8_t sum[32];
  Checksum(k.keyId_, k.secret_.data(), sum);
  // minisign 0.11 leaves the checksum of an unencrypted key empty.
  static const std::uint8_t kNone[32] = {};
  // An empty checksum is accepted for a plain key only; an encrypted one must always match.
  const bool sumOk =
      sodium_memcmp(sum, body + 72, 32) == 0 || (!encrypted && std::memcmp(body + 72, kNone, 32) == 0);
  // The second half of the secret key is the public key; both must agree.
  std::array<std::uint8_t, 32> pk, seedPk, seed;
  // The pair is made again from the seed and its public key compared with the stored half. With
  // halves that disagree, the signatures would not verify.
  crypto_sign_ed25519_sk_to_seed(seed.data(), k.secret_.data());
  std::array<std::uint8_t, 64> again;
  crypto_sign_seed_keypair(seedPk.data(), again.data(), seed.data());
  crypto_sign_ed25519_sk_to_pk(pk.data(), k.secret_.data());
  const bool pairOk = sodium_memcmp(pk.data(), seedPk.data(), 32) == 0;
  sodium_memzero(seed.data(), seed.size());
  sodium_memzero(again.data(), again.size());
  // A wrong password and a damaged body look the same here, so the message names both.
  if (!sumOk || !pairOk)
    throw ESecretKeyError(encrypted ? "Wrong password for the secret key (or the key file is damaged)"
                                    : "The secret key file is damaged");
  return k;
}

std::string MinisignSecretKey::FileText(std::string_view password, ScryptCost cost) const {
  EnsureSodium();
  // Zeroed, so an unencrypted key leaves salt, ops and mem at zero.
  std::array<std::uint8_t, kSecretKeyBytes> raw{};
  struct Wipe {
    std::array<std::uint8_t, kSecretKeyBytes>& raw;
    ~Wipe() { sodium_memzero(raw.data(), raw.size()); }
  } wipe{raw};
  const bool encrypted = !password.empty();
  std::memcpy(raw.data(), "Ed", 2);
  std::memcpy(raw.data() + 2, encrypted ? "Sc" : "\0\0", 2);
  std::memcpy(raw.data() + 4, "B2", 2);
  std::uint8_t* body = raw.data() + kSecretHead;
  std::memcpy(body, keyId_.data(), 8);
  std::memcpy(body + 8, secret_.data(), 64);
  // Has to come before XorPassword, which encrypts the checksum too.
  Checksum(keyId_, secret_.data(), body + 72);
  if (encrypted) {
    // A new salt for each file, so the same password never reuses a stream on purpose; salt and
    // cost stay readable because Parse needs them to derive it again.
    randombytes_buf(raw.data() + 6, 32);
    PutLe64(raw.data() + 38, cost.opsLimit);
    PutLe64(raw.data() + 46, cost.memLimit);
    XorPassword(body, password, raw.data() + 6, cost.opsLimit, cost.memLimit);
  }
  std::string text = std::string(kUntrusted) +
                     (encrypted ? "minisign encrypted secret key" : "minisign secret key") + "\n" +
                     Base64Encode(raw.data(), raw.size()) + "\n";
  return text;
}

MinisignPublicKey MinisignSecretKey::PublicKey() const {
  MinisignPublicKey k;
  k.keyId = keyId_;
  // Copies the second half of the secret key; nothing is computed.
  crypto_sign_ed25519_sk_to_pk(k.key.data(), secret_.data());
  return k;
}

MinisignSignature MinisignSecretKey::Sign(std::string_view data, const std::string& trustedComment,
                                          const std::string& untrustedComment, bool prehashed) const {
  EnsureSodium();
  // A line break would add a line to the four that Parse expects.
  if (trustedComment.find_first_of("\r\n") != std::string::npos ||
      untrustedComment.find_first_of("\r\n") != std::string::npos)
    throw ESecretKeyError("A signature comment must be one line");
  MinisignSignature s;
  s.prehashed = prehashed;
  s.keyId = keyId_;
  s.untrustedComment = untrustedComment;
  s.trustedComment = trustedComment;
  const std::string signedBytes = SignedBytes(data, prehashed);
  crypto_sign_detached(s.signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(signedBytes.data()), signedBytes.size(),
                       secret_.data());
  // GlobalBytes reads the signature and the trusted comment from `s`, so both must be filled in by
  // now.
  const std::string global = GlobalBytes(s);
  crypto_sign_detached(s.globalSignature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global.data()), global.size(), secret_.data());
  return s;
}

}  // namespace morvane::update
