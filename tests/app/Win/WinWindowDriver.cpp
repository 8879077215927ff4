// Drives MorvaneUpd2.exe's windows from another process, as a test or the
// demo does under Wine: finds the windows by class or title, reads and sets
// the controls by their identifiers, answers the boxes. Output is UTF-8.
//
//   win_window_driver wait TARGET [ms]      a visible top-level window, by class or title
//   win_window_driver gone TARGET [ms]      until no such window is left
//   win_window_driver rect TARGET           its screen rectangle: x y width height
//   win_window_driver rows                  one line per list row: ticked, caption, server, local
//   win_window_driver text ID               a control's text
//   win_window_driver state ID              enabled=0|1 visible=0|1 checked=0|1
//   win_window_driver click ID              presses a button (posted: a long command does not block)
//   win_window_driver tick ROW 0|1          ticks or unticks a row of the list
//   win_window_driver box [ms]              the open message box: title, then its text
//   win_window_driver answer BUTTON [ms]    presses IDOK, IDYES, IDNO or IDCANCEL in the box
//   win_window_driver close                 closes the main window
//
// ID is a name of ControlIds.h (idBbtPobierz) or a number. Exit status: 0
// done, 1 not found in time, 2 wrong arguments, 3 a call to the window failed.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>

#include "ControlIds.h"

namespace {

using namespace morvane::win;

constexpr DWORD kDefaultWait = 10000;
constexpr UINT kCallTimeout = 5000;
constexpr wchar_t kBoxClass[] = L"#32770";

enum Status { kDone = 0, kNotFound = 1, kUsage = 2, kFailed = 3 };

struct NamedId {
  const wchar_t* name;
  int id;
};

#define MORVANE_CONTROL(name) \
  { L## #name, name }
constexpr NamedId kControls[] = {
    MORVANE_CONTROL(idLedProgramDir),   MORVANE_CONTROL(idSpeedButton1),    MORVANE_CONTROL(idSbRefreshList),
    MORVANE_CONTROL(idLedDownloadFrom), MORVANE_CONTROL(idLvFilesToUpdate), MORVANE_CONTROL(idProgressBar1),
    MORVANE_CONTROL(idChbSelectAll),    MORVANE_CONTROL(idBbtPobierz),      MORVANE_CONTROL(idBbtCofnij),
    MORVANE_CONTROL(idLabel1),          MORVANE_CONTROL(idStatusBar),       MORVANE_CONTROL(idLblProgramDir),
    MORVANE_CONTROL(idLblDownloadFrom),
};
#undef MORVANE_CONTROL

constexpr NamedId kButtons[] = {{L"IDOK", IDOK}, {L"IDCANCEL", IDCANCEL}, {L"IDYES", IDYES}, {L"IDNO", IDNO}};

template <size_t N>
int Lookup(const NamedId (&table)[N], const wchar_t* text) {
  for (const NamedId& entry : table)
    if (std::wcscmp(entry.name, text) == 0) return entry.id;
  wchar_t* end = nullptr;
  const long number = std::wcstol(text, &end, 0);
  return end != text && *end == 0 ? static_cast<int>(number) : -1;
}

void Write(DWORD handle, const std::wstring& line) {
  const std::wstring text = line + L"\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string bytes(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                      nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(handle), bytes.data(), size, &written, nullptr);
}

void Print(const std::wstring& line) {
  Write(STD_OUTPUT_HANDLE, line);
}

int Fail(const std::wstring& why, int status) {
  Write(STD_ERROR_HANDLE, L"win_window_driver: " + why);
  return status;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

// The text of a window of any process: WM_GETTEXT is carried across by the
// system, with a timeout so that a busy window does not hang the driver.
std::wstring TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kCallTimeout, &length))
    return L"";
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                      kCallTimeout, &copied);
  text.resize(copied);
  return text;
}

struct Search {
  const wchar_t* target;
  HWND found;
};

