/*
 * Turns trust faults into the Polish messages shown to the user and prepares libsodium, which has
 * to be initialised before its other functions are used.
 */
#include "SourceTrust.h"

#include <sodium.h>

namespace morvane::update {

const char* TrustFaultText(TrustFault fault) {
  switch (fault) {
    case TrustFault::ManifestDamaged:
      return "Spis plików źródła aktualizacji jest uszkodzony!";
    case TrustFault::SignatureDamaged:
      return "Podpis źródła aktualizacji jest uszkodzony!";
    case TrustFault::PublicKeyDamaged:
      return "Klucz publiczny źródła aktualizacji jest uszkodzony!";
    case TrustFault::WrongKey:
      return "Źródło aktualizacji zostało podpisane innym kluczem!";
    case TrustFault::BadSignature:
      return "Podpis źródła aktualizacji jest nieprawidłowy!";
    case TrustFault::OldSerial:
      return "Źródło aktualizacji podaje starsze pliki niż poprzednio!";
    case TrustFault::Expired:
      return "Podpisany spis plików źródła aktualizacji utracił ważność!";
    case TrustFault::FileMismatch:
      return "Pobrany plik różni się od podpisanego spisu plików!";
    case TrustFault::NotInManifest:
      return "Pliku nie ma w podpisanym spisie plików!";
  }
  // Reached only by a value without a case above. With no default label, compilers can warn when a
  // new fault lacks its text.
  return "";
}

void EnsureSodium() {
  // Runs once, even when threads arrive together. sodium_init gives 1 if already initialised,
  // hence >= 0. A failure is remembered, so later calls throw too.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium cannot be initialised");
}

}  // namespace morvane::update
