/*
 * Builds the Windows front end of the main window and the pair dialog, and makes them the MainView
 * and PairView that the window models drive. Controls are created with Win32 calls, and those
 * looked up later are recorded in one id-to-handle map; the view methods then read and write
 * controls found through that map or held in members. Each window procedure recovers its C++
 * object and turns WM_COMMAND, WM_NOTIFY, drop and close messages into calls on the models. The
 * main window's constructor fixes the order: controls first, then the pair dialog, then the model,
 * then ready_, and only then FormCreate and drop acceptance.
 */
#include "winui/main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <map>

#include "winui/preview_window.h"

namespace razere::winui {

using window::ButtonId;
using window::CheckId;
using window::EditId;
using window::FormControl;
using window::ListId;
using window::Side;

namespace {

// WM_COPYGLOBALDATA: the shell sends it with a drop; an elevated window must
// let it through as well as WM_DROPFILES.
constexpr UINT kCopyGlobalData = 0x0049;

// Every control by id, whatever window it is a child of.
std::map<int, HWND>& Controls() {
  // One function-local map serves every window, so control ids must be unique across all of them;
  // recording an id twice keeps the later handle.
  static std::map<int, HWND> controls;
  return controls;
}

// Returns the handle it records, so it can wrap a creation call in place.
HWND Remember(int control, HWND hwnd) {
  Controls()[control] = hwnd;
  return hwnd;
}

// Labels get id -1 and are not recorded; only hint_ is kept, by its handle.
HWND Label(HWND parent, const char* text, int x, int y, DWORD style = SS_LEFT) {
  // As wide as its text: measured with the window font.
  HDC dc = GetDC(parent);
  // The window font is selected before measuring so the extent matches what the control draws, and
  // the old font is put back before the DC is released.
  HGDIOBJ old = SelectObject(dc, WindowFont());
  const std::wstring wide = Wide(text);
  SIZE size{};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(parent, dc);
  // The 2 extra pixels stop the last glyph from being clipped. SS_NOPREFIX shows "&" literally
  // instead of underlining.
  return MakeControl(parent, L"STATIC", text, style | SS_NOPREFIX, x, y, size.cx + 2, size.cy, -1);
}

HWND CheckBox(HWND parent, int control, const char* text, int x, int y, int w) {
  // Recorded, so that Checked, SetChecked and the command routing can find each box by its
  // CheckId.
  return Remember(control, MakeControl(parent, L"BUTTON", text, BS_AUTOCHECKBOX | WS_TABSTOP, x, y, w, 17, control));
}

HWND Button(HWND parent, int control, const char* text, int x, int y) {
  return Remember(control, MakeControl(parent, L"BUTTON", text, BS_PUSHBUTTON | WS_TABSTOP, x, y, 75, 25, control));
}

HWND Group(HWND parent, const char* title, int x, int y, int w, int h) {
  return MakeControl(parent, L"BUTTON", title, BS_GROUPBOX, x, y, w, h, -1);
}

// Maps the five CheckId values to their control ids; any other value gives 0.
int CheckControl(CheckId id) {
  switch (id) {
    case CheckId::AutoSaveDBMasterServer: return id::CheckBoxAutoSaveDBMasterServer;
    case CheckId::BackDB: return id::CheckBoxBackDB;
    case CheckId::SortItemMakeIndex: return id::CheckBoxSortItemMakeIndex;
    case CheckId::Gmm: return id::CheckBoxGmm;
    case CheckId::Clear1: return id::CheckBoxClear1;
  }
  return 0;
}

// The five fixed buttons have their own ids. AddSlave, DelSlave, Restore and Verify come from the
// PageControls description through ControlOf.
int ButtonControl(ButtonId id) {
  switch (id) {
    case ButtonId::OK: return id::ButtonOK;
    case ButtonId::Preview: return id::ButtonPreview;
    case ButtonId::AddFilleName: return id::ButtonAddFilleName;
    case ButtonId::DelFilleName: return id::ButtonDelFilleName;
    case ButtonId::SaveFilleName: return id::ButtonSaveFilleName;
    default: return ControlOf(id);
  }
}

// A list's lines; its horizontal extent as wide as its widest line, so that
// the scroll bar reaches the end of a long path.
void FillList(HWND list, const std::vector<std::string>& lines) {
  // The list is reset first, so a refill replaces its lines rather than appending to them.
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  HDC dc = GetDC(list);
  HGDIOBJ old = SelectObject(dc, WindowFont());
  LONG widest = 0;
  for (const std::string& line : lines) {
    const std::wstring wide = Wide(line);
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    SIZE size{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    widest = std::max(widest, size.cx);
  }
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  constexpr LONG kMargin = 8;  // the list's own inner margins
  // An empty list gets extent 0, which drops its horizontal scroll range. Otherwise a widest line
  // of 300 pixels gives an extent of 308.
  SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(lines.empty() ? 0 : widest + kMargin), 0);
}

// The rows selected in a list of either kind of selection.
std::vector<size_t> SelectedRows(HWND list) {
  // A single-selection list box answers LB_GETSELCOUNT with LB_ERR, so that answer picks the
  // LB_GETCURSEL path.
  const LRESULT count = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
  if (count == LB_ERR) {  // single selection
    const LRESULT row = SendMessageW(list, LB_GETCURSEL, 0, 0);
    return row == LB_ERR ? std::vector<size_t>() : std::vector<size_t>{static_cast<size_t>(row)};
  }
  if (count <= 0) return {};
  std::vector<int> rows(static_cast<size_t>(count));
  // LB_GETSELITEMS writes int indices and returns how many it wrote; the copy loop goes by that
  // count, not by count.
  const LRESULT got = SendMessageW(list, LB_GETSELITEMS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(rows.data()));
  std::vector<size_t> out;
  for (LRESULT i = 0; i < got; ++i) out.push_back(static_cast<size_t>(rows[static_cast<size_t>(i)]));
  return out;
}

// Linear search of the page description; nullptr when the control is not described there.
const FormControl* DescribedControl(int control) {
  for (const FormControl& c : window::PageControls()) {
    if (c.controlId == control) return &c;
  }
  return nullptr;
}

}  // namespace

// The first described button with that ButtonId; 0 when none is described.
int ControlOf(ButtonId button) {
  for (const FormControl& c : window::PageControls()) {
    if (c.kind == FormControl::Button && c.button == button) return c.controlId;
  }
  return 0;
}

int ControlOf(ListId list) {
  for (const FormControl& c : window::PageControls()) {
    if (c.kind == FormControl::List && c.list == list) return c.controlId;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The main window
// ---------------------------------------------------------------------------

MainWindow::MainWindow(std::string programFolder, RunStages stages)
    : programFolder_(std::move(programFolder)), stages_(std::move(stages)) {
  // The class is registered before the window is made. MakeTopWindow receives this, which Proc
  // later gets back through WindowObject.
  RegisterWindowClass(kMainClass, Proc);
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  // Without a sizing frame or maximize box the window keeps the fixed size the control layout
  // assumes.
  hwnd_ = MakeTopWindow(kMainClass, window::MainWindowModel::Caption(), style, WS_EX_CONTROLPARENT, kMainWidth,
                        kMainHeight, nullptr, this);
  BuildControls();
  // The pair dialog must exist before the model, because the model's constructor takes it as its
  // PairView.
  pairs_ = std::make_unique<PairDialog>(hwnd_);
  model_ = std::make_unique<window::MainWindowModel>(*this, *pairs_, programFolder_, stages_);
  // Until this link is made, PairDialog::Handle ignores commands and drops because its model_ is
  // null.
  pairs_->SetModel(&model_->Pairs());
  // ready_ is set before FormCreate, so the EN_CHANGE notices caused by FormCreate's own
  // SetEditText calls reach EditChanged, as the view contract requires. While the controls were
  // built, model_ was still null, and Command returned early on !ready_.
  ready_ = true;
  model_->FormCreate();

  // Drops are accepted only once the model exists. The message filters let WM_DROPFILES and
  // WM_COPYGLOBALDATA through when the window runs elevated.
  DragAcceptFiles(hwnd_, TRUE);
  ChangeWindowMessageFilterEx(hwnd_, WM_DROPFILES, MSGFLT_ALLOW, nullptr);
  ChangeWindowMessageFilterEx(hwnd_, kCopyGlobalData, MSGFLT_ALLOW, nullptr);
  AddDialogWindow(hwnd_);
}

MainWindow::~MainWindow() {
  RemoveDialogWindow(hwnd_);
  // Cleared so that messages arriving during teardown no longer reach the model through Command or
  // WM_CLOSE.
  ready_ = false;
}

HWND MainWindow::ButtonEdit(HWND parent, int editId, int x, int y, int w) {
  // MakeButtonEdit gives the embedded button the id editId + id::EditButton, and GetDlgItem finds
  // it among the parent's children. Recording it lets SetEditLocked disable it and lets Command
  // map its clicks back to the edit.
  HWND edit = Remember(editId, MakeButtonEdit(parent, editId, x, y, w));
  Remember(editId + id::EditButton, GetDlgItem(parent, editId + id::EditButton));
  return edit;
}

HWND MainWindow::SpinEdit(HWND parent, int editId, int x, int y, int w) {
  HWND edit = Remember(editId, MakeControl(parent, L"EDIT", "", ES_AUTOHSCROLL | WS_TABSTOP, x, y, w, 21, editId,
                                           WS_EX_CLIENTEDGE));
  // The arrows step through the model, in plain digits, over the whole
  // 32-bit range: no thousands separator ("1,000" would read as 0).
  HWND arrows = Remember(editId + id::SpinArrows,
                         MakeControl(parent, UPDOWN_CLASSW, "", UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS, 0,
                                     0, 0, 0, editId + id::SpinArrows));
  // The buddy link attaches the arrows to the edit. UDS_ALIGNRIGHT then places them at the edit's
  // right edge, which is why zero position and size are passed.
  SendMessageW(arrows, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
  // The full 32-bit range matches SteppedSpinText's clamping. Handle cancels every step anyway, so
  // the model alone writes the text.
  SendMessageW(arrows, UDM_SETRANGE32, static_cast<WPARAM>(INT32_MIN), static_cast<LPARAM>(INT32_MAX));
  return edit;
}

void MainWindow::BuildControls() {
  HWND w = hwnd_;
  // Group "基本设置".
  Group(w, "基本设置", 8, 8, 737, 81);
  // Group origin: the controls of 基本设置 are placed relative to it.
  const int gx = 8, gy = 8;
  Label(w, "保存目录:", gx + 8, gy + 24);
  ButtonEdit(w, id::EditSavePath, gx + 64, gy + 20, 193);
  CheckBox(w, id::CheckBoxAutoSaveDBMasterServer, "合区完成后，新数据自动替换到主区", gx + 264, gy + 16, 212);
  CheckBox(w, id::CheckBoxBackDB, "替换前备份数据", gx + 264, gy + 32, 120);
  CheckBox(w, id::CheckBoxSortItemMakeIndex, "重新排列物品ID", gx + 480, gy + 16, 120);
  CheckBox(w, id::CheckBoxGmm, "合并寄买卖数据", gx + 612, gy + 16, 115);
  CheckBox(w, id::CheckBoxClear1, "清理", gx + 8, gy + 50, 46);
  SpinEdit(w, id::EditClearMinDay, gx + 56, gy + 48, 49);
  MakeControl(w, L"STATIC", "天未登录并且等级小于", SS_RIGHT | SS_NOPREFIX, gx + 106, gy + 52, 124, 14, -1);
  SpinEdit(w, id::EditClearMinLevel, gx + 234, gy + 48, 49);
  Label(w, "级", gx + 288, gy + 52);
  // These three boxes are always checked and disabled. They have no id and are not recorded, so
  // nothing reads them.
  const struct {
    const char* text;
    int x, y, w;
  } fixed[] = {{"清理人物(无数据角色)", 304, 50, 140}, {"清理账号(无角色账号)", 448, 50, 140},
               {"清理已读无物品邮件", 594, 49, 135}};
  for (const auto& f : fixed) {
    HWND box = MakeControl(w, L"BUTTON", f.text, BS_AUTOCHECKBOX, gx + f.x, gy + f.y, f.w, 17, -1);
    SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
    EnableWindow(box, FALSE);
  }

  // The pages.
  HWND tabs = Remember(id::PageControl, MakeControl(w, WC_TABCONTROLW, "", WS_CLIPSIBLINGS | WS_TABSTOP, 8, 96, 737,
                                                    313, id::PageControl));
  // Tabs are inserted by index, so a tab's index equals its Page value, which ShowPage and
  // TCN_SELCHANGE rely on.
  for (int page = 0; page < window::kPageCount; ++page) {
    std::wstring caption = Wide(std::string(window::PageCaption(page)));
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    TabCtrl_InsertItem(tabs, page, &item);
  }
  RECT area{8, 96, 8 + 737, 96 + 313};
  // AdjustRect with FALSE shrinks the tab control's rectangle to its display area below the tabs,
  // and every page fills exactly that area.
  TabCtrl_AdjustRect(tabs, FALSE, &area);
  for (HWND& page : pages_) {
    page = MakePage(w, area.left, area.top, area.right - area.left, area.bottom - area.top);
    // HWND_TOP puts each page above the tab control in z-order. The tab control's WS_CLIPSIBLINGS
    // keeps it from painting over them.
    SetWindowPos(page, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }

  // 数据合并: one group per side.
  for (Side side : {Side::Master, Side::Slave}) {
    const int left = side == Side::Master ? 8 : 368;
    // The side's base id plus the kSideRows index is the edit's control id, the same sum
    // EditControlId uses for SideRow. For example, row 3 of the slave is id::SideSlave + 3.
    const int base = side == Side::Master ? id::SideMaster : id::SideSlave;
    Group(pages_[window::kPageMerge], side == Side::Master ? "主库" : "从库", left, 8, 353, 265);
    for (size_t i = 0; i < kSideRows.size(); ++i) {
      const SideRow& row = kSideRows[i];
      // Rows without an edit are skipped, but the index still advances, so ids stay equal to
      // kSideRows indices.
      if (row.edit == nullptr) continue;
      // The label sits 4 pixels below the edit's top so its text lines up with the edit's text.
      MakeControl(pages_[window::kPageMerge], L"STATIC", row.label, SS_LEFT | SS_NOPREFIX, left + 8, 8 + row.top + 4,
                  78, 14, -1);
      ButtonEdit(pages_[window::kPageMerge], base + static_cast<int>(i), left + 88, 8 + row.top, 257);
    }
  }

  // 文本设置.
  HWND text = pages_[window::kPageText];
  Label(text, "主库", 8, 8);
  ButtonEdit(text, id::EditFileNameMaster, 40, 4, 321);
  Label(text, "从库", 368, 8);
  ButtonEdit(text, id::EditFileNameSlave, 400, 4, 321);
  // LBS_EXTENDEDSEL lets the operator select several pairs for SelectedPairRows. LBS_NOTIFY is
  // needed for the LBN_SELCHANGE that Command forwards.
  Remember(id::ListBoxFileName,
           MakeControl(text, L"LISTBOX", "", LBS_EXTENDEDSEL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL |
                                              WS_HSCROLL | WS_TABSTOP,
                       0, 32, 721, 217, id::ListBoxFileName, WS_EX_CLIENTEDGE));
  // Kept by handle so WM_CTLCOLORSTATIC can paint this one label red.
  hint_ = Label(text, "选择需要合并的文本拖到程序里", 8, 264);
  Button(text, id::ButtonSaveFilleName, "保存(&S)", 480, 256);
  Button(text, id::ButtonAddFilleName, "添加(&A)", 560, 256);
  Button(text, id::ButtonDelFilleName, "删除(&D)", 648, 256);

  // Runs after the pages exist, because it indexes pages_ by each description's page.
  BuildDescribedControls();

  // Bottom of the window.
  Label(w, "razere 合区工具", 8, 419);
  Label(w, "本地数据合并，无需联网", 200, 418);
  Button(w, id::ButtonOK, "开始合并", 344, 414);
  // Cut in the middle when too wide; the whole text in its tooltip.
  Remember(id::LabelMsg,
           MakeControl(w, L"STATIC", "", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS | SS_NOTIFY, 432, 419, 226, 14,
                       id::LabelMsg));
  Button(w, id::ButtonPreview, "预览", 664, 414);
  // The bar spans the full window width along its bottom 17 pixels.
  HWND bar = Remember(id::ProgressBar, MakeControl(w, PROGRESS_CLASSW, "", 0, 0, kMainHeight - 17, kMainWidth, 17,
                                                   id::ProgressBar));
  SendMessageW(bar, PBM_SETRANGE32, 0, 100);

  // The tooltip belongs to the main window. TTF_IDISHWND with the label's handle as uId ties it to
  // the label. TTF_SUBCLASS lets the tooltip see the mouse without relaying messages. SS_NOTIFY on
  // the label lets the label receive mouse messages at all.
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, w, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  TOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = w;
  tool.uId = reinterpret_cast<UINT_PTR>(Control(id::LabelMsg));
  // The tip starts empty; SetStatus fills it only when a text is cut.
  tool.lpszText = const_cast<wchar_t*>(L"");
  SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  // A maximum width makes a long path wrap onto several lines rather than form one very wide tip.
  SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 600);
  // Also hides the other pages, which were all created visible.
  ShowPage(window::kPageMerge);
}

void MainWindow::BuildDescribedControls() {
  for (const FormControl& c : window::PageControls()) {
    HWND page = pages_[c.page];
    switch (c.kind) {
      case FormControl::Label:
        MakeControl(page, L"STATIC", c.caption, SS_LEFT | SS_NOPREFIX, c.x, c.y, c.w, c.h, c.controlId);
        break;
      case FormControl::Button:
        Remember(c.controlId, MakeControl(page, L"BUTTON", c.caption, BS_PUSHBUTTON | WS_TABSTOP, c.x, c.y, c.w, c.h,
                                          c.controlId));
        break;
      case FormControl::List: {
        // Several extra slaves leave together; the history is read one merge at a time.
        const DWORD selection = c.list == ListId::ExtraSlaves ? LBS_EXTENDEDSEL : 0;
        Remember(c.controlId, MakeControl(page, L"LISTBOX", "",
                                          selection | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_HSCROLL |
                                              WS_TABSTOP,
                                          c.x, c.y, c.w, c.h, c.controlId, WS_EX_CLIENTEDGE));
        break;
      }
    }
  }
}

// nullptr for an id never recorded; the Win32 calls made on it then do nothing useful.
HWND MainWindow::Control(int control) const {
  auto it = Controls().find(control);
  return it == Controls().end() ? nullptr : it->second;
}

int MainWindow::EditControlId(EditId e) {
  switch (e.kind) {
    case EditId::SavePath: return id::EditSavePath;
    case EditId::ClearMinDay: return id::EditClearMinDay;
    case EditId::ClearMinLevel: return id::EditClearMinLevel;
    case EditId::FileNameMaster: return id::EditFileNameMaster;
    case EditId::FileNameSlave: return id::EditFileNameSlave;
    case EditId::SideRow: return (e.side == Side::Master ? id::SideMaster : id::SideSlave) + e.row;
  }
  return 0;
}

// Reverse lookup that scans AllEdits. It gives nullopt for any control that is not an edit, so
// Command moves on to its other cases.
std::optional<EditId> MainWindow::EditOfControl(int control) {
  for (const EditId& e : window::AllEdits()) {
    if (EditControlId(e) == control) return e;
  }
  return std::nullopt;
}

HWND MainWindow::Edit(EditId e) const { return Control(EditControlId(e)); }

std::string MainWindow::EditText(EditId e) const { return WindowText(Edit(e)); }

void MainWindow::SetEditText(EditId e, const std::string& text) { SetWindowTextUtf8(Edit(e), text); }

// Besides making the edit read-only, this disables its companion: the arrows for a spin edit, the
// picker button otherwise. When no companion is recorded, nothing more happens.
void MainWindow::SetEditLocked(EditId e, bool locked) {
  SendMessageW(Edit(e), EM_SETREADONLY, locked, 0);
  const int extra = e.IsSpin() ? id::SpinArrows : id::EditButton;
  if (HWND button = Control(EditControlId(e) + extra)) EnableWindow(button, !locked);
}

bool MainWindow::Checked(CheckId c) const {
  return SendMessageW(Control(CheckControl(c)), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void MainWindow::SetChecked(CheckId c, bool on) {
  SendMessageW(Control(CheckControl(c)), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void MainWindow::SetCheckVisible(CheckId c, bool visible) {
  ShowWindow(Control(CheckControl(c)), visible ? SW_SHOW : SW_HIDE);
}

void MainWindow::SetCheckEnabled(CheckId c, bool enabled) { EnableWindow(Control(CheckControl(c)), enabled); }

void MainWindow::SetButtonEnabled(ButtonId b, bool enabled) { EnableWindow(Control(ButtonControl(b)), enabled); }

void MainWindow::SetPairLines(const std::vector<std::string>& lines) { FillList(Control(id::ListBoxFileName), lines); }

std::vector<size_t> MainWindow::SelectedPairRows() const { return SelectedRows(Control(id::ListBoxFileName)); }

void MainWindow::SetListLines(ListId list, const std::vector<std::string>& lines) {
  FillList(Control(ControlOf(list)), lines);
}

std::vector<size_t> MainWindow::SelectedListRows(ListId list) const { return SelectedRows(Control(ControlOf(list))); }

bool MainWindow::Ask(const std::string& text, const std::string& caption) {
  return MessageBoxW(hwnd_, Wide(text).c_str(), Wide(caption).c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void MainWindow::ShowPage(int page) {
  // Sets the tab and shows only that page. From TCN_SELCHANGE the tab is already set, and only the
  // visibility changes.
  TabCtrl_SetCurSel(Control(id::PageControl), page);
  for (int p = 0; p < window::kPageCount; ++p) ShowWindow(pages_[p], p == page ? SW_SHOW : SW_HIDE);
}

void MainWindow::SetStatus(const std::string& text) {
  status_ = text;
  HWND label = Control(id::LabelMsg);
  SetWindowTextUtf8(label, text);
  // The whole text as the tooltip, only when the label cuts it.
  HDC dc = GetDC(label);
  HGDIOBJ old = SelectObject(dc, WindowFont());
  const std::wstring wide = Wide(text);
  SIZE size{};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  RECT rc{};
  GetClientRect(label, &rc);
  // The tip is set only when the text is wider than the label's client area. For example, a
  // 300-pixel text in the 226-pixel label gets a tip; a text that fits clears it.
  std::wstring tip = size.cx > rc.right - rc.left ? wide : std::wstring();
  TOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(label);
  tool.lpszText = tip.data();
  // TTM_UPDATETIPTEXTW must name the same hwnd and uId as the tool added in BuildControls.
  SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void MainWindow::SetProgress(int32_t position, int32_t minimum, int32_t maximum) {
  HWND bar = Control(id::ProgressBar);
  // An empty or inverted range, such as minimum 5 and maximum 5, shows an empty bar on range 0..1
  // rather than passing that range to the control.
  if (maximum <= minimum) {
    SendMessageW(bar, PBM_SETRANGE32, 0, 1);
    SendMessageW(bar, PBM_SETPOS, 0, 0);
    return;
  }
  SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(minimum), static_cast<LPARAM>(maximum));
  SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

std::optional<std::string> MainWindow::PickFile(const std::string& filter, const std::string& start) {
  return PickOpenFile(hwnd_, filter, start);
}

std::optional<std::string> MainWindow::PickFolder(const std::string& title, const std::string& start) {
  return winui::PickFolder(hwnd_, title, start);
}

void MainWindow::Message(window::MessageKind kind, const std::string& text, const std::string& caption) {
  ShowMessage(hwnd_, kind, text, caption);
}

void MainWindow::FocusWindow() { SetFocus(hwnd_); }
void MainWindow::FocusStart() { SetFocus(Control(id::ButtonOK)); }
void MainWindow::ProcessEvents() {
  // When PumpMessages reports false, the model is marked as shutting down, and IsShuttingDown then
  // tells the run to stop.
  if (!PumpMessages()) model_->SetShuttingDown();
}

void MainWindow::ShowPreview(const RunReport& report) { OpenPreview(hwnd_, report); }

// Order of routing: edits (only EN_CHANGE counts), then their embedded buttons, then check boxes,
// the fixed buttons, the pair list, and last the described page controls.
void MainWindow::Command(int control, int code) {
  if (!ready_) return;
  if (const std::optional<EditId> e = EditOfControl(control)) {
    // Other notifications from an edit, such as focus changes, stop here without reaching the
    // model.
    if (code == EN_CHANGE) model_->EditChanged(*e, EditText(*e));
    return;
  }
  // Only ids above the offset can be an edit's embedded button, which keeps the subtraction from
  // producing a bogus edit id.
  if (control > id::EditButton) {
    if (const std::optional<EditId> e = EditOfControl(control - id::EditButton); e && code == BN_CLICKED) {
      model_->EditButtonClicked(*e);
      return;
    }
  }
  if (code == BN_CLICKED) {
    for (CheckId c : {CheckId::AutoSaveDBMasterServer, CheckId::BackDB, CheckId::SortItemMakeIndex, CheckId::Gmm,
                      CheckId::Clear1}) {
      // An auto check box has already toggled when BN_CLICKED arrives, so Checked reads the new
      // state.
      if (CheckControl(c) == control) return model_->CheckClicked(c, Checked(c));
    }
    switch (control) {
      case id::ButtonOK: return model_->ButtonOKClick();
      case id::ButtonPreview: return model_->ButtonPreviewClick();
      case id::ButtonAddFilleName: return model_->ButtonAddFilleNameClick();
      case id::ButtonDelFilleName: return model_->ButtonDelFilleNameClick();
      case id::ButtonSaveFilleName: return model_->ButtonSaveFilleNameClick();
      default: break;
    }
  }
  if (control == id::ListBoxFileName && code == LBN_SELCHANGE) return model_->PairSelectionChanged();
  // Reached only when nothing above claimed the control: the page buttons and lists of 多个从库 and
  // 合区记录.
  if (const FormControl* c = DescribedControl(control)) {
    if (c->kind == FormControl::Button && code == BN_CLICKED) model_->ButtonClick(c->button);
    if (c->kind == FormControl::List && code == LBN_SELCHANGE) model_->ListSelectionChanged(c->list);
  }
}

void MainWindow::Drop(HDROP drop) {
  model_->ShellDrop(DroppedPaths(drop));
}

LRESULT CALLBACK MainWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WindowObject gives nullptr until the object is tied to the handle, and those messages get
  // default handling.
  auto* self = WindowObject<MainWindow>(hwnd, msg, lp);
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  // hwnd_ is refreshed on every message, because messages arrive during MakeTopWindow, before the
  // constructor stores its result.
  self->hwnd_ = hwnd;
  return self->Handle(msg, wp, lp);
}

LRESULT MainWindow::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      Command(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
      if (hdr->idFrom == static_cast<UINT_PTR>(id::PageControl) && hdr->code == TCN_SELCHANGE) {
        ShowPage(TabCtrl_GetCurSel(hdr->hwndFrom));
        return 0;
      }
      // ready_ guards against arrow notifications before the model exists.
      if (hdr->code == UDN_DELTAPOS && ready_) {
        const auto* delta = reinterpret_cast<const NMUPDOWN*>(lp);
        // The arrows' id minus the SpinArrows offset gives the edit id, mirroring SpinEdit's
        // numbering.
        const int edit = static_cast<int>(hdr->idFrom) - id::SpinArrows;
        if (const std::optional<EditId> e = EditOfControl(edit)) model_->SpinStepped(*e, delta->iDelta);
        return TRUE;  // the arrows keep no position of their own
      }
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      // The hint is drawn in red on a NULL_BRUSH with a transparent background, so the page shows
      // through behind it.
      if (reinterpret_cast<HWND>(lp) == hint_) {
        HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, RGB(255, 0, 0));
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
      }
      if (GetParent(reinterpret_cast<HWND>(lp)) != hwnd_) return 0;  // a page's own background
      break;
    case WM_DROPFILES:
      Drop(reinterpret_cast<HDROP>(wp));
      return 0;
    case WM_CLOSE:
      // While the model refuses, the close is swallowed. Before ready_ the window closes at once.
      if (ready_ && !model_->CloseRequested()) return 0;
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      // Ends the message loop in wWinMain, which returns this 0 as its status.
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

// ---------------------------------------------------------------------------
// The pair dialog
// ---------------------------------------------------------------------------

PairDialog::PairDialog(HWND owner) : owner_(owner) {
  RegisterWindowClass(kPairClass, Proc);
  // A topmost popup of fixed size, owned by the main window, so it stays above the main window and
  // is tied to it.
  hwnd_ = MakeTopWindow(kPairClass, Say(Msg::PairDialogCaption), WS_POPUP | WS_CAPTION | WS_SYSMENU,
                        WS_EX_TOPMOST | WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME, 602, 581, owner, this);
  for (Side side : {Side::Master, Side::Slave}) {
    // Master group at the top and slave group 280 pixels lower, with identical layouts.
    const int top = side == Side::Master ? 8 : 280;
    Group(hwnd_, side == Side::Master ? "主库" : "从库", 16, top, 577, 257);
    MakeControl(hwnd_, L"STATIC", "QelServer:", SS_LEFT, 24, top + 24, 64, 14, -1);
    const int editId = side == Side::Master ? id::EditMasterQelServer : id::EditSlaveQelServer;
    // Not recorded in the shared map; the dialog keeps its edits and lists in members, and Handle
    // matches the embedded buttons by editId + id::EditButton.
    HWND edit = MakeButtonEdit(hwnd_, editId, 16 + 88, top + 20, 257);
    const int listId = side == Side::Master ? id::ListBoxMaster : id::ListBoxSlave;
    // Owner-drawn so WM_DRAWITEM can colour each line. LBS_HASSTRINGS keeps the texts so
    // LB_GETTEXT can read them back while drawing.
    HWND list = MakeControl(hwnd_, L"LISTBOX", "",
                            LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP,
                            24, top + 48, 561, 193, listId, WS_EX_CLIENTEDGE);
    (side == Side::Master ? rootMaster_ : rootSlave_) = edit;
    (side == Side::Master ? listMaster_ : listSlave_) = list;
  }
  MakeControl(hwnd_, L"BUTTON", "添加(&A)", BS_PUSHBUTTON | WS_TABSTOP, 271, 544, 75, 25, id::PairAdd);
  MakeControl(hwnd_, L"BUTTON", "清空", BS_PUSHBUTTON | WS_TABSTOP, 360, 544, 75, 25, id::PairClear);
  DragAcceptFiles(hwnd_, TRUE);
  ChangeWindowMessageFilterEx(hwnd_, WM_DROPFILES, MSGFLT_ALLOW, nullptr);
  ChangeWindowMessageFilterEx(hwnd_, kCopyGlobalData, MSGFLT_ALLOW, nullptr);
  AddDialogWindow(hwnd_);
}

PairDialog::~PairDialog() { RemoveDialogWindow(hwnd_); }

std::string PairDialog::RootText(Side side) const { return WindowText(Root(side)); }

void PairDialog::SetRootText(Side side, const std::string& text) { SetWindowTextUtf8(Root(side), text); }

void PairDialog::SetLines(const std::vector<std::string>& master, const std::vector<std::string>& slave) {
  // Each pair holds a list handle and its lines, so both lists are refilled the same way.
  for (auto [list, lines] : {std::pair{listMaster_, &master}, std::pair{listSlave_, &slave}}) {
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const std::string& line : *lines) {
      // The temporary wide string lives until the end of the full expression, so its pointer stays
      // valid for the whole SendMessageW call.
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(line).c_str()));
    }
  }
}

void PairDialog::ShowNearOwner() {
  // Centred on the owner only when hidden; a dialog already shown stays where the operator put it.
  // For example, an owner from 100 to 861 and a width of 602 give a left edge of (961 - 602) / 2 =
  // 179.
  if (!IsWindowVisible(hwnd_)) {
    RECT owner{}, self{};
    GetWindowRect(owner_, &owner);
    GetWindowRect(hwnd_, &self);
    const int w = self.right - self.left, h = self.bottom - self.top;
    SetWindowPos(hwnd_, HWND_TOPMOST, (owner.left + owner.right - w) / 2, (owner.top + owner.bottom - h) / 2, 0, 0,
                 SWP_NOSIZE);
  }
  ShowWindow(hwnd_, SW_SHOW);
  // Raises the dialog even when the drop came while another program was in front.
  SetForegroundWindow(hwnd_);
}

void PairDialog::Hide() { ShowWindow(hwnd_, SW_HIDE); }

void PairDialog::FocusRoot(Side side) { SetFocus(Root(side)); }

void PairDialog::Message(window::MessageKind kind, const std::string& text, const std::string& caption) {
  ShowMessage(hwnd_, kind, text, caption);
}

std::optional<std::string> PairDialog::PickFolder(const std::string& title, const std::string& start) {
  return winui::PickFolder(hwnd_, title, start);
}

LRESULT CALLBACK PairDialog::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = WindowObject<PairDialog>(hwnd, msg, lp);
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  self->hwnd_ = hwnd;
  return self->Handle(msg, wp, lp);
}

LRESULT PairDialog::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND: {
      // Before SetModel, and for anything but a click, commands are ignored.
      if (model_ == nullptr || HIWORD(wp) != BN_CLICKED) return 0;
      switch (LOWORD(wp)) {
        case id::PairAdd: model_->ButtonAddFilleNameClick(); break;
        case id::PairClear: model_->ButtonClearClick(); break;
        case id::EditMasterQelServer + id::EditButton: model_->PickRoot(Side::Master); break;
        case id::EditSlaveQelServer + id::EditButton: model_->PickRoot(Side::Slave); break;
        // IDCANCEL only hides the dialog, the same as the close button.
        case IDCANCEL: Hide(); break;
        default: break;
      }
      return 0;
    }
    case WM_DRAWITEM: {
      // Blue for a file that exists, red for one that does not.
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      // itemID -1 means an empty list; there is no line to draw.
      if (item->itemID == static_cast<UINT>(-1)) return TRUE;
      const LRESULT length = SendMessageW(item->hwndItem, LB_GETTEXTLEN, item->itemID, 0);
      // One extra slot holds the terminating null that LB_GETTEXT writes; resize then trims it. A
      // negative length (LB_ERR) counts as 0.
      std::wstring text(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
      SendMessageW(item->hwndItem, LB_GETTEXT, item->itemID, reinterpret_cast<LPARAM>(text.data()));
      text.resize(static_cast<size_t>(std::max<LRESULT>(length, 0)));
      const bool selected = (item->itemState & ODS_SELECTED) != 0;
      FillRect(item->hDC, &item->rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
      SetBkMode(item->hDC, TRANSPARENT);
      // Existence is checked on every repaint, so a line's colour follows the file system without
      // a refill.
      SetTextColor(item->hDC, window::FileExists(Utf8(text)) ? RGB(0, 0, 255) : RGB(255, 0, 0));
      HGDIOBJ old = SelectObject(item->hDC, WindowFont());
      RECT rc = item->rcItem;
      DrawTextW(item->hDC, text.c_str(), static_cast<int>(text.size()), &rc, DT_LEFT | DT_TOP | DT_NOPREFIX);
      SelectObject(item->hDC, old);
      return TRUE;
    }
    case WM_DROPFILES: {
      const std::vector<std::string> paths = DroppedPaths(reinterpret_cast<HDROP>(wp));
      if (model_) model_->ShellDrop(paths);
      return 0;
    }
    case WM_CLOSE:
      // Closing only hides the dialog, so its handles and collected lines stay for the next drop.
      Hide();
      return 0;
    default:
      return DefWindowProcW(hwnd_, msg, wp, lp);
  }
}

}  // namespace razere::winui
