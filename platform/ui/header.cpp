// The column header of a report list. It keeps no items of its own: its items are the list's columns,
// and a drag of a divider sets the list's column width between the notifications a header raises, so
// the owner can follow a column while it is sized or refuse a width.
#include "platform/ui/header.h"

#include <algorithm>

#include "platform/ui/controls.h"
#include "platform/ui/header_proc.h"

namespace platform::ui {

using namespace detail;

namespace {

int ColumnCount(HWND list) { return static_cast<int>(SendMessage(list, LVM_GETCOLUMNCOUNT)); }
int ColumnWidth(HWND list, int column) {
    return static_cast<int>(SendMessage(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column)));
}

// The user reaches a header only while it is shown on an enabled list that has one.
bool UserReachable(HWND header, HWND list) {
    return IsWindowVisible(header) && IsWindowEnabled(list) && !(GetStyle(list) & LVS_NOCOLUMNHEADER);
}

// Passes back the owner's answer; for the begin-track and item-changing notifications nonzero
// means refused.
LRESULT Notify(HWND header, NMHEADER& nm, UINT code) { return NotifyParent(header, nm.hdr, code); }

// Returns 0 if tracking never began, either because the header is out of reach or because the
// owner refused, and 1 from then on, even if each width is refused or the header is destroyed
// midway.
LRESULT UserTrack(HWND header, HWND list, const HeaderDrag& drag) {
    if (!UserReachable(header, list) || drag.column < 0 || drag.column >= ColumnCount(list)) return 0;
    HDITEM item;
    item.mask = HDI_WIDTH;
    item.cxy = ColumnWidth(list, drag.column);
    NMHEADER nm;
    nm.iItem = drag.column;
    nm.pitem = &item;
    if (Notify(header, nm, HDN_BEGINTRACKW) != 0) return 0;  // the owner keeps the width
    for (int width : drag.widths) {
        // Any notification may lead the owner to destroy the list and its header, so the window is
        // checked before each further step.
        if (!IsWindow(header)) return 1;
        // The owner gets a pointer to this item and may write to it, so mask and width are set
        // anew for each notification round.
        item.mask = HDI_WIDTH;
        // A divider dragged past the column's left edge gives width 0, not a negative one.
        item.cxy = std::max(0, width);
        if (Notify(header, nm, HDN_ITEMCHANGINGW) != 0) continue;  // this width refused
        // The width is taken from the item after the owner has seen it, so an owner that changes
        // cxy while accepting decides the width. For widths 50, 70, 90 with 70 refused, the column
        // goes to 50 and then to 90.
        SendMessage(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(drag.column), item.cxy);
        Notify(header, nm, HDN_ITEMCHANGEDW);
    }
    if (!IsWindow(header)) return 1;
    item.mask = HDI_WIDTH;
    // Reports the width the list really holds, which differs from the last one asked for if that
    // was refused.
    item.cxy = ColumnWidth(list, drag.column);
    Notify(header, nm, HDN_ENDTRACKW);
    return 1;
}

}  // namespace

