#include "AccessibleName.h"

#include <initguid.h>
#include <oleacc.h>

#include "WinText.h"

namespace morvane::win {

void SetAccessibleName(HWND control, const std::string& utf8) {
  IAccPropServices* services = nullptr;
  if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                              reinterpret_cast<void**>(&services))))
    return;
  std::wstring name = Wide(utf8);
  services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME,
                           name.c_str());
  services->Release();
}

}  // namespace morvane::win