// A visible top-level window whose class or title is `target`.
HWND FindTopLevel(const wchar_t* target) {
  Search search{target, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* search = reinterpret_cast<Search*>(data);
        if (!IsWindowVisible(window)) return TRUE;
        // The title as the system keeps it: no message to a window that may be busy.
        wchar_t title[256] = {};
        GetWindowTextW(window, title, 256);
        if (ClassOf(window) == search->target || title == std::wstring_view(search->target)) {
          search->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

template <typename Ready>
bool WaitFor(DWORD milliseconds, Ready ready) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  for (;;) {
    if (ready()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(100);
  }
}

DWORD Milliseconds(int argc, wchar_t** argv, int index) {
  return argc > index ? static_cast<DWORD>(std::wcstoul(argv[index], nullptr, 10)) : kDefaultWait;
}

// Memory in the window's process, for the messages whose pointers the
// system does not carry across (list view and status bar).
class RemoteBuffer {
 public:
  RemoteBuffer(HWND window, size_t size) : size_(size) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (process_)
      address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~RemoteBuffer() {
    if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_) CloseHandle(process_);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;

  bool Ok() const { return address_ != nullptr; }
  char* At(size_t offset) const { return static_cast<char*>(address_) + offset; }
  bool Write(size_t offset, const void* data, size_t size) const {
    return offset + size <= size_ && WriteProcessMemory(process_, At(offset), data, size, nullptr);
  }
  bool Read(size_t offset, void* data, size_t size) const {
    return offset + size <= size_ && ReadProcessMemory(process_, At(offset), data, size, nullptr);
  }

 private:
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
  size_t size_;
};

constexpr size_t kTextChars = 1024;

bool Send(HWND window, UINT message, WPARAM w, LPARAM l, LRESULT* result = nullptr) {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, message, w, l, SMTO_ABORTIFHUNG, kCallTimeout, &answer)) return false;
  if (result) *result = static_cast<LRESULT>(answer);
  return true;
}

// The text of a list view cell: an LVITEMW and its text buffer live in the
// list's process.
bool CellText(HWND list, const RemoteBuffer& remote, int row, int column, std::wstring* text) {
  LVITEMW item{};
  item.iSubItem = column;
  item.cchTextMax = kTextChars;
  item.pszText = reinterpret_cast<wchar_t*>(remote.At(sizeof item));
  if (!remote.Write(0, &item, sizeof item)) return false;
  LRESULT length = 0;
  if (!Send(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote.At(0)), &length)) return false;
  std::wstring cell(kTextChars, L'\0');
  if (!remote.Read(sizeof item, cell.data(), kTextChars * sizeof(wchar_t))) return false;
  cell.resize(wcsnlen(cell.c_str(), kTextChars));
  *text = cell;
  return true;
}

HWND MainWindow() {
  return FindWindowW(kMainClass, nullptr);
}

int Rows(HWND list) {
  LRESULT count = 0;
  if (!Send(list, LVM_GETITEMCOUNT, 0, 0, &count)) return Fail(L"the list does not answer", kFailed);
  RemoteBuffer remote(list, sizeof(LVITEMW) + kTextChars * sizeof(wchar_t));
  if (!remote.Ok()) return Fail(L"no memory in the window's process", kFailed);
  for (int row = 0; row < count; ++row) {
    LRESULT state = 0;
    if (!Send(list, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK, &state))
      return Fail(L"no row state", kFailed);
    // State image 2 is the ticked box, 1 the empty one.
    std::wstring line = ((state & LVIS_STATEIMAGEMASK) >> 12) == 2 ? L"1" : L"0";
    for (int column = 0; column < 3; ++column) {
      std::wstring cell;
      if (!CellText(list, remote, row, column, &cell)) return Fail(L"no row text", kFailed);
      line += L"\t" + cell;
    }
    Print(line);
  }
  return kDone;
}

int Tick(HWND list, int row, bool ticked) {
  RemoteBuffer remote(list, sizeof(LVITEMW));
  LVITEMW item{};
  item.stateMask = LVIS_STATEIMAGEMASK;
  item.state = INDEXTOSTATEIMAGEMASK(ticked ? 2 : 1);
  LRESULT done = 0;
  if (!remote.Ok() || !remote.Write(0, &item, sizeof item) ||
      !Send(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(remote.At(0)), &done) || !done)
    return Fail(L"the row could not be ticked", kFailed);
  return kDone;
}

std::wstring StatusPart(HWND bar, WPARAM part) {
  RemoteBuffer remote(bar, kTextChars * sizeof(wchar_t));
  LRESULT length = 0;
  if (!remote.Ok() || !Send(bar, SB_GETTEXTLENGTHW, part, 0, &length) || LOWORD(length) >= kTextChars)
    return L"";
  std::wstring text(kTextChars, L'\0');
  if (!Send(bar, SB_GETTEXTW, part, reinterpret_cast<LPARAM>(remote.At(0))) ||
      !remote.Read(0, text.data(), text.size() * sizeof(wchar_t)))
    return L"";
  text.resize(wcsnlen(text.c_str(), kTextChars));
  return text;
}

