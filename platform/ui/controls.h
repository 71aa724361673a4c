// The controls of the window model and their MFC-shaped classes: static (with a picture surface that
// drawing fills and tests read), group box, push button, check box, radio button, edit, combo box,
// report list, tab, popup and system menus, and a foreign child window. Each control raises the
// notifications a real one raises; the classes only send the control's messages.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace platform::ui {

// A 24-bit BGR picture that a drawing thread fills and a test or a view reads. Thread-safe.
class PictureSurface {
  public:
    void Resize(int width, int height);
    int Width() const;
    int Height() const;
    // Replaces the whole picture (rows top-down, 3 bytes a pixel, stride width * 3).
    void Fill(int width, int height, const uint8_t* bgr);
    void FillColor(uint8_t b, uint8_t g, uint8_t r);
    void SetPixel(int x, int y, uint8_t b, uint8_t g, uint8_t r);
    // b, g, r of one pixel; nullopt outside the picture.
    std::optional<uint32_t> Pixel(int x, int y) const;
    std::vector<uint8_t> Copy() const;
    uint64_t Generation() const;  // counts the changes

  private:
    mutable std::mutex mutex_;
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> pixels_;
    uint64_t generation_ = 0;
};

class CStatic : public CWnd {
  public:
    bool Create(const std::wstring& text, uint32_t style, const RECT& rect, CWnd* parent, UINT id);
    // The picture surface of an SS_BITMAP static (made on first use); null for a window that is gone.
    std::shared_ptr<PictureSurface> Surface() const;
};
std::shared_ptr<PictureSurface> GetPictureSurface(HWND staticWindow);

class CButton : public CWnd {
  public:
    bool Create(const std::wstring& text, uint32_t style, const RECT& rect, CWnd* parent, UINT id);
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) const { SendMessage(BM_SETCHECK, check); }
};

class CEdit : public CWnd {
  public:
    bool Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id);
    void SetLimitText(uint32_t max) const { SendMessage(EM_LIMITTEXT, max); }
    uint32_t GetLimitText() const { return static_cast<uint32_t>(SendMessage(EM_GETLIMITTEXT)); }
    void SetSel(int start, int end) const { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
    void GetSel(int& start, int& end) const;
    void ReplaceSel(const std::wstring& text) const {
        SendMessage(EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    void SetReadOnly(bool readOnly = true) const { SendMessage(EM_SETREADONLY, readOnly ? 1 : 0); }
};

class CComboBox : public CWnd {
  public:
    bool Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id);
    int AddString(const std::wstring& text) const {
        return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
    }
    int InsertString(int index, const std::wstring& text) const {
        return static_cast<int>(
            SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.c_str())));
    }
    int DeleteString(int index) const { return static_cast<int>(SendMessage(CB_DELETESTRING, index)); }
    void ResetContent() const { SendMessage(CB_RESETCONTENT); }
    int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
    int SetCurSel(int index) const {
        return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index)));
    }
    std::wstring GetLBText(int index) const;
    LPARAM GetItemData(int index) const { return SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index)); }
    int SetItemData(int index, LPARAM data) const {
        return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), data));
    }
    // First entry from `start + 1` that begins with (FindString) or equals (FindStringExact) the text,
    // ignoring case; CB_ERR when none.
    int FindString(int start, const std::wstring& text) const {
        return static_cast<int>(
            SendMessage(CB_FINDSTRING, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text.c_str())));
    }
    int FindStringExact(int start, const std::wstring& text) const {
        return static_cast<int>(SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(start),
                                            reinterpret_cast<LPARAM>(text.c_str())));
    }
    void ShowDropDown(bool show = true) const { SendMessage(CB_SHOWDROPDOWN, show ? 1 : 0); }
    bool GetDroppedState() const { return SendMessage(CB_GETDROPPEDSTATE) != 0; }
};

