#include "uMessagesWin.h"

#include "WinText.h"
#include "WindowTexts.h"

namespace {

HWND messageOwner = nullptr;

// The boxes come up over the window the user works in; before it exists,
// on their own.
HWND Owner() {
  return messageOwner && IsWindow(messageOwner) ? messageOwner : nullptr;
}

}  // namespace

void SetMessageOwner(HWND owner) {
  messageOwner = owner;
}

void ShowError(const std::string& text, int helpContext) {
  UINT type = MB_ICONERROR | MB_OK | MB_TASKMODAL;
  if (helpContext >= 1) type |= MB_HELP;
  MessageBoxW(Owner(), morvane::win::Wide(text).c_str(),
              morvane::win::Wide(morvane::texts::kErrorCaption).c_str(), type);
}

bool AskQuestion(const std::string& text) {
  const std::wstring caption = morvane::win::Wide(morvane::texts::kQuestionCaption);
  // The system's buttons say "Yes" and "No" in its own language; ours say
  // "Tak" and "Nie" as the rest of the program does: MessageBoxIndirect
  // cannot rename them, so the box is found as it opens and renamed.
  struct Rename {
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
      if (code == HCBT_ACTIVATE) {
        const HWND box = reinterpret_cast<HWND>(wParam);
        SetDlgItemTextW(box, IDYES, morvane::win::Wide(morvane::texts::kYes).c_str());
        SetDlgItemTextW(box, IDNO, morvane::win::Wide(morvane::texts::kNo).c_str());
      }
      return CallNextHookEx(nullptr, code, wParam, lParam);
    }
  };
  HHOOK hook = SetWindowsHookExW(WH_CBT, &Rename::Hook, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(Owner(), morvane::win::Wide(text).c_str(), caption.c_str(),
                                 MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON1 | MB_TASKMODAL);
  if (hook) UnhookWindowsHookEx(hook);
  return answer == IDYES;
}

void ShowPlainMessage(HWND owner, const std::string& text) {
  MessageBoxW(owner, morvane::win::Wide(text).c_str(),
              morvane::win::Wide(morvane::texts::kProgramName).c_str(), MB_OK);
}

void ShowUnhandledError(const std::string& text) {
  MessageBoxW(Owner(), morvane::win::Wide(text).c_str(),
              morvane::win::Wide(morvane::texts::kProgramName).c_str(), MB_ICONERROR | MB_OK | MB_TASKMODAL);
}
