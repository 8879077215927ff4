// Any bytes as an update index, as a descriptor and as a date text.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "CatalogueErrors.h"
#include "CatalogueNames.h"
#include "DateTime.h"
#include "Descriptor.h"
#include "UpdateIndex.h"
#include "UpdateList.h"

namespace {

void ReadDate(std::string_view text, const morvane::LocaleSeparators& seps) {
  try {
    const morvane::TDateTime value = morvane::ReadDateText(text, seps);
    // What reads must format and read back to the same value.
    const std::string again = morvane::FormatDateText(value, seps);
    if (morvane::ReadDateText(again, seps) != value) __builtin_trap();
  } catch (const morvane::EConvertError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const morvane::LocaleSeparators seps{'-', ':'};
  const morvane::UpdateListPlace place{"/w", "/p/", "", seps};
  for (const std::string& entry : morvane::ParseUpdateIndex(text)) {
    morvane::DescriptorName(entry);
    morvane::DatedFileName("/p/", morvane::PackageName(entry));
    morvane::IsBareName(entry);
    // An entry let through must keep its descriptor inside the working
    // folder and its installed file inside the installation.
    if (morvane::IsSafeEntry(entry)) {
      const std::filesystem::path descriptor =
          place.workDir / morvane::LocalPath(morvane::DescriptorName(entry));
      const auto installed = morvane::InstalledFile(place, entry);
      if (descriptor.parent_path() != "/w" || !installed || installed->parent_path() != "/p")
        __builtin_trap();
    }
  }
  const auto server = morvane::ReadServerSide(std::span(data, size), seps);
  if (server) ReadDate(server->dateText, seps);
  // Judging any server side against an installed file of any date text
  // never raises.
  morvane::JudgeRow(place, "a.dll", server, {true, "1", std::string(text), std::nullopt});
  ReadDate(text, seps);
  return 0;
}
