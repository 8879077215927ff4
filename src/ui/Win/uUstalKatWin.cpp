#include "uUstalKatWin.h"

#include "AccessibleName.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "ControlIds.h"
#include "WinLayout.h"
#include "WinText.h"
#include "WindowTexts.h"
#include "uMessagesWin.h"

namespace {

using namespace morvane::win;

// Where the list opens when the start folder cannot be shown.
const wchar_t kDefaultLocation[] = L"C:\\";
constexpr int kItemHeight = 16;
constexpr int kIndent = 10;
constexpr UINT_PTR kListSubclass = 1;

bool IsRoot(const std::wstring& dir) {
  return dir.size() == 3 && dir[1] == L':' && dir[2] == L'\\';
}

// Absolute, with backslashes, without a trailing backslash except at a
// drive's root; empty when `dir` is not an existing folder.
std::wstring NormalisedDirectory(const std::wstring& dir) {
  if (dir.empty()) return {};
  const DWORD n = GetFullPathNameW(dir.c_str(), 0, nullptr, nullptr);
  if (!n) return {};
  std::wstring full(n, L'\0');
  const DWORD written = GetFullPathNameW(dir.c_str(), n, full.data(), nullptr);
  if (!written || written >= n) return {};
  full.resize(written);
  while (full.size() > 1 && full.back() == L'\\' && !IsRoot(full) && full != L"\\\\") full.pop_back();
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return full;
}

// The top of `dir`'s tree: "C:\" or "\\server\share\".
std::wstring RootOf(const std::wstring& dir) {
  if (dir.size() >= 3 && dir[1] == L':') return dir.substr(0, 3);
  if (dir.rfind(L"\\\\", 0) == 0) {
    const std::size_t server = dir.find(L'\\', 2);
    if (server != std::wstring::npos) {
      const std::size_t share = dir.find(L'\\', server + 1);
      return share == std::wstring::npos ? dir + L'\\' : dir.substr(0, share + 1);
    }
  }
  return dir;
}

// Names of the visible folders in `dir`, sorted without regard to case;
// false when `dir` cannot be read.
bool ReadSubdirectories(const std::wstring& dir, std::vector<std::wstring>& names) {
  names.clear();
  WIN32_FIND_DATAW found;
  const std::wstring pattern = dir + (dir.back() == L'\\' ? L"*" : L"\\*");
  const HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring name = found.cFileName;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) || name == L"." || name == L"..")
      continue;
    names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    const int order = CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE);
    return order == CSTR_EQUAL ? a < b : order == CSTR_LESS_THAN;
  });
  return true;
}

struct TEntry {
  std::wstring path;
  int depth;
};

class TfrmUstalKat {
 public:
  explicit TfrmUstalKat(std::wstring start) : start_(std::move(start)) {}

  int Run(HWND owner);
  const std::wstring& Directory() const { return directory_; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK ListProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  void Create(HWND dialog);
  HWND Control(const wchar_t* cls, const std::string& text, DWORD style, int id, DWORD exStyle = 0);
  void OpenAt(const std::wstring& dir);
  bool ShowDirectory(const std::wstring& dir);
  void FallBackToDefault();
  void OpenItem(int index);
  void DriveComboBox1Change();
  void DrawItem(const DRAWITEMSTRUCT& item);

  std::wstring start_;
  std::wstring directory_;
  std::vector<std::wstring> drives_;
  std::vector<TEntry> entries_;
  HWND dialog_ = nullptr;
  HWND DirectoryListBox = nullptr;
  HWND DriveComboBox1 = nullptr;
  HWND BitBtn1 = nullptr;
  UINT dpi_ = 96;
};

// An empty dialog in memory: the dialog manager gives Enter, Escape and Tab;
// the controls are made and placed in pixels once it exists.
std::vector<WORD> DialogTemplate(const std::wstring& caption) {
  std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  auto* head = reinterpret_cast<DLGTEMPLATE*>(t.data());
  head->style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT;
  head->cdit = 0;
  t.push_back(0);  // no menu
  t.push_back(0);  // the dialog class
  t.insert(t.end(), caption.begin(), caption.end());
  t.push_back(0);
  t.push_back(8);  // points: 11 pixels at 96 DPI
  const std::wstring font = L"MS Shell Dlg";
  t.insert(t.end(), font.begin(), font.end());
  t.push_back(0);
  return t;
}

int TfrmUstalKat::Run(HWND owner) {
  const std::vector<WORD> t = DialogTemplate(Wide(morvane::texts::kChooserCaption));
  const INT_PTR result =
      DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(t.data()),
                              owner, &TfrmUstalKat::DialogProc, reinterpret_cast<LPARAM>(this));
  return static_cast<int>(result);
}

