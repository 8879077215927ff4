// Reads the main window as a screen reader does, over MSAA: for each
// control its role, name and state, and for each row of the file list its
// name, role and whether it is ticked. One line a control (UTF-8):
//   control <id> role=<role> name=<name> state=<hex>
//   row <i> role=<role> name=<name> checked=<0|1>
// Exit 0, or 1 when the window does not come within the time given.
#include <windows.h>

#include <initguid.h>
#include <oleacc.h>

#include <cstdio>
#include <string>

#include "ControlIds.h"

namespace {

std::string Utf8(const wchar_t* text) {
  if (!text) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string Name(IAccessible* acc, const VARIANT& child) {
  BSTR name = nullptr;
  std::string out;
  if (SUCCEEDED(acc->get_accName(child, &name)) && name) out = Utf8(name);
  SysFreeString(name);
  return out;
}

long Role(IAccessible* acc, const VARIANT& child) {
  VARIANT role;
  VariantInit(&role);
  long out = 0;
  if (SUCCEEDED(acc->get_accRole(child, &role)) && role.vt == VT_I4) out = role.lVal;
  VariantClear(&role);
  return out;
}

long State(IAccessible* acc, const VARIANT& child) {
  VARIANT state;
  VariantInit(&state);
  long out = 0;
  if (SUCCEEDED(acc->get_accState(child, &state)) && state.vt == VT_I4) out = state.lVal;
  VariantClear(&state);
  return out;
}

void Describe(HWND control) {
  IAccessible* acc = nullptr;
  const HRESULT hr = AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                                reinterpret_cast<void**>(&acc));
  if (FAILED(hr) || !acc) {
    std::printf("control %d unreadable %lx\n", GetDlgCtrlID(control), static_cast<unsigned long>(hr));
    return;
  }
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  std::printf("control %d role=%ld name=%s state=%lx\n", GetDlgCtrlID(control), Role(acc, self),
              Name(acc, self).c_str(), static_cast<unsigned long>(State(acc, self)));
  if (GetDlgCtrlID(control) == morvane::win::idLvFilesToUpdate) {
    long count = 0;
    acc->get_accChildCount(&count);
    for (long i = 1; i <= count; ++i) {
      VARIANT row;
      VariantInit(&row);
      row.vt = VT_I4;
      row.lVal = i;
      std::printf("row %ld role=%ld name=%s checked=%d\n", i - 1, Role(acc, row), Name(acc, row).c_str(),
                  (State(acc, row) & STATE_SYSTEM_CHECKED) ? 1 : 0);
    }
  }
  acc->Release();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const DWORD timeout = argc > 1 ? static_cast<DWORD>(_wtoi(argv[1])) : 30000;
  CoInitialize(nullptr);
  HWND main = nullptr;
  for (DWORD waited = 0; !(main = FindWindowW(morvane::win::kMainClass, nullptr)) || !IsWindowVisible(main);
       waited += 200) {
    if (waited >= timeout) return 1;
    Sleep(200);
  }
  for (HWND child = GetWindow(main, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (IsWindowVisible(child)) Describe(child);
  CoUninitialize();
  return 0;
}
