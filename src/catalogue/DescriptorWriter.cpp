/*
 * Builds the record that ParseDescriptorRecord reads back, with the three texts at offsets 0, 256
 * and 512, and produces the date text that belongs in the last of them.
 */
#include "DescriptorWriter.h"

#include <algorithm>

namespace morvane {
namespace {

constexpr std::size_t kFieldSize = 256;

void PutShortString(std::uint8_t* field, const std::string& text, const char* what) {
  // 255 is the largest length that one byte can hold, and it fills the field exactly.
  if (text.size() >= kFieldSize)
    throw EDescriptorWriteError(std::string("The ") + what + " is longer than 255 characters");
  field[0] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), field + 1);
}

}  // namespace

DescriptorRecordBytes MakeDescriptorRecord(const DescriptorRecord& record) {
  DescriptorRecordBytes bytes{};
  PutShortString(bytes.data(), record.FirstText, "file name");
  PutShortString(bytes.data() + kFieldSize, record.VersionText, "version text");
  PutShortString(bytes.data() + 2 * kFieldSize, record.DateText, "date text");
  return bytes;
}

std::string DescriptorDateText(TDateTime value) {
  // Fixed separators keep the stored text independent of the writer's locale.
  return FormatDateText(value, LocaleSeparators{'-', ':'});
}

}  // namespace morvane
