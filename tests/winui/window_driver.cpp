// Drives a running razere.exe from another process through the platform's
// own messages, as an operator's actions arrive: the window found by its
// class, its controls by their ids. Used by the end-to-end test of the
// Windows window (tests/e2e/windows_build_test.cpp), under Wine.
//
//   razere-window-driver merge [--click] [--keep-open]
//       Waits for the window; with --click presses 开始合并 (BM_CLICK),
//       otherwise waits for somebody else to (a mouse click). Watches the
//       run: every edit must be read-only while it works, the close request
//       refused; afterwards the focus must be on 开始合并, typed keys must
//       reach no edit, the status must read "合区完成" and the list of
//       多个从库 must be empty. Then closes the window, unless --keep-open.
//       Prints one line per finding; exit 0 when all hold.
//   razere-window-driver slaves ROOT...
//       Adds each ROOT on 多个从库: presses 添加, and answers the folder
//       picker it opens with ROOT (the folders of its tree opened down to
//       ROOT, ROOT selected, then OK). Prints the list's lines afterwards,
//       "slave <line>" each.
//   razere-window-driver restore
//       Presses 还原上次合并 on 合区记录 and answers its question 是; waits
//       for the restore's status and closes the message that follows.
//       Prints "question <text>", "status <text>", "message <text>"; exit 0
//       when the question came, the restore ended and its message agreed
//       with the status. Then closes the window.
//   razere-window-driver edits
//       Waits for the window and prints each edit's id and text, one line
//       each ("1011 90"), in the order of the ids below.
//   razere-window-driver type TEXT     (the keys to the focused control)
//   razere-window-driver close
//   razere-window-driver hold FILE SECONDS
//       Stands in for a game server that keeps a data file open: opens FILE
//       for writing, sharing it with readers only, prints "held" once it has
//       it, and keeps it open for SECONDS (or until killed). Exit 1 when the
//       file cannot be opened.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

// Control ids of the window (src/winui/main_window.h; those of 多个从库 and
// 合区记录 from window::PageControls(), src/window/form_pages.cpp).
constexpr int kButtonOK = 1001;
constexpr int kLabelMsg = 1003;
constexpr int kListExtraSlaves = 1040;
constexpr int kButtonAddSlave = 1041;
constexpr int kButtonRestore = 1051;
// The text of a MessageBoxW.
constexpr int kMessageText = 0xFFFF;
constexpr int kEditIds[] = {1010, 1011, 1012, 1013, 1014, 1100, 1101, 1102, 1103, 1104, 1105, 1106, 1107,
                            1108, 1109, 1200, 1201, 1202, 1203, 1204, 1205, 1206, 1207, 1208, 1209};

int failures = 0;

void Fail(const std::string& what) {
  std::printf("FAIL %s\n", what.c_str());
  ++failures;
}

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring WideOf(const char* utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
  out.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
  return out;
}

// WM_GETTEXT with a time-out: the window's thread may be inside a run.
std::wstring TextOf(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 10000, &length)) return L"<no answer>";
  std::wstring text(length + 1, L'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, 10000, &got);
  text.resize(got);
  return text;
}

HWND WaitForWindow(const wchar_t* cls, DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 50) {
    if (HWND hwnd = FindWindowW(cls, nullptr); hwnd != nullptr && IsWindowVisible(hwnd)) return hwnd;
    Sleep(50);
  }
  return nullptr;
}

