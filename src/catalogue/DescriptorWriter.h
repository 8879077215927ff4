#pragma once
// The writing side of the file descriptor: one 768-byte record.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "DateTime.h"
#include "Descriptor.h"

namespace morvane {

// A text that does not fit its 255-character field.
class EDescriptorWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using DescriptorRecordBytes = std::array<std::uint8_t, kDescriptorRecordSize>;

// Each text as a length byte and its characters, the rest of its 256 bytes
// zero.
DescriptorRecordBytes MakeDescriptorRecord(const DescriptorRecord& record);

// "yyyy-mm-dd hh:nn", the layout every reader's locale can assemble. Throws
// EConvertError for a value outside the valid range.
std::string DescriptorDateText(TDateTime value);

}  // namespace morvane
