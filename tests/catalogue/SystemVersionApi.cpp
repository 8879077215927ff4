/*
 * Asks the Windows version API for a file's version block and looks values up in it, turning each
 * failed call into nullopt. The block from SystemVersionInfo is what the two lookups take. Both
 * receive it by value, because VerQueryValueW wants a writable block and answers with a pointer
 * into it.
 */
#include "SystemVersionApi.h"

#include <windows.h>

namespace morvane::test {

std::optional<std::vector<std::uint8_t>> SystemVersionInfo(const std::filesystem::path& file) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  if (size == 0) return std::nullopt;
  std::vector<std::uint8_t> info(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, info.data())) return std::nullopt;
  return info;
}

std::optional<std::string> SystemStringValue(std::vector<std::uint8_t> info, const std::string& keyPath) {
  // Each char is widened on its own, which is right only for ASCII key paths.
  const std::wstring key(keyPath.begin(), keyPath.end());
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || value == nullptr) return std::nullopt;
  const auto* text = static_cast<const wchar_t*>(value);
  // A length of -1 makes the count include the closing NUL, so even an empty string gives 1 and
  // the pop_back below has a character to remove.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.pop_back();  // the NUL
  return utf8;
}

std::optional<std::uint32_t> SystemFirstTranslation(std::vector<std::uint8_t> info) {
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4)
    return std::nullopt;
  const auto* words = static_cast<const WORD*>(value);
  // The first word lands in the low half: 0x0415 followed by 0x04E2 gives 0x04E20415.
  return static_cast<std::uint32_t>(words[0]) | (static_cast<std::uint32_t>(words[1]) << 16);
}

}  // namespace morvane::test