namespace detail {

// Answers from the parent list's columns at the time of the call, so the header cannot get out of
// step with them. Messages not listed here clear *handled and are left to the caller.
LRESULT HeaderProc(WindowData& d, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    const HWND list = GetParent(d.handle);
    // Goes through intptr_t so that a -1 passed in wParam is -1 again here and fails the range
    // checks.
    const int index = static_cast<int>(static_cast<intptr_t>(wParam));
    switch (message) {
        case HDM_GETITEMCOUNT:
            return ColumnCount(list);
        case HDM_GETITEMRECT: {
            auto* rect = reinterpret_cast<RECT*>(lParam);
            if (!rect || index < 0 || index >= ColumnCount(list)) return 0;
            int left = 0;
            // The left edge is the sum of the widths before it: for widths 60, 80 and 40, item 2
            // spans 140 to 180.
            for (int i = 0; i < index; ++i) left += ColumnWidth(list, i);
            *rect = RECT{left, 0, left + ColumnWidth(list, index), GetClientRect(d.handle).Height()};
            return 1;
        }
        case HDM_GETITEMW: {
            auto* item = reinterpret_cast<HDITEM*>(lParam);
            ListColumnInfo column;
            // The list checks the index here; its 0 for a bad column is passed on and the caller's
            // item stays unchanged.
            if (!item || SendMessage(list, LVM_GETCOLUMN, wParam, reinterpret_cast<LPARAM>(&column)) == 0)
                return 0;
            if (item->mask & HDI_WIDTH) item->cxy = column.width;
            if (item->mask & HDI_FORMAT) item->fmt = column.format;
            if ((item->mask & HDI_TEXT) && item->pszText && item->cchTextMax > 0) {
                // One place is kept for the terminating zero: with cchTextMax 5, "Amount" is cut
                // to four characters, "Amou", and the zero goes to index 4.
                const size_t n = std::min(column.text.size(), static_cast<size_t>(item->cchTextMax - 1));
                std::copy_n(column.text.data(), n, item->pszText);
                item->pszText[n] = 0;
            }
            return 1;
        }
        case kHeaderUserTrack:
            return lParam ? UserTrack(d.handle, list, *reinterpret_cast<const HeaderDrag*>(lParam)) : 0;
        case kHeaderUserClick: {
            // Without sort header the items are no buttons.
            if (!UserReachable(d.handle, list) || (GetStyle(list) & LVS_NOSORTHEADER) || index < 0 ||
                index >= ColumnCount(list))
                return 0;
            NMHEADER nm;
            nm.iItem = index;
            Notify(d.handle, nm, HDN_ITEMCLICKW);
            return 1;
        }
        default:
            *handled = false;
            return 0;
    }
}

HWND ListHeader(HWND list) {
    // An existing header child is reused, so repeated requests do not add a second one.
    for (HWND child : GetChildren(list))
        if (GetWindowKind(child) == WindowKind::Header) return child;
    CreateParams p;
    p.kind = WindowKind::Header;
    p.parent = list;
    // A list without a column header still gets the window, only not visible, so callers have a
    // handle while the user's clicks and drags are turned away.
    p.style = WS_CHILD | ((GetStyle(list) & LVS_NOCOLUMNHEADER) ? 0 : WS_VISIBLE);
    p.rect = RECT{0, 0, GetClientRect(list).Width(), kListHeaderHeight};
    return CreateWindowModel(p);
}

LRESULT ListChildNotify(HWND list, LPARAM lParam) {
    const auto* header = reinterpret_cast<const NMHEADER*>(lParam);
    // Only the list's own header counts; notifications from other children are answered with 0.
    if (!header || GetWindowKind(header->hdr.hwndFrom) != WindowKind::Header ||
        GetParent(header->hdr.hwndFrom) != list)
        return 0;
    if (header->hdr.code == HDN_ITEMCLICKW || header->hdr.code == HDN_ITEMCLICKA) {
        NMLISTVIEW click;
        // A column click belongs to no row, so the item is -1 and the column travels as the
        // sub-item.
        click.iItem = -1;
        click.iSubItem = header->iItem;
        NotifyParent(list, click.hdr, LVN_COLUMNCLICK);
    }
    return 0;
}

}  // namespace detail

HWND GetListHeader(HWND list) {
    if (GetWindowKind(list) != WindowKind::ListView) return nullptr;
    return reinterpret_cast<HWND>(SendMessage(list, LVM_GETHEADER));
}

int GetHeaderItemCount(HWND header) { return static_cast<int>(SendMessage(header, HDM_GETITEMCOUNT)); }

bool GetHeaderItemRect(HWND header, int index, RECT& rect) {
    // For an index out of range the header answers 0 without writing, so rect keeps its old
    // contents.
    return SendMessage(header, HDM_GETITEMRECT, static_cast<WPARAM>(index),
                       reinterpret_cast<LPARAM>(&rect)) != 0;
}

}  // namespace platform::ui
