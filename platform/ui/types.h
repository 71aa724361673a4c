// Handles, message numbers and the records that travel with messages in the window model. Numbers
// and record shapes follow the desktop platform's, because code above us compares message numbers
// (WM_USER + n, registered messages) and hands notification records between windows.
#pragma once

#include <cstdint>
#include <string>

namespace platform::ui {

using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;

// A window handle: an identifier that the model looks up, never a pointer to the window itself, so a
// handle of a destroyed window is simply not found.
struct HWND__;
using HWND = HWND__*;

struct POINT {
    int32_t x = 0, y = 0;
};
struct SIZE {
    int32_t cx = 0, cy = 0;
};
struct RECT {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const RECT&) const = default;
};

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    uint32_t time = 0;  // clock tick when posted
};

inline constexpr WPARAM MakeWParam(uint32_t low, uint32_t high) {
    return static_cast<WPARAM>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
inline constexpr uint32_t LoWord(uintptr_t v) { return static_cast<uint32_t>(v & 0xFFFFu); }
inline constexpr uint32_t HiWord(uintptr_t v) { return static_cast<uint32_t>((v >> 16) & 0xFFFFu); }

// ---- window messages ----
inline constexpr UINT WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
                      WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008,
                      WM_ENABLE = 0x000A, WM_SETTEXT = 0x000C, WM_GETTEXT = 0x000D, WM_GETTEXTLENGTH = 0x000E,
                      WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUIT = 0x0012, WM_SHOWWINDOW = 0x0018,
                      WM_WINDOWPOSCHANGING = 0x0046, WM_WINDOWPOSCHANGED = 0x0047, WM_NOTIFY = 0x004E,
                      WM_NCDESTROY = 0x0082, WM_GETDLGCODE = 0x0087, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101,
                      WM_CHAR = 0x0102, WM_INITDIALOG = 0x0110, WM_COMMAND = 0x0111, WM_SYSCOMMAND = 0x0112,
                      WM_TIMER = 0x0113, WM_HSCROLL = 0x0114, WM_VSCROLL = 0x0115, WM_INITMENUPOPUP = 0x0117,
                      WM_MENUSELECT = 0x011F, WM_LBUTTONDOWN = 0x0201, WM_RBUTTONDOWN = 0x0204,
                      WM_MBUTTONDOWN = 0x0207, WM_MOUSEWHEEL = 0x020A, WM_USER = 0x0400, WM_APP = 0x8000;
// WM_HSCROLL and WM_VSCROLL: what the scroll bar asks in the low word, the thumb's position in the high.
inline constexpr UINT SB_THUMBPOSITION = 4;
// Registered messages take numbers from here on.
inline constexpr UINT kFirstRegisteredMessage = 0xC000;

// ---- window styles ----
inline constexpr uint32_t WS_OVERLAPPED = 0, WS_POPUP = 0x80000000u, WS_CHILD = 0x40000000u,
                          WS_VISIBLE = 0x10000000u, WS_DISABLED = 0x08000000u, WS_BORDER = 0x00800000u,
                          WS_CAPTION = 0x00C00000u, WS_SYSMENU = 0x00080000u, WS_VSCROLL = 0x00200000u,
                          WS_HSCROLL = 0x00100000u, WS_GROUP = 0x00020000u, WS_TABSTOP = 0x00010000u;
inline constexpr uint32_t WS_EX_CLIENTEDGE = 0x00000200u, WS_EX_DLGMODALFRAME = 0x00000001u,
                          WS_EX_TRANSPARENT = 0x00000020u;
inline constexpr uint32_t DS_CONTROL = 0x0400u;  // a dialog used as a page inside another

// SetWindowPos flags (also in WINDOWPOS::flags).
inline constexpr UINT SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004,
                      SWP_NOACTIVATE = 0x0010, SWP_SHOWWINDOW = 0x0040, SWP_HIDEWINDOW = 0x0080;
struct WINDOWPOS {
    HWND hwnd = nullptr;
    HWND hwndInsertAfter = nullptr;
    int32_t x = 0, y = 0, cx = 0, cy = 0;
    UINT flags = 0;
};

inline constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5;

// ---- commands, keys, dialog codes ----
inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_DELETE = 0x2E,
                      VK_DOWN = 0x28, VK_UP = 0x26, VK_F4 = 0x73;
inline constexpr LRESULT DLGC_WANTARROWS = 0x0001, DLGC_WANTTAB = 0x0002, DLGC_WANTALLKEYS = 0x0004,
                         DLGC_WANTMESSAGE = 0x0004, DLGC_HASSETSEL = 0x0008, DLGC_DEFPUSHBUTTON = 0x0010,
                         DLGC_UNDEFPUSHBUTTON = 0x0020, DLGC_RADIOBUTTON = 0x0040, DLGC_WANTCHARS = 0x0080,
                         DLGC_STATIC = 0x0100, DLGC_BUTTON = 0x2000;
inline constexpr UINT DM_GETDEFID = WM_USER + 0, DM_SETDEFID = WM_USER + 1;
inline constexpr LRESULT DC_HASDEFID = 0x534B;

// ---- notifications ----
struct NMHDR {
    HWND hwndFrom = nullptr;
    UINT_PTR idFrom = 0;
    UINT code = 0;
};
inline constexpr UINT NM_CLICK = static_cast<UINT>(-2), NM_DBLCLK = static_cast<UINT>(-3),
                      NM_RCLICK = static_cast<UINT>(-5), NM_SETFOCUS = static_cast<UINT>(-7),
                      NM_KILLFOCUS = static_cast<UINT>(-8);

// Buttons.
inline constexpr uint32_t BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2,
                          BS_AUTOCHECKBOX = 0x3, BS_RADIOBUTTON = 0x4, BS_AUTORADIOBUTTON = 0x9,
                          BS_GROUPBOX = 0x7, BS_TYPEMASK = 0xF;
inline constexpr UINT BN_CLICKED = 0, BN_SETFOCUS = 6, BN_KILLFOCUS = 7;
inline constexpr UINT BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1, BM_CLICK = 0x00F5, BM_SETSTYLE = 0x00F4;
inline constexpr int BST_UNCHECKED = 0, BST_CHECKED = 1;

// Statics.
inline constexpr uint32_t SS_LEFT = 0x0, SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_BITMAP = 0x0E, SS_NOTIFY = 0x100;
inline constexpr UINT STN_CLICKED = 0;

// Edits.
inline constexpr uint32_t ES_LEFT = 0x0, ES_CENTER = 0x1, ES_RIGHT = 0x2, ES_MULTILINE = 0x4,
                          ES_UPPERCASE = 0x8, ES_LOWERCASE = 0x10, ES_PASSWORD = 0x20, ES_AUTOHSCROLL = 0x80,
                          ES_READONLY = 0x800, ES_WANTRETURN = 0x1000, ES_NUMBER = 0x2000;
inline constexpr UINT EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300, EN_UPDATE = 0x0400,
                      EN_MAXTEXT = 0x0501;
inline constexpr UINT EM_GETSEL = 0x00B0, EM_SETSEL = 0x00B1, EM_REPLACESEL = 0x00C2, EM_LIMITTEXT = 0x00C5,
                      EM_SETREADONLY = 0x00CF, EM_GETLIMITTEXT = 0x00D5;

// Combo boxes.
inline constexpr uint32_t CBS_SIMPLE = 0x1, CBS_DROPDOWN = 0x2, CBS_DROPDOWNLIST = 0x3,
                          CBS_AUTOHSCROLL = 0x40, CBS_DISABLENOSCROLL = 0x800, CBS_TYPEMASK = 0x3;
inline constexpr UINT CBN_SELCHANGE = 1, CBN_DBLCLK = 2, CBN_SETFOCUS = 3, CBN_KILLFOCUS = 4,
                      CBN_EDITCHANGE = 5, CBN_DROPDOWN = 7, CBN_CLOSEUP = 8, CBN_SELENDOK = 9,
                      CBN_SELENDCANCEL = 10;
inline constexpr UINT CB_GETEDITSEL = 0x0140, CB_ADDSTRING = 0x0143, CB_DELETESTRING = 0x0144,
                      CB_GETCOUNT = 0x0146, CB_GETCURSEL = 0x0147, CB_GETLBTEXT = 0x0148,
                      CB_GETLBTEXTLEN = 0x0149, CB_INSERTSTRING = 0x014A, CB_RESETCONTENT = 0x014B,
                      CB_FINDSTRING = 0x014C, CB_SELECTSTRING = 0x014D, CB_SETCURSEL = 0x014E,
                      CB_SHOWDROPDOWN = 0x014F, CB_GETITEMDATA = 0x0150, CB_SETITEMDATA = 0x0151,
                      CB_GETDROPPEDSTATE = 0x0157, CB_FINDSTRINGEXACT = 0x0158;
inline constexpr LRESULT CB_ERR = -1;

// Report lists.
inline constexpr uint32_t LVS_REPORT = 0x0001, LVS_SINGLESEL = 0x0004, LVS_SHOWSELALWAYS = 0x0008,
                          LVS_EDITLABELS = 0x0200;
inline constexpr uint32_t LVS_EX_GRIDLINES = 0x1, LVS_EX_CHECKBOXES = 0x4, LVS_EX_FULLROWSELECT = 0x20;
inline constexpr UINT LVIS_FOCUSED = 0x1, LVIS_SELECTED = 0x2, LVIS_STATEIMAGEMASK = 0xF000;
inline constexpr UINT LVIF_TEXT = 0x1, LVIF_STATE = 0x8, LVIF_PARAM = 0x4;
inline constexpr UINT LVNI_ALL = 0x0, LVNI_FOCUSED = 0x1, LVNI_SELECTED = 0x2;
inline constexpr int LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2;
inline constexpr UINT LVN_ITEMCHANGED = static_cast<UINT>(-101), LVN_ENDLABELEDIT = static_cast<UINT>(-176),
                      LVN_KEYDOWN = static_cast<UINT>(-155);
// Row height and header height of the report list, in pixels, as a list in the dialog font draws them
// (a list made without a column header has its rows from the top); cell rectangles follow from them.
inline constexpr int kListRowHeight = 19, kListHeaderHeight = 19;

struct NMLISTVIEW {
    NMHDR hdr;
    int iItem = -1;
    int iSubItem = 0;
    UINT uNewState = 0;
    UINT uOldState = 0;
    UINT uChanged = 0;
    POINT ptAction;
    LPARAM lParam = 0;
};
struct NMITEMACTIVATE {
    NMHDR hdr;
    int iItem = -1;
    int iSubItem = 0;
    UINT uNewState = 0, uOldState = 0, uChanged = 0;
    POINT ptAction;
    LPARAM lParam = 0;
    UINT uKeyFlags = 0;
};
struct NMLVKEYDOWN {
    NMHDR hdr;
    uint16_t wVKey = 0;
    UINT flags = 0;
};
// The end-of-label-edit record: item mask, row, column, text (null when the edit was cancelled).
struct LVITEM {
    UINT mask = 0;
    int iItem = 0;
    int iSubItem = 0;
    UINT state = 0;
    UINT stateMask = 0;
    wchar_t* pszText = nullptr;
    int cchTextMax = 0;
    LPARAM lParam = 0;
};
struct NMLVDISPINFO {
    NMHDR hdr;
    LVITEM item;
};

// Tabs.
inline constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551), TCN_SELCHANGING = static_cast<UINT>(-552);

}  // namespace platform::ui
