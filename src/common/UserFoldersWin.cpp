#include "UserFolders.h"

#include <shlobj.h>
#include <windows.h>

#include "NativePath.h"

namespace morvane {
namespace {

// %LOCALAPPDATA%\MorvaneUpd2\: the variable first (it is the user's to
// move), else the system's own answer. Forward slashes inside: the file
// functions take them, and the code that splits paths looks for them.
std::string AppFolder() {
  std::wstring base;
  if (const wchar_t* v = _wgetenv(L"LOCALAPPDATA"); v && *v) base = v;
  if (base.empty()) {
    PWSTR known = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK) base = known;
    CoTaskMemFree(known);
  }
  std::string dir = PathToUtf8(std::filesystem::path(base));
  for (char& c : dir)
    if (c == '\\') c = '/';
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "MorvaneUpd2/";
}

}  // namespace

std::string DefaultWorkFolder() {
  return AppFolder() + "Work/";
}

std::string DefaultDescriptorCacheFolder() {
  return AppFolder() + "Descriptors/";
}

std::string DefaultStateFolder() {
  return AppFolder();
}

std::string DefaultSettingsPlace() {
  return "HKEY_LOCAL_MACHINE\\Software\\Morvane\\MorvaneUpd";
}

}  // namespace morvane