// Private messages of the report list (beyond the desktop numbering, for our own records).
inline constexpr UINT LVM_GETITEMCOUNT = 0x1004, LVM_DELETEITEM = 0x1008, LVM_DELETEALLITEMS = 0x1009,
                      LVM_GETNEXTITEM = 0x100C, LVM_ENSUREVISIBLE = 0x1013, LVM_DELETECOLUMN = 0x101C,
                      LVM_GETCOLUMNWIDTH = 0x101D, LVM_SETITEMSTATE = 0x102B, LVM_GETITEMSTATE = 0x102C,
                      LVM_SETEXTENDEDLISTVIEWSTYLE = 0x1036, LVM_GETEXTENDEDLISTVIEWSTYLE = 0x1037,
                      LVM_GETSUBITEMRECT = 0x1038, LVM_INSERTITEM = 0x104D, LVM_SETITEMTEXT = 0x1074,
                      LVM_GETITEMTEXT = 0x1073, LVM_INSERTCOLUMN = 0x1061, LVM_GETCOLUMN = 0x105F,
                      LVM_SETITEMDATA = 0x10F0, LVM_GETITEMDATA = 0x10F1, LVM_GETCOLUMNCOUNT = 0x10F2,
                      LVM_SETCHECKSTATE = 0x10F3, LVM_GETCHECKSTATE = 0x10F4;
// Scrolls the list by wParam pixels sideways and lParam pixels down; down, a report list moves in
// whole rows, the nearest number of them.
inline constexpr UINT LVM_SCROLL = 0x1014, LVM_GETTOPINDEX = 0x1027, LVM_GETCOUNTPERPAGE = 0x1028;
struct ListColumnInfo {
    std::wstring text;
    int width = 0;
    int format = LVCFMT_LEFT;
};

class CListCtrl : public CWnd {
  public:
    bool Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id);
    int InsertColumn(int index, const std::wstring& heading, int format = LVCFMT_LEFT, int width = -1) const;
    bool DeleteColumn(int index) const {
        return SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(index)) != 0;
    }
    int GetColumnCount() const { return static_cast<int>(SendMessage(LVM_GETCOLUMNCOUNT)); }
    bool GetColumn(int index, ListColumnInfo& info) const {
        return SendMessage(LVM_GETCOLUMN, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info)) != 0;
    }
    int GetColumnWidth(int index) const { return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, index)); }
    bool SetColumnWidth(int index, int width) const;
    // The column header (made on first request); see header.h.
    HWND GetHeaderCtrl() const;
    int InsertItem(int index, const std::wstring& text, LPARAM data = 0) const;
    bool SetItemText(int row, int column, const std::wstring& text) const;
    std::wstring GetItemText(int row, int column) const;
    bool SetItemData(int row, LPARAM data) const {
        return SendMessage(LVM_SETITEMDATA, static_cast<WPARAM>(row), data) != 0;
    }
    LPARAM GetItemData(int row) const { return SendMessage(LVM_GETITEMDATA, static_cast<WPARAM>(row)); }
    int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
    bool DeleteItem(int row) const { return SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(row)) != 0; }
    bool DeleteAllItems() const { return SendMessage(LVM_DELETEALLITEMS) != 0; }
    bool SetCheck(int row, bool checked = true) const {
        return SendMessage(LVM_SETCHECKSTATE, static_cast<WPARAM>(row), checked ? 1 : 0) != 0;
    }
    bool GetCheck(int row) const { return SendMessage(LVM_GETCHECKSTATE, static_cast<WPARAM>(row)) != 0; }
    bool SetItemState(int row, UINT state, UINT mask) const;
    UINT GetItemState(int row, UINT mask) const {
        return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(row), mask));
    }
    int GetNextItem(int start, UINT flags) const {
        return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(start), flags));
    }
    // Scrolls the list down or up, as little as it takes, until the row is shown whole (or in part
    // when partialOk).
    bool EnsureVisible(int row, bool partialOk) const {
        return SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), partialOk ? 1 : 0) != 0;
    }
    // The first row shown, and how many rows the list shows whole.
    int GetTopIndex() const { return static_cast<int>(SendMessage(LVM_GETTOPINDEX)); }
    int GetCountPerPage() const { return static_cast<int>(SendMessage(LVM_GETCOUNTPERPAGE)); }
    // The cell's rectangle in the list's client coordinates, as the list is scrolled now.
    bool GetSubItemRect(int row, int column, RECT& rect) const;
    uint32_t SetExtendedStyle(uint32_t exStyle) const {
        return static_cast<uint32_t>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, exStyle));
    }
    uint32_t GetExtendedStyle() const {
        return static_cast<uint32_t>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE));
    }
    // The colours a cell is drawn with (0x00BBGGRR), asked on the list's own thread whenever it is
    // drawn; false: the list's own colours. A list that colours its cells answers here and tells the
    // window's observer of a change of colours as a change of its content.
    virtual bool GetCellDrawColors(int row, int column, uint32_t& background, uint32_t& text) const {
        (void)row, (void)column, (void)background, (void)text;
        return false;
    }
};

