#include "uGetDLLInfo.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "DateTime.h"
#include "PeVersionResource.h"

namespace morvane {
namespace {

bool ReadVersionFields(const std::optional<std::vector<std::uint8_t>>& info, RecFileVerTypeInfoRec& rec) {
  if (!info) return false;
  const auto translation = FirstTranslation(*info);
  if (!translation) return false;
  char block[32];
  std::snprintf(block, sizeof block, "\\StringFileInfo\\%04X%04X", *translation & 0xFFFF, *translation >> 16);
  const struct {
    const char* key;
    std::string RecFileVerTypeInfoRec::*field;
  } kFields[] = {
      {"\\ProductName", &RecFileVerTypeInfoRec::ProductName},
      {"\\FileVersion", &RecFileVerTypeInfoRec::FileVersion},
      {"\\LegalCopyRight", &RecFileVerTypeInfoRec::LegalCopyright},
      {"\\CompanyName", &RecFileVerTypeInfoRec::CompanyName},
  };
  bool found = false;
  for (const auto& f : kFields) {
    if (auto value = QueryStringValue(*info, std::string(block) + f.key)) {
      rec.*f.field = std::move(*value);
      found = true;
    }
  }
  return found;
}

}  // namespace

bool ReadVersionInfo(const std::filesystem::path& fileName, RecFileVerTypeInfoRec& rec) {
  try {
    return ReadVersionFields(GetFileVersionInfo(fileName), rec);
  } catch (const std::exception&) {
    return false;
  }
}

bool ReadVersionInfoFromImage(std::span<const std::uint8_t> image, RecFileVerTypeInfoRec& rec) {
  try {
    return ReadVersionFields(VersionResourceOfImage(image), rec);
  } catch (const std::exception&) {
    return false;
  }
}

void GetLocalFileInfo(const std::filesystem::path& fileName, std::string& versionText, std::string& dateText,
                      const LocaleSeparators& seps) {
  try {
    RecFileVerTypeInfoRec rec;
    ReadVersionInfo(fileName, rec);
    versionText = rec.FileVersion;
    if (const auto age = FileAge(fileName)) dateText = FormatDateText(*age, seps);
  } catch (const std::exception&) {
    // The probe reports nothing; the texts keep what they hold.
  }
}

void GetLocalFileInfo(const std::filesystem::path& fileName, std::string& versionText,
                      std::string& dateText) {
  GetLocalFileInfo(fileName, versionText, dateText, SystemSeparators());
}

}  // namespace morvane
