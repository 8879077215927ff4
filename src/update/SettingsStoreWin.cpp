#include <windows.h>

#include <string>

#include "SettingsStore.h"
#include "WinText.h"

// The registry itself under HKEY_LOCAL_MACHINE. Names and texts are UTF-8
// here and wide towards the system. A key is opened afresh for every
// operation and closed at once, as the file store reads its file afresh:
// nothing is held between calls.
namespace morvane {
namespace {

using win::Narrow;
using win::Wide;

class TKey {
 public:
  TKey() = default;
  TKey(const TKey&) = delete;
  TKey& operator=(const TKey&) = delete;
  ~TKey() {
    if (key_) RegCloseKey(key_);
  }
  LSTATUS Open(const std::string& path, REGSAM access) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, access, &key_);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

// There is no file on Windows: the path is not used.
TSettingsStore::TSettingsStore(std::string filePath) : file_(std::move(filePath)) {}

void TSettingsStore::CreateKey(const std::string& keyPath) {
  // Reading rights are enough to find an existing key, so that a user who
  // may not write under HKEY_LOCAL_MACHINE gets this far; a missing key
  // still needs the right to create it.
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(keyPath).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ, nullptr, &key, nullptr) != ERROR_SUCCESS)
    throw ERegistryException("Failed to create key " + keyPath);
  RegCloseKey(key);
}

bool TSettingsStore::OpenKey(const std::string& keyPath) {
  CloseKey();
  TKey key;
  if (key.Open(keyPath, KEY_ALL_ACCESS) != ERROR_SUCCESS) return false;
  currentKey_ = keyPath;
  open_ = true;
  writable_ = true;
  return true;
}

bool TSettingsStore::OpenKeyReadOnly(const std::string& keyPath) {
  CloseKey();
  // KEY_READ, not full access: a standard user may read HKEY_LOCAL_MACHINE
  // but not write it, and reading must work for everybody.
  TKey key;
  const LSTATUS status = key.Open(keyPath, KEY_READ);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) throw ERegistryException("Failed to open key " + keyPath);
  currentKey_ = keyPath;
  open_ = true;
  return true;
}

std::string TSettingsStore::ReadString(const std::string& name) {
  if (!open_) return {};
  TKey key;
  if (key.Open(currentKey_, KEY_QUERY_VALUE) != ERROR_SUCCESS) return {};  // gone meanwhile
  const std::wstring wideName = Wide(name);
  const std::string fail = "Failed to get data for '" + name + "'";
  std::wstring data;
  for (;;) {
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) throw ERegistryException(fail);
    // A text that names variables is a text too; it is read as it is.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      throw ERegistryException("Invalid data type for '" + name + "'");
    data.assign(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(data.data()), &size);
    if (status == ERROR_MORE_DATA) continue;  // it grew between the calls
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) throw ERegistryException(fail);
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      throw ERegistryException("Invalid data type for '" + name + "'");
    data.resize(size / sizeof(wchar_t));
    break;
  }
  // The stored text may or may not end with its NUL.
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  return Narrow(data);
}

void TSettingsStore::WriteString(const std::string& name, const std::string& value) {
  const std::string fail = "Failed to set data for '" + name + "'";
  if (!open_ || !writable_) throw ERegistryException(fail);
  TKey key;
  if (key.Open(currentKey_, KEY_SET_VALUE) != ERROR_SUCCESS) throw ERegistryException(fail);
  const std::wstring data = Wide(value);
  const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  if (RegSetValueExW(key.get(), Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     bytes) != ERROR_SUCCESS)
    throw ERegistryException(fail);
}

}  // namespace morvane
