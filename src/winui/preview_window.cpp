/*
 * Shows a run report in an owned popup with one tab per table from window::PreviewTables and a
 * report-style list view under each tab, plus buttons to save the report or close. OpenPreview
 * allocates the window object and never frees it itself: the object lives as long as its window
 * and deletes itself on WM_NCDESTROY. The tab control and the lists share the tab's display
 * rectangle, and ShowTable shows the list whose index matches the selected tab and hides the
 * others.
 */
#include "winui/preview_window.h"

#include <commctrl.h>

#include "app/run_driver.h"
#include "winui/main_window.h"

namespace razere::winui {

namespace {

class PreviewWindow {
 public:
  PreviewWindow(HWND owner, RunReport report) : report_(std::move(report)) {
    RegisterWindowClass(kPreviewClass, Proc);
    hwnd_ = MakeTopWindow(kPreviewClass, Say(Msg::PreviewCaption), WS_POPUP | WS_CAPTION | WS_SYSMENU,
                          WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME, 602, 441, owner, this);
    tabs_ = MakeControl(hwnd_, WC_TABCONTROLW, "", WS_CLIPSIBLINGS | WS_TABSTOP, 8, 8, 586, 389, id::PreviewPages);
    const std::vector<window::PreviewTable> tables = window::PreviewTables(report_);
    // The tab control's own rectangle in client pixels; TabCtrl_AdjustRect shrinks it to the
    // display area below the tab strip, which every list then fills.
    RECT area{8, 8, 8 + 586, 8 + 389};
    for (size_t t = 0; t < tables.size(); ++t) {
      std::wstring caption = Wide(tables[t].caption);
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = caption.data();
      TabCtrl_InsertItem(tabs_, static_cast<int>(t), &item);
    }
    TabCtrl_AdjustRect(tabs_, FALSE, &area);
    // Only the first three tables get a list, matching the size of lists_; a tab beyond those
    // shows no list.
    for (size_t t = 0; t < tables.size() && t < 3; ++t) {
      HWND list = MakeControl(hwnd_, WC_LISTVIEWW, "", LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP,
                              area.left, area.top, area.right - area.left, area.bottom - area.top,
                              id::PreviewTable + static_cast<int>(t), WS_EX_CLIENTEDGE);
      ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
      const int columns = static_cast<int>(tables[t].headers.size());
      for (int c = 0; c < columns; ++c) {
        std::wstring header = Wide(tables[t].headers[static_cast<size_t>(c)]);
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.pszText = header.data();
        // Every column is 110 pixels except the last, which takes the rest less 24; with a
        // 570-pixel area and 3 columns it gets 570 - 220 - 24 = 326.
        col.cx = c + 1 == columns ? (area.right - area.left) - 110 * (columns - 1) - 24 : 110;
        ListView_InsertColumn(list, c, &col);
      }
      int row = 0;
      for (const auto& cells : tables[t].rows) {
        // Cells past the header count are dropped, and a short row leaves its remaining columns
        // empty.
        for (int c = 0; c < columns && c < static_cast<int>(cells.size()); ++c) {
          std::wstring cell = Wide(cells[static_cast<size_t>(c)]);
          LVITEMW item{};
          item.mask = LVIF_TEXT;
          item.iItem = row;
          item.iSubItem = c;
          item.pszText = cell.data();
          // The first cell creates the row; later cells can only be set on a row that already
          // exists.
          if (c == 0) {
            ListView_InsertItem(list, &item);
          } else {
            ListView_SetItem(list, &item);
          }
        }
        ++row;
      }
      // Raising each list to the top of the sibling order keeps it drawn over the tab control that
      // shares its rectangle.
      SetWindowPos(list, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      lists_[t] = list;
    }
    MakeControl(hwnd_, L"BUTTON", "保存报告(&S)", BS_PUSHBUTTON | WS_TABSTOP, 432, 405, 75, 25, id::PreviewSave);
    MakeControl(hwnd_, L"BUTTON", "关闭", BS_PUSHBUTTON | WS_TABSTOP, 519, 405, 75, 25, id::PreviewClose);
    ShowTable(0);
    AddDialogWindow(hwnd_);
    ShowWindow(hwnd_, SW_SHOWNORMAL);
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Null until the window is tied to its object, and again after WM_NCDESTROY clears
    // GWLP_USERDATA, so those messages go to default handling.
    auto* self = WindowObject<PreviewWindow>(hwnd, msg, lp);
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    self->hwnd_ = hwnd;
    switch (msg) {
      case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
        if (hdr->hwndFrom == self->tabs_ && hdr->code == TCN_SELCHANGE) self->ShowTable(TabCtrl_GetCurSel(self->tabs_));
        return 0;
      }
      case WM_COMMAND:
        if (LOWORD(wp) == id::PreviewSave) self->Save();
        // IDCANCEL arrives from Escape, so it closes the preview like the close button.
        if (LOWORD(wp) == id::PreviewClose || LOWORD(wp) == IDCANCEL) DestroyWindow(hwnd);
        return 0;
      case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
      case WM_NCDESTROY:
        RemoveDialogWindow(hwnd);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        // The window owns this object; nothing may touch self after this line.
        delete self;
        return 0;
      default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

 private:
  void ShowTable(int page) {
    TabCtrl_SetCurSel(tabs_, page);
    for (int t = 0; t < 3; ++t) {
      // A page of -1, as TabCtrl_GetCurSel gives with no selection, hides every list.
      if (lists_[t]) ShowWindow(lists_[t], t == page ? SW_SHOW : SW_HIDE);
    }
  }

  void Save() {
    const auto path = PickSaveFile(hwnd_, Say(Msg::SaveReportPickerTitle), Say(Msg::SaveReportFilter));
    // A cancelled picker saves nothing.
    if (!path) return;
    const std::string error = window::SavePreviewReport(report_, *path);
    if (!error.empty()) ShowMessage(hwnd_, window::MessageKind::Question, error, Say(Msg::MessageCaption));
  }

  RunReport report_;
  HWND hwnd_ = nullptr;
  HWND tabs_ = nullptr;
  HWND lists_[3] = {nullptr, nullptr, nullptr};
};

}  // namespace

void OpenPreview(HWND owner, const RunReport& report) { new PreviewWindow(owner, report); }

}  // namespace razere::winui