// A bar of one text shows it either as its simple text or in its first part.
std::wstring StatusText(HWND bar) {
  LRESULT simple = 0;
  Send(bar, SB_ISSIMPLE, 0, 0, &simple);
  const std::wstring text = simple ? StatusPart(bar, SB_SIMPLEID) : L"";
  return text.empty() ? StatusPart(bar, 0) : text;
}

// The message box of the program: a visible top-level dialog.
HWND WaitBox(DWORD milliseconds) {
  HWND box = nullptr;
  WaitFor(milliseconds, [&] { return (box = FindTopLevel(kBoxClass)) != nullptr; });
  return box;
}

int Control(wchar_t** argv) {
  const std::wstring command = argv[1];
  const int id = Lookup(kControls, argv[2]);
  if (id < 0) return Fail(L"no such control: " + std::wstring(argv[2]), kUsage);
  const HWND main = MainWindow();
  if (!main) return Fail(L"no main window", kNotFound);
  const HWND control = GetDlgItem(main, id);
  if (!control) return Fail(L"no control " + std::wstring(argv[2]), kNotFound);
  if (command == L"text") {
    Print(ClassOf(control) == STATUSCLASSNAMEW ? StatusText(control) : TextOf(control));
    return kDone;
  }
  if (command == L"state") {
    LRESULT checked = 0;
    Send(control, BM_GETCHECK, 0, 0, &checked);
    Print(L"enabled=" + std::to_wstring(IsWindowEnabled(control) ? 1 : 0) + L" visible=" +
          std::to_wstring(IsWindowVisible(control) ? 1 : 0) + L" checked=" +
          std::to_wstring(checked == BST_CHECKED ? 1 : 0));
    return kDone;
  }
  if (command == L"click") {
    return PostMessageW(control, BM_CLICK, 0, 0) ? kDone : Fail(L"the click was not posted", kFailed);
  }
  return Fail(L"unknown command " + command, kUsage);
}

int Run(int argc, wchar_t** argv) {
  if (argc < 2) return kUsage;
  const std::wstring command = argv[1];
  if ((command == L"wait" || command == L"gone" || command == L"rect") && argc >= 3) {
    const wchar_t* target = argv[2];
    if (command == L"gone") {
      return WaitFor(Milliseconds(argc, argv, 3), [&] { return FindTopLevel(target) == nullptr; })
                 ? kDone
                 : Fail(L"still open: " + std::wstring(target), kNotFound);
    }
    HWND window = nullptr;
    if (!WaitFor(command == L"rect" ? 0 : Milliseconds(argc, argv, 3),
                 [&] { return (window = FindTopLevel(target)) != nullptr; }))
      return Fail(L"no window " + std::wstring(target), kNotFound);
    if (command == L"rect") {
      RECT r{};
      GetWindowRect(window, &r);
      Print(std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " +
            std::to_wstring(r.right - r.left) + L" " + std::to_wstring(r.bottom - r.top));
    }
    return kDone;
  }
  if (command == L"rows" || command == L"tick") {
    const HWND main = MainWindow();
    const HWND list = main ? GetDlgItem(main, idLvFilesToUpdate) : nullptr;
    if (!list) return Fail(L"no list", kNotFound);
    if (command == L"rows") return Rows(list);
    if (argc < 4) return kUsage;
    return Tick(list, _wtoi(argv[2]), _wtoi(argv[3]) != 0);
  }
  if (command == L"box") {
    const HWND box = WaitBox(Milliseconds(argc, argv, 2));
    if (!box) return Fail(L"no message box", kNotFound);
    Print(TextOf(box));
    const HWND message = GetDlgItem(box, 0xFFFF);
    Print(message ? TextOf(message) : L"");
    return kDone;
  }
  if (command == L"answer" && argc >= 3) {
    const int id = Lookup(kButtons, argv[2]);
    const HWND box = WaitBox(Milliseconds(argc, argv, 3));
    if (!box) return Fail(L"no message box", kNotFound);
    const HWND button = GetDlgItem(box, id);
    if (!button) return Fail(L"no button " + std::wstring(argv[2]) + L" in the box", kNotFound);
    return PostMessageW(button, BM_CLICK, 0, 0) ? kDone : Fail(L"the answer was not posted", kFailed);
  }
  if (command == L"close") {
    const HWND main = MainWindow();
    if (!main) return Fail(L"no main window", kNotFound);
    return PostMessageW(main, WM_CLOSE, 0, 0) ? kDone : Fail(L"WM_CLOSE was not posted", kFailed);
  }
  if ((command == L"text" || command == L"state" || command == L"click") && argc >= 3) return Control(argv);
  return Fail(L"wrong arguments", kUsage);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  return Run(argc, argv);
}