HWND TfrmUstalKat::Control(const wchar_t* cls, const std::string& text, DWORD style, int id, DWORD exStyle) {
  const HWND control =
      CreateWindowExW(exStyle, cls, Wide(text).c_str(), WS_CHILD | style, 0, 0, 0, 0, dialog_,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(control, WM_SETFONT, SendMessageW(dialog_, WM_GETFONT, 0, 0), FALSE);
  return control;
}

void TfrmUstalKat::Create(HWND dialog) {
  dialog_ = dialog;
  dpi_ = DpiOf(dialog);
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE));
  const SIZE outer = OuterSize(style, exStyle, 285, 250, dpi_);
  SetWindowPos(dialog, nullptr, Scaled(359, dpi_), Scaled(252, dpi_), outer.cx, outer.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);

  // Creation order is the tab order: OK, Anuluj, the folders, the drives.
  // Each list has a hidden label just before it, which assistive technology
  // reads as its name. Panel1 comes last so that it lies under both lists.
  BitBtn1 = Control(L"BUTTON", morvane::texts::kOk, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK);
  const HWND cancel = Control(L"BUTTON", morvane::texts::kCancel, WS_VISIBLE | WS_TABSTOP, IDCANCEL);
  Control(L"STATIC", morvane::texts::kFoldersName, SS_LEFT, -1);
  DirectoryListBox = Control(L"LISTBOX", "",
                             WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_OWNERDRAWFIXED |
                                 LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT,
                             idDirectoryListBox, WS_EX_CLIENTEDGE);
  Control(L"STATIC", morvane::texts::kDriveName, SS_LEFT, idDriveLabel);
  DriveComboBox1 =
      Control(L"COMBOBOX", "", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, idDriveComboBox1);
  const HWND panel1 = Control(L"STATIC", "", WS_VISIBLE | SS_SUNKEN | WS_CLIPSIBLINGS, idChooserPanel1);
  // Where the system annotates controls, the names do not depend on labels.
  morvane::win::SetAccessibleName(DirectoryListBox, morvane::texts::kFoldersName);
  morvane::win::SetAccessibleName(DriveComboBox1, morvane::texts::kDriveName);

  PlaceChild(BitBtn1, 200, 88, 75, 25, dpi_);
  PlaceChild(cancel, 200, 152, 75, 25, dpi_);
  PlaceChild(panel1, 0, 0, 185, 250, dpi_);
  PlaceChild(DirectoryListBox, 8, 32, 169, 208, dpi_);
  // The height of a drop-down list is that of its open list.
  PlaceChild(DriveComboBox1, 8, 5, 169, 200, dpi_);
  SendMessageW(DirectoryListBox, LB_SETITEMHEIGHT, 0, Scaled(kItemHeight, dpi_));
  SetWindowSubclass(DirectoryListBox, &TfrmUstalKat::ListProc, kListSubclass,
                    reinterpret_cast<DWORD_PTR>(this));

  std::vector<wchar_t> buffer(GetLogicalDriveStringsW(0, nullptr) + 1, L'\0');
  GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
  for (const wchar_t* drive = buffer.data(); *drive; drive += wcslen(drive) + 1) {
    drives_.emplace_back(drive);
    std::wstring name = std::wstring(drive).substr(0, 2);
    CharLowerW(name.data());
    SendMessageW(DriveComboBox1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  OpenAt(start_);
}

void TfrmUstalKat::OpenAt(const std::wstring& dir) {
  const std::wstring normalised = NormalisedDirectory(dir);
  if (normalised.empty() || !ShowDirectory(normalised)) FallBackToDefault();
}

bool TfrmUstalKat::ShowDirectory(const std::wstring& dir) {
  std::vector<std::wstring> subdirs;
  if (!ReadSubdirectories(dir, subdirs)) return false;
  directory_ = dir;
  entries_.clear();
  // The folders from the top down to this one, then its subfolders.
  const std::wstring root = RootOf(dir);
  entries_.push_back({root, 0});
  for (std::size_t at = root.size(); at < dir.size();) {
    std::size_t end = dir.find(L'\\', at);
    if (end == std::wstring::npos) end = dir.size();
    if (end > at) entries_.push_back({dir.substr(0, end), static_cast<int>(entries_.size())});
    at = end + 1;
  }
  const int current = static_cast<int>(entries_.size()) - 1;
  const std::wstring base = dir.back() == L'\\' ? dir : dir + L'\\';
  for (const std::wstring& sub : subdirs) entries_.push_back({base + sub, current + 1});

  SendMessageW(DirectoryListBox, WM_SETREDRAW, FALSE, 0);
  SendMessageW(DirectoryListBox, LB_RESETCONTENT, 0, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // The bare name: the depth is drawn, not spelled.
    const std::wstring& path = entries_[i].path;
    const std::wstring name = i == 0 ? path : path.substr(path.rfind(L'\\') + 1);
    SendMessageW(DirectoryListBox, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  SendMessageW(DirectoryListBox, LB_SETCURSEL, current, 0);
  SendMessageW(DirectoryListBox, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(DirectoryListBox, nullptr, TRUE);

  for (std::size_t i = 0; i < drives_.size(); ++i)
    if (CompareStringOrdinal(drives_[i].c_str(), -1, root.c_str(), -1, TRUE) == CSTR_EQUAL)
      SendMessageW(DriveComboBox1, CB_SETCURSEL, i, 0);
  EnableWindow(BitBtn1, TRUE);
  return true;
}

void TfrmUstalKat::FallBackToDefault() {
  if (ShowDirectory(kDefaultLocation)) return;
  // Nothing is left to offer: the list shows no folder, and OK stays off
  // until the user picks a drive that can be read.
  ShowPlainMessage(dialog_, morvane::texts::kDefaultUnavailable);
  directory_.clear();
  entries_.clear();
  SendMessageW(DirectoryListBox, LB_RESETCONTENT, 0, 0);
  EnableWindow(BitBtn1, FALSE);
}

void TfrmUstalKat::OpenItem(int index) {
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  const std::wstring path = entries_[static_cast<std::size_t>(index)].path;
  if (!ShowDirectory(path)) throw std::runtime_error("Cannot read folder \"" + Narrow(path) + "\".");
}

void TfrmUstalKat::DriveComboBox1Change() {
  const auto index = static_cast<std::size_t>(SendMessageW(DriveComboBox1, CB_GETCURSEL, 0, 0));
  if (index >= drives_.size()) return;
  if (ShowDirectory(drives_[index])) return;
  ShowPlainMessage(dialog_, morvane::texts::kDriveUnavailable);
  FallBackToDefault();
}

void TfrmUstalKat::DrawItem(const DRAWITEMSTRUCT& item) {
  if (item.itemID == static_cast<UINT>(-1)) return;
  const bool selected = item.itemState & ODS_SELECTED;
  FillRect(item.hDC, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  const int length = static_cast<int>(SendMessageW(item.hwndItem, LB_GETTEXTLEN, item.itemID, 0));
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  SendMessageW(item.hwndItem, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(std::max(length, 0)));
  RECT r = item.rcItem;
  const int depth = item.itemID < entries_.size() ? entries_[item.itemID].depth : 0;
  r.left += Scaled(2 + kIndent * depth, dpi_);
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &r,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (item.itemState & ODS_FOCUS) DrawFocusRect(item.hDC, &item.rcItem);
}

LRESULT CALLBACK TfrmUstalKat::ListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                        DWORD_PTR data) {
  auto* self = reinterpret_cast<TfrmUstalKat*>(data);
  // Return opens the highlighted folder; only the dialog's OK gives one back.
  if (msg == WM_GETDLGCODE && lParam) {
    const MSG* key = reinterpret_cast<const MSG*>(lParam);
    if (key->message == WM_KEYDOWN && key->wParam == VK_RETURN)
      return DefSubclassProc(hwnd, msg, wParam, lParam) | DLGC_WANTMESSAGE;
  }
  if (msg == WM_KEYDOWN && wParam == VK_RETURN) {
    Guarded([&] { self->OpenItem(static_cast<int>(SendMessageW(hwnd, LB_GETCURSEL, 0, 0))); });
    return 0;
  }
  if (msg == WM_CHAR && wParam == L'\r') return 0;
  if (msg == WM_NCDESTROY) RemoveWindowSubclass(hwnd, &TfrmUstalKat::ListProc, kListSubclass);
  return DefSubclassProc(hwnd, msg, wParam, lParam);
}

INT_PTR CALLBACK TfrmUstalKat::DialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<TfrmUstalKat*>(lParam);
    Guarded([&] { self->Create(dialog); });
    // The focus stays where the dialog manager puts it: on OK.
    return TRUE;
  }
  auto* self = reinterpret_cast<TfrmUstalKat*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (!self) return FALSE;
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      if (id == IDOK && !self->directory_.empty()) {
        EndDialog(dialog, IDOK);
      } else if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
      } else if (id == idDirectoryListBox && code == LBN_DBLCLK) {
        Guarded([&] {
          self->OpenItem(static_cast<int>(SendMessageW(self->DirectoryListBox, LB_GETCURSEL, 0, 0)));
        });
      } else if (id == idDriveComboBox1 && code == CBN_SELCHANGE) {
        Guarded([&] { self->DriveComboBox1Change(); });
      }
      return TRUE;
    }
    case WM_MEASUREITEM:
      reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight =
          static_cast<UINT>(Scaled(kItemHeight, self->dpi_));
      return TRUE;
    case WM_DRAWITEM:
      if (wParam != static_cast<WPARAM>(idDirectoryListBox)) return FALSE;
      self->DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int ChooseDirectory(HWND owner, std::string& directory) {
  TfrmUstalKat dialog(Wide(directory));
  const int result = dialog.Run(owner) == IDOK && !dialog.Directory().empty() ? 1 : 2;
  if (result == 1) directory = Narrow(dialog.Directory());
  return result;
}