inline constexpr UINT TCM_GETITEMCOUNT = 0x1304, TCM_DELETEALLITEMS = 0x1309, TCM_GETITEMRECT = 0x130A,
                      TCM_GETCURSEL = 0x130B, TCM_SETCURSEL = 0x130C, TCM_INSERTITEM = 0x133E,
                      TCM_GETITEMTEXT = 0x13F0;

class CTabCtrl : public CWnd {
  public:
    bool Create(uint32_t style, const RECT& rect, CWnd* parent, UINT id);
    int InsertItem(int index, const std::wstring& text) const {
        return static_cast<int>(
            SendMessage(TCM_INSERTITEM, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.c_str())));
    }
    int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(TCM_GETCURSEL)); }
    // Without notifications, as the desktop control does.
    int SetCurSel(int index) const {
        return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(index)));
    }
    bool DeleteAllItems() const { return SendMessage(TCM_DELETEALLITEMS) != 0; }
    std::wstring GetItemText(int index) const;
    // A tab's rectangle in the control's coordinates: the tabs form a strip kTabItemHeight high along
    // its top, each as wide as its text with a margin either side.
    bool GetItemRect(int index, RECT& rect) const {
        return SendMessage(TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&rect)) != 0;
    }
};

// Menus: items with command ids, texts, check and grey marks, and sub-menus.
inline constexpr UINT MF_STRING = 0x0, MF_GRAYED = 0x1, MF_DISABLED = 0x2, MF_CHECKED = 0x8, MF_POPUP = 0x10,
                      MF_SEPARATOR = 0x800, MF_BYCOMMAND = 0x0, MF_BYPOSITION = 0x400;
inline constexpr UINT TPM_LEFTALIGN = 0x0, TPM_RETURNCMD = 0x100;

class CMenu {
  public:
    struct Item {
        UINT id = 0;
        std::wstring text;
        UINT flags = 0;
        std::shared_ptr<CMenu> popup;
    };
    bool CreatePopupMenu() { return true; }
    bool AppendMenu(UINT flags, UINT id = 0, const std::wstring& text = {});
    bool AppendPopup(const std::wstring& text, std::shared_ptr<CMenu> popup);
    bool InsertMenu(UINT position, UINT flags, UINT id, const std::wstring& text);  // MF_BYPOSITION
    bool RemoveMenu(UINT item, UINT flags);
    // The previous state (MF_CHECKED / MF_GRAYED bits), or -1 (as UINT) when the item is missing.
    UINT CheckMenuItem(UINT item, UINT flags);
    UINT EnableMenuItem(UINT item, UINT flags);
    UINT GetMenuState(UINT item, UINT flags) const;
    int GetMenuItemCount() const { return static_cast<int>(items_.size()); }
    UINT GetMenuItemID(int position) const;
    std::wstring GetMenuString(UINT item, UINT flags) const;
    const std::vector<Item>& Items() const { return items_; }
    // Shows the menu for the owner window: the owner gets WM_INITMENUPOPUP and WM_MENUSELECT, then the
    // user's choice comes through the platform-dialog hook (kind "menu"). With TPM_RETURNCMD the chosen
    // command is returned; otherwise it is posted to the owner as WM_COMMAND and true (1) is returned.
    // 0 when the menu was dismissed or the command is greyed or unknown.
    UINT TrackPopupMenu(UINT flags, int x, int y, CWnd* owner) const;
    UINT TrackPopupMenu(UINT flags, int x, int y, HWND owner) const;

  private:
    const Item* Find(UINT item, UINT flags) const;
    Item* Find(UINT item, UINT flags) {
        return const_cast<Item*>(static_cast<const CMenu*>(this)->Find(item, flags));
    }
    std::vector<Item> items_;
};

// The window's system menu (made with a "Close" item, SC_CLOSE, on first use). Its commands reach the
// window as WM_SYSCOMMAND; the default handling of SC_CLOSE sends WM_CLOSE.
std::shared_ptr<CMenu> GetSystemMenu(HWND hwnd);

// A child window that an outside component creates inside our tree (a hosted video or control
// window). Its messages go to `proc`; a null proc answers 0.
HWND CreateForeignWindow(HWND parent, UINT id, const RECT& rect, uint32_t style, WindowProcFn proc);

}  // namespace platform::ui