// Every descendant of a top-level window by control id.
std::map<int, HWND> ControlsOf(HWND top) {
  std::map<int, HWND> controls;
  EnumChildWindows(
      top,
      [](HWND child, LPARAM lp) -> BOOL {
        reinterpret_cast<std::map<int, HWND>*>(lp)->emplace(GetDlgCtrlID(child), child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&controls));
  return controls;
}

// A list box's lines, asked across the processes.
std::vector<std::string> LinesOf(HWND list) {
  std::vector<std::string> lines;
  DWORD_PTR count = 0;
  if (!SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_NORMAL, 10000, &count)) return {"<no answer>"};
  for (DWORD_PTR i = 0; i < count; ++i) {
    DWORD_PTR length = 0;
    SendMessageTimeoutW(list, LB_GETTEXTLEN, i, 0, SMTO_NORMAL, 10000, &length);
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, 10000, &got);
    text.resize(got == static_cast<DWORD_PTR>(LB_ERR) ? 0 : got);
    lines.push_back(Utf8(text));
  }
  return lines;
}

// A dialog box ("#32770": the folder picker, a MessageBoxW) that owner owns,
// other than except; null when none showed within ms.
HWND WaitForOwnedDialog(HWND owner, HWND except, DWORD ms) {
  struct Search {
    HWND owner, except, found;
  };
  for (DWORD waited = 0;; waited += 50) {
    Search search{owner, except, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
          auto* s = reinterpret_cast<Search*>(lp);
          wchar_t cls[16] = {};
          GetClassNameW(hwnd, cls, 16);
          if (hwnd != s->except && std::wcscmp(cls, L"#32770") == 0 && GetWindow(hwnd, GW_OWNER) == s->owner &&
              IsWindowVisible(hwnd)) {
            s->found = hwnd;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    if (waited >= ms) return nullptr;
    Sleep(50);
  }
}

bool WaitUntilGone(HWND hwnd, DWORD ms) {
  for (DWORD waited = 0; IsWindow(hwnd) && waited < ms; waited += 50) Sleep(50);
  return !IsWindow(hwnd);
}

// The texts of a dialog's controls, for a failure's report.
std::string DialogTexts(HWND dialog) {
  std::string out;
  for (const auto& [id, child] : ControlsOf(dialog)) {
    const std::string text = Utf8(TextOf(child));
    if (!text.empty()) out += " [" + std::to_string(id) + "] " + text;
  }
  return out;
}

// The text of a MessageBoxW, on one line.
std::string MessageOf(HWND box) {
  std::string text = Utf8(TextOf(GetDlgItem(box, kMessageText)));
  for (char& ch : text) ch = ch == '\r' || ch == '\n' ? ' ' : ch;
  return text;
}

// Presses a dialog's button as its keyboard or mouse would: WM_COMMAND.
void Press(HWND dialog, int button) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

bool ReadOnly(HWND edit) { return (GetWindowLongW(edit, GWL_STYLE) & ES_READONLY) != 0; }

void TypeKeys(const wchar_t* text) {
  for (const wchar_t* c = text; *c; ++c) {
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wScan = in[1].ki.wScan = static_cast<WORD>(*c);
    in[0].ki.dwFlags = KEYEVENTF_UNICODE;
    in[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
  }
}

int Merge(bool click, bool keepOpen) {
  HWND main = WaitForWindow(L"TFrmMain", 60000);
  if (main == nullptr) {
    Fail("no razere window");
    return 1;
  }
  std::map<int, HWND> c = ControlsOf(main);
  HWND ok = c[kButtonOK], status = c[kLabelMsg];
  std::map<int, std::wstring> before;
  for (int id : kEditIds) {
    if (c[id] == nullptr) Fail("no control " + std::to_string(id));
    before[id] = TextOf(c[id]);
  }
  if (click) PostMessageW(ok, BM_CLICK, 0, 0);

  // The run: from the start button's disabling to its enabling again.
  bool sawRun = false, triedClose = false;
  const DWORD start = GetTickCount();
  for (;;) {
    if (GetTickCount() - start > 300000) {
      Fail("the run did not end within 300 s");
      return 1;
    }
    const bool running = !IsWindowEnabled(ok);
    // A message during the run holds it (and the start button) until answered.
    if (HWND box = WaitForOwnedDialog(main, nullptr, 0)) {
      Fail("a message during the run: " + MessageOf(box));
      Press(box, IDOK);
      WaitUntilGone(box, 10000);
    }
    // Started by a mouse click before this driver looked: over already.
    if (!running && !click && !sawRun && Utf8(TextOf(status)).rfind("合区完成", 0) == 0) {
      std::printf("the run was over before the driver looked\n");
      break;
    }
    if (running) {
      sawRun = true;
      // The window unlocks its edits only after 开始合并 is enabled again: an
      // edit seen writable while the button is still off afterwards is a
      // fault; one seen as the run ends is not.
      for (int id : kEditIds) {
        if (!ReadOnly(c[id]) && !IsWindowEnabled(ok)) Fail("edit " + std::to_string(id) + " writable during the run");
      }
      if (!triedClose) {
        triedClose = true;
        PostMessageW(main, WM_CLOSE, 0, 0);
      }
    } else if (sawRun) {
      break;
    }
    Sleep(5);
  }
  Sleep(200);
  if (!IsWindow(main)) {
    Fail("the window closed during the run");
    return 1;
  }
  const std::string shown = Utf8(TextOf(status));
  std::printf("status %s\n", shown.c_str());
  if (shown.rfind("合区完成", 0) != 0) Fail("status after the run: " + shown);
  for (int id : kEditIds) {
    if (ReadOnly(c[id])) Fail("edit " + std::to_string(id) + " still read-only after the run");
  }
  GUITHREADINFO gui{};
  gui.cbSize = sizeof(gui);
  GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &gui);
  if (gui.hwndFocus != ok) Fail("the focus after the run is not on the start button");

  // Keys typed now reach no edit. A notice left open by the refused close
  // goes first, so that the keys go to the main window.
  if (HWND notice = FindWindowW(L"RazereNotice", nullptr)) PostMessageW(notice, WM_CLOSE, 0, 0);
  SetForegroundWindow(main);
  Sleep(200);
  TypeKeys(L"xyz");
  Sleep(500);
  for (int id : kEditIds) {
    if (TextOf(c[id]) != before[id]) Fail("edit " + std::to_string(id) + " changed by typed keys");
  }
  // The extra slaves were merged by this run: the next must not merge them again.
  const std::vector<std::string> slaves = LinesOf(c[kListExtraSlaves]);
  std::printf("extra slaves after the run: %zu\n", slaves.size());
  if (!slaves.empty()) Fail("the list of 多个从库 still holds " + slaves.front());
  if (keepOpen) {
    std::printf(failures == 0 ? "ok\n" : "failed\n");
    return failures == 0 ? 0 : 1;
  }
  PostMessageW(main, WM_CLOSE, 0, 0);
  for (int waited = 0; IsWindow(main) && waited < 10000; waited += 50) Sleep(50);
  if (IsWindow(main)) Fail("the window did not close after the run");
  std::printf(failures == 0 ? "ok\n" : "failed\n");
  return failures == 0 ? 0 : 1;
}

// Memory in another process, for messages whose arguments point into it.
class RemoteMemory {
 public:
  RemoteMemory(HANDLE process, size_t bytes)
      : process_(process), at_(VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
  ~RemoteMemory() {
    if (at_ != nullptr) VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
  }
  RemoteMemory(const RemoteMemory&) = delete;
  RemoteMemory& operator=(const RemoteMemory&) = delete;
  bool Write(size_t offset, const void* data, size_t bytes) const {
    return at_ != nullptr && WriteProcessMemory(process_, Address(offset), data, bytes, nullptr);
  }
  bool Read(size_t offset, void* data, size_t bytes) const {
    return at_ != nullptr && ReadProcessMemory(process_, Address(offset), data, bytes, nullptr);
  }
  char* Address(size_t offset) const { return static_cast<char*>(at_) + offset; }

 private:
  HANDLE process_;
  void* at_;
};

HWND ChildOfClass(HWND parent, const wchar_t* cls) {
  struct Search {
    const wchar_t* cls;
    HWND found;
  } search{cls, nullptr};
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        wchar_t name[64] = {};
        GetClassNameW(child, name, 64);
        if (std::wcscmp(name, s->cls) != 0) return TRUE;
        s->found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A folder picker's tree, driven as the operator drives it: an item's
// branch opened (TVM_EXPAND, its plus sign clicked) and an item selected
// (TVM_SELECTITEM, a click on it), items found by the names the tree shows.
// (The picker's own BFFM_SETSELECTIONW matches each folder of the path by
// the bytes of its shell item, which hold the folder's modification time as
// the tree read it: a folder changed since, such as a busy temporary folder,
// is not found.)
class PickerTree {
 public:
  PickerTree(HANDLE process, HWND tree)
      : process_(process), tree_(tree), memory_(process, sizeof(TVITEMW) + kChars * sizeof(wchar_t)) {}

  DWORD_PTR Next(DWORD_PTR item, WPARAM how) const {
    DWORD_PTR next = 0;
    SendMessageTimeoutW(tree_, TVM_GETNEXTITEM, how, static_cast<LPARAM>(item), SMTO_NORMAL, 30000, &next);
    return next;
  }
  std::wstring Text(DWORD_PTR item) const {
    TVITEMW request{};
    request.mask = TVIF_TEXT | TVIF_HANDLE;
    request.hItem = reinterpret_cast<HTREEITEM>(item);
    request.pszText = reinterpret_cast<wchar_t*>(memory_.Address(sizeof(TVITEMW)));
    request.cchTextMax = kChars;
    std::wstring text(kChars, L'\0');
    DWORD_PTR ok = 0;
    if (item == 0 || !memory_.Write(0, &request, sizeof(request)) ||
        !SendMessageTimeoutW(tree_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(memory_.Address(0)), SMTO_NORMAL, 30000,
                             &ok) ||
        !ok || !memory_.Read(sizeof(TVITEMW), text.data(), kChars * sizeof(wchar_t))) {
      return {};
    }
    text.resize(std::wcslen(text.c_str()));
    return text;
  }
  // The child of parent (0: the top items) whose name matches, its branch opened first.
  DWORD_PTR Child(DWORD_PTR parent, bool (*matches)(const std::wstring& text, const std::wstring& name),
                  const std::wstring& name) const {
    DWORD_PTR done = 0;
    if (parent != 0) SendMessageTimeoutW(tree_, TVM_EXPAND, TVE_EXPAND, static_cast<LPARAM>(parent), SMTO_NORMAL, 30000, &done);
    for (DWORD_PTR item = parent == 0 ? Next(0, TVGN_ROOT) : Next(parent, TVGN_CHILD); item != 0;
         item = Next(item, TVGN_NEXT)) {
      if (matches(Text(item), name)) return item;
    }
    return 0;
  }
  bool Select(DWORD_PTR item) const {
    DWORD_PTR done = 0;
    return SendMessageTimeoutW(tree_, TVM_SELECTITEM, TVGN_CARET, static_cast<LPARAM>(item), SMTO_NORMAL, 30000, &done) &&
           Next(0, TVGN_CARET) == item;
  }

 private:
  static constexpr size_t kChars = 1024;
  HANDLE process_;
  HWND tree_;
  RemoteMemory memory_;
};

bool SameName(const std::wstring& text, const std::wstring& name) {
  return CompareStringOrdinal(text.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// A drive shows as "<label> (Z:)".
bool DriveOf(const std::wstring& text, const std::wstring& drive) {
  const std::wstring tail = L"(" + drive + L")";
  return text.size() >= tail.size() && SameName(text.substr(text.size() - tail.size()), tail);
}

// Selects the folder path ("Z:\\a\\b") in a folder picker: its drive found
// below the top items (the desktop, the computer), then each folder below it.
bool SelectInPicker(HANDLE process, HWND picker, const std::wstring& path) {
  std::vector<std::wstring> parts;
  for (size_t at = 0; at < path.size();) {
    const size_t end = std::min(path.find(L'\\', at), path.size());
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  if (parts.empty()) return false;
  // The picker fills its tree and selects its start folder before it
  // answers: its tree's selection settled.
  HWND tree = nullptr;
  DWORD_PTR settled = 0;
  for (int polls = 0, same = 0; same < 3; ++polls) {
    if (polls > 150) return false;
    Sleep(100);
    tree = ChildOfClass(picker, WC_TREEVIEWW);
    DWORD_PTR caret = 0;
    if (tree == nullptr || !SendMessageTimeoutW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0, SMTO_NORMAL, 10000, &caret)) continue;
    same = caret != 0 && caret == settled ? same + 1 : 0;
    settled = caret;
  }
  const PickerTree picked(process, tree);
  DWORD_PTR item = 0;
  for (DWORD_PTR top = picked.Next(0, TVGN_ROOT); top != 0 && item == 0; top = picked.Next(top, TVGN_NEXT)) {
    item = DriveOf(picked.Text(top), parts[0]) ? top : picked.Child(top, DriveOf, parts[0]);
    for (DWORD_PTR below = picked.Next(top, TVGN_CHILD); below != 0 && item == 0; below = picked.Next(below, TVGN_NEXT)) {
      item = picked.Child(below, DriveOf, parts[0]);
    }
  }
  for (size_t i = 1; i < parts.size() && item != 0; ++i) {
    const DWORD_PTR child = picked.Child(item, SameName, parts[i]);
    if (child == 0) std::printf("no folder %s below %s in the picker\n", Utf8(parts[i]).c_str(), Utf8(picked.Text(item)).c_str());
    item = child;
  }
  return item != 0 && picked.Select(item);
}

// 添加 on 多个从库 for each root, the folder picker answered with it.
int AddSlaves(const std::vector<std::string>& roots) {
  HWND main = WaitForWindow(L"TFrmMain", 60000);
  if (main == nullptr) {
    Fail("no razere window");
    return 1;
  }
  std::map<int, HWND> c = ControlsOf(main);
  DWORD pid = 0;
  GetWindowThreadProcessId(main, &pid);
  const HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (process == nullptr) {
    Fail("cannot open razere.exe's process: error " + std::to_string(GetLastError()));
    return 1;
  }
  for (const std::string& root : roots) {
    PostMessageW(c[kButtonAddSlave], BM_CLICK, 0, 0);
    HWND picker = WaitForOwnedDialog(main, nullptr, 30000);
    if (picker == nullptr) {
      Fail("添加 opened no folder picker");
      break;
    }
    if (!SelectInPicker(process, picker, WideOf(root.c_str()))) {
      Fail("cannot select " + root + " in the picker:" + DialogTexts(picker));
      Press(picker, IDCANCEL);
      WaitUntilGone(picker, 10000);
      continue;
    }
    Press(picker, IDOK);
    if (!WaitUntilGone(picker, 30000)) {
      Fail("the picker stayed open after OK:" + DialogTexts(picker));
      Press(picker, IDCANCEL);
      WaitUntilGone(picker, 10000);
    }
    // A refusal (the same server twice) comes as a message box.
    if (HWND box = WaitForOwnedDialog(main, nullptr, 500)) {
      Fail("a message after the picker: " + MessageOf(box));
      Press(box, IDOK);
      WaitUntilGone(box, 10000);
    }
  }
  CloseHandle(process);
  for (const std::string& line : LinesOf(c[kListExtraSlaves])) std::printf("slave %s\n", line.c_str());
  std::printf(failures == 0 ? "ok\n" : "failed\n");
  return failures == 0 ? 0 : 1;
}

// 还原上次合并, its question answered 是, and the message after the restore.
int Restore() {
  HWND main = WaitForWindow(L"TFrmMain", 60000);
  if (main == nullptr) {
    Fail("no razere window");
    return 1;
  }
  std::map<int, HWND> c = ControlsOf(main);
  HWND status = c[kLabelMsg];
  PostMessageW(c[kButtonRestore], BM_CLICK, 0, 0);
  HWND question = WaitForOwnedDialog(main, nullptr, 30000);
  if (question == nullptr) {
    Fail("还原上次合并 asked nothing");
    return 1;
  }
  std::printf("question %s\n", MessageOf(question).c_str());
  if (GetDlgItem(question, IDYES) == nullptr) {
    Fail("the question has no 是:" + DialogTexts(question));
    Press(question, IDOK);
    return 1;
  }
  Press(question, IDYES);
  WaitUntilGone(question, 10000);

  // The restore ends with its status, then its message (modal: the status is there first).
  HWND message = WaitForOwnedDialog(main, question, 300000);
  if (message == nullptr) {
    Fail("no message after the restore; status " + Utf8(TextOf(status)));
    return 1;
  }
  const std::string shown = Utf8(TextOf(status));
  const std::string said = MessageOf(message);
  std::printf("status %s\nmessage %s\n", shown.c_str(), said.c_str());
  if (shown.empty() || said.size() < shown.size() || said.compare(said.size() - shown.size(), shown.size(), shown) != 0) {
    Fail("the message does not end with the status");
  }
  Press(message, IDOK);
  if (!WaitUntilGone(message, 10000)) Fail("the message stayed open after OK");
  if (!IsWindowEnabled(c[kButtonOK])) Fail("开始合并 still disabled after the restore");
  PostMessageW(main, WM_CLOSE, 0, 0);
  if (!WaitUntilGone(main, 10000)) Fail("the window did not close after the restore");
  std::printf(failures == 0 ? "ok\n" : "failed\n");
  return failures == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8(argv[i]));
  if (!args.empty() && args[0] == "merge") {
    bool click = false, keepOpen = false;
    for (size_t i = 1; i < args.size(); ++i) {
      click = click || args[i] == "--click";
      keepOpen = keepOpen || args[i] == "--keep-open";
    }
    return Merge(click, keepOpen);
  }
  if (args.size() > 1 && args[0] == "slaves") return AddSlaves({args.begin() + 1, args.end()});
  if (args.size() == 1 && args[0] == "restore") return Restore();
  if (args.size() == 1 && args[0] == "edits") {
    HWND main = WaitForWindow(L"TFrmMain", 60000);
    if (main == nullptr) {
      Fail("no razere window");
      return 1;
    }
    std::map<int, HWND> c = ControlsOf(main);
    for (int id : kEditIds) std::printf("%d %s\n", id, c[id] == nullptr ? "<no control>" : Utf8(TextOf(c[id])).c_str());
    return 0;
  }
  if (args.size() == 2 && args[0] == "type") {  // a check of the driver itself: keys to the focused control
    if (HWND main = WaitForWindow(L"TFrmMain", 10000)) SetForegroundWindow(main);
    TypeKeys(WideOf(args[1].c_str()).c_str());
    return 0;
  }
  if (args.size() == 3 && args[0] == "hold") {
    const HANDLE h = CreateFileW(WideOf(args[1].c_str()).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      std::printf("cannot open %s: error %lu\n", args[1].c_str(), GetLastError());
      return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::stoul(args[2])) * 1000);
    CloseHandle(h);
    return 0;
  }
  if (!args.empty() && args[0] == "close") {
    if (HWND main = FindWindowW(L"TFrmMain", nullptr)) PostMessageW(main, WM_CLOSE, 0, 0);
    return 0;
  }
  std::fprintf(stderr,
               "usage: razere-window-driver merge [--click] [--keep-open] | slaves ROOT... | restore | edits | type TEXT |\n"
               "       close | hold FILE SECONDS\n");
  return 2;
}
