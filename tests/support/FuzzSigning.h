#pragma once
// What the fuzz targets of signed sources share: two fixed minisign key
// pairs (unencrypted; they sign nothing but fuzz inputs), so that the
// signatures made in a harness are the same in every run and the corpus can
// reach them, and edits that the input makes to texts made there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Minisign.h"

namespace morvane::fuzz {

// The key that signs, or (`other`) one with another key id.
inline const update::MinisignSecretKey& FuzzKey(bool other = false) {
  static const char* const kFiles[] = {
      "untrusted comment: minisign secret key\n"
      "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAYDgPkPC+"
      "nzXdmcxWQ12BpcmvU7zu4Lg6"
      "i403HF4fYBCD5yxvt3wcf9jW9l0WTbP4WvYpp93g9Uk4c9IoVE4iCVUWti/bUQ/"
      "sAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n",
      "untrusted comment: minisign secret key\n"
      "RWQAAEIyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1Pk0ZiJq1lRMEzlKobO0mUNyaG5q9V"
      "8z"
      "ly000I23JNcI1q2scgb8+6khdnN7uY/CpuwGCD/XO5skV/"
      "tIoBx1Ir1ENCQDqpfUAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n",
  };
  static const update::MinisignSecretKey keys[] = {update::MinisignSecretKey::Parse(kFiles[0], ""),
                                                   update::MinisignSecretKey::Parse(kFiles[1], "")};
  return keys[other ? 1 : 0];
}

// Applies the edits the input spells, four bytes each: what and where (the
// target is (op >> 2) % texts, the kind op & 3), the offset (two bytes, big
// endian, taken modulo the text's length) and a byte. Kinds: 0 flips the bits
// of `byte` at the offset, 1 inserts `byte` there, 2 erases the byte there,
// 3 replaces the text by a copy of text byte % texts (a swapped file).
inline void ApplyEdits(std::string_view input, const std::vector<std::string*>& texts) {
  while (input.size() >= 4 && !texts.empty()) {
    const auto op = static_cast<std::uint8_t>(input[0]);
    const std::size_t at = static_cast<std::size_t>(static_cast<std::uint8_t>(input[1])) << 8 |
                           static_cast<std::uint8_t>(input[2]);
    const char byte = input[3];
    input.remove_prefix(4);
    std::string& text = *texts[(op >> 2) % texts.size()];
    switch (op & 3) {
      case 0:
        if (!text.empty()) text[at % text.size()] ^= byte;
        break;
      case 1:
        text.insert(at % (text.size() + 1), 1, byte);
        break;
      case 2:
        if (!text.empty()) text.erase(at % text.size(), 1);
        break;
      default:
        text = *texts[static_cast<std::uint8_t>(byte) % texts.size()];
        break;
    }
  }
}

}  // namespace morvane::fuzz
