#pragma once
// What goes wrong when a signed source is checked, with the texts the user
// sees, and the libsodium set-up every part of this library needs.

#include <stdexcept>
#include <string>

namespace morvane::update {

inline constexpr const char* kManifestName = "MorvaneUpd.manifest";
inline constexpr const char* kSignatureName = "MorvaneUpd.manifest.minisig";

enum class TrustFault {
  ManifestDamaged,   // the manifest does not parse
  SignatureDamaged,  // the signature file does not parse
  PublicKeyDamaged,  // the trusted public key does not parse
  WrongKey,          // signed, but by another key
  BadSignature,      // the signature or its trusted comment does not hold
  OldSerial,         // older than a manifest already accepted
  Expired,           // the manifest's lifetime is over
  FileMismatch,      // a file's size or SHA-256 differs from its manifest line
  NotInManifest,     // a file the manifest does not list
};

// The Polish text shown for a fault.
const char* TrustFaultText(TrustFault fault);

class ETrustError : public std::runtime_error {
 public:
  explicit ETrustError(TrustFault fault) : std::runtime_error(TrustFaultText(fault)), fault_(fault) {}
  TrustFault Fault() const { return fault_; }

 private:
  TrustFault fault_;
};

// Secret keys are the publisher's concern; its tool speaks English.
class ESecretKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Initialises libsodium once; throws when it cannot.
void EnsureSodium();

}  // namespace morvane::update
