// The column header of a report list: one item per column of its list, which the user clicks (a column
// click) or sizes by dragging a divider. Tracking raises begin-track, item-changing (which the owner may
// refuse), item-changed and end-track to the list; the width itself is the list's column width, so the
// header keeps no copy of it. A list made with LVS_NOCOLUMNHEADER has a hidden header the user cannot
// reach.
#pragma once

#include <vector>

#include "platform/ui/types.h"

namespace platform::ui {

// List styles, messages and notification that concern the header.
inline constexpr uint32_t LVS_NOCOLUMNHEADER = 0x4000, LVS_NOSORTHEADER = 0x8000;
inline constexpr UINT LVM_SETCOLUMNWIDTH = 0x101E, LVM_GETHEADER = 0x101F;
inline constexpr UINT LVN_COLUMNCLICK = static_cast<UINT>(-108);

// Header messages.
inline constexpr UINT HDM_GETITEMCOUNT = 0x1200, HDM_GETITEMRECT = 0x1207, HDM_GETITEMW = 0x120B;
// Header notifications, narrow and wide forms (this model raises the wide ones).
inline constexpr UINT HDN_ITEMCHANGINGA = static_cast<UINT>(-300),
                      HDN_ITEMCHANGINGW = static_cast<UINT>(-320), HDN_ITEMCHANGEDA = static_cast<UINT>(-301),
                      HDN_ITEMCHANGEDW = static_cast<UINT>(-321), HDN_ITEMCLICKA = static_cast<UINT>(-302),
                      HDN_ITEMCLICKW = static_cast<UINT>(-322), HDN_BEGINTRACKA = static_cast<UINT>(-306),
                      HDN_BEGINTRACKW = static_cast<UINT>(-326), HDN_ENDTRACKA = static_cast<UINT>(-307),
                      HDN_ENDTRACKW = static_cast<UINT>(-327);
inline constexpr UINT HDI_WIDTH = 0x1, HDI_TEXT = 0x2, HDI_FORMAT = 0x4;

struct HDITEM {
    UINT mask = 0;
    int cxy = 0;
    wchar_t* pszText = nullptr;
    int cchTextMax = 0;
    int fmt = 0;
    LPARAM lParam = 0;
};
struct NMHEADER {
    NMHDR hdr;
    int iItem = -1;
    int iButton = 0;
    HDITEM* pitem = nullptr;
};

// What the user does to the header; sent by the test driver and a real-window view.
inline constexpr UINT kHeaderUserTrack = 0x12F0;  // lParam const HeaderDrag*; 1 when tracking began
inline constexpr UINT kHeaderUserClick = 0x12F1;  // wParam column; 1 when the click was taken
// One drag of the divider right of `column`: the column takes each width in turn, then the drag ends.
struct HeaderDrag {
    int column = 0;
    std::vector<int> widths;
};

// The list's header window (made on first request), null for a window that is not a list.
HWND GetListHeader(HWND list);
// Item count and item rectangle (in the header's client coordinates) of a header.
int GetHeaderItemCount(HWND header);
bool GetHeaderItemRect(HWND header, int index, RECT& rect);

}  // namespace platform::ui
