// The column header of a report list: a drag of a divider raises begin-track, item-changing, item-
// changed and end-track to the list and sets the column width unless the owner refuses; a click on a
// column item reaches the list's parent as a column click; a header the list hides takes neither.
// Accelerator tables and image lists are checked here too.
#include "platform/ui/header.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ui/accelerator.h"
#include "platform/ui/driver.h"
#include "platform/ui/image_list.h"
#include "platform/ui/keyboard.h"

namespace platform::ui {
namespace {

// Checks a list header from both ends of its notifications. The header reports to RecordingList,
// which logs each note and may veto it, while column clicks reach the surrounding HeaderPanel,
// which logs the column. A DialogUser works the header through the list's control id, 7, and the
// tests compare the logs with the column widths that result. The same panel receives the commands
// of the accelerator test; the image list test needs no window.
const DialogTemplate kHeaderPanel{51, L"panel", WS_POPUP | WS_VISIBLE, {0, 0, 400, 300}, {}};

// A list that records the header's notifications (code and width) and may refuse some.
class RecordingList : public CListCtrl {
  public:
    struct Note {
        UINT code;
        int width;
        bool operator==(const Note&) const = default;
    };
    std::vector<Note> notes;
    bool refuseBegin = false;
    // The value -1 refuses no width, since the drags here use positive ones.
    int refuseWidth = -1;
    RecordingList() {
        OnMessage(WM_NOTIFY, [this](WPARAM w, LPARAM l) -> LRESULT {
            const auto* nm = reinterpret_cast<const NMHEADER*>(l);
            // Logged before the refusals below, so a refused notification appears in notes too. A
            // notification without an item is logged with width -1.
            notes.push_back({nm->hdr.code, nm->pitem ? nm->pitem->cxy : -1});
            // A nonzero answer is the refusal. What is not refused must go on to DefWindowProc, so
            // that the list's own handling still takes place.
            if (nm->hdr.code == HDN_BEGINTRACKW && refuseBegin) return 1;
            if (nm->hdr.code == HDN_ITEMCHANGINGW && nm->pitem->cxy == refuseWidth) return 1;
            return DefWindowProc(WM_NOTIFY, w, l);
        });
    }
};

class HeaderPanel : public CDialog {
  public:
    std::vector<int> columnClicks;
    explicit HeaderPanel(uint32_t listStyle = 0) : CDialog(kHeaderPanel) {
        OnMessage(WM_NOTIFY, [this](WPARAM, LPARAM l) -> LRESULT {
            // A notification starts with the common NMHDR, so its code can be read first; iSubItem
            // has a meaning here once the code is known to be a column click.
            const auto* nm = reinterpret_cast<const NMLISTVIEW*>(l);
            if (nm->hdr.code == LVN_COLUMNCLICK) columnClicks.push_back(nm->iSubItem);
            return 0;
        });
        Create(HWND{});
        list.Create(WS_VISIBLE | LVS_REPORT | listStyle, {0, 0, 400, 200}, this, 7);
        list.InsertColumn(0, L"Name", LVCFMT_LEFT, 100);
        list.InsertColumn(1, L"Value", LVCFMT_LEFT, 150);
        list.InsertItem(0, L"row");
    }
    RecordingList list;
};

TEST(ListHeader, ItemsAreTheListsColumns) {
    HeaderPanel panel;
    HWND header = panel.list.GetHeaderCtrl();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header, panel.list.GetHeaderCtrl());  // made once
    EXPECT_EQ(GetHeaderItemCount(header), 2);
    RECT rect;
    ASSERT_TRUE(GetHeaderItemRect(header, 1, rect));
    // Column 1 starts where the 100 pixels of column 0 end and is 150 wide, hence 100 to 250.
    EXPECT_EQ(rect, (RECT{100, 0, 250, kListHeaderHeight}));
    EXPECT_FALSE(GetHeaderItemRect(header, 2, rect));
    wchar_t text[16] = {};
    HDITEM item;
    // The mask names the fields to be filled in. The text is written into the caller's buffer,
    // whose size is given in characters, not bytes.
    item.mask = HDI_TEXT | HDI_WIDTH;
    item.pszText = text;
    item.cchTextMax = 16;
    ASSERT_NE(SendMessage(header, HDM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item)), 0);
    EXPECT_EQ(std::wstring(text), L"Value");
    EXPECT_EQ(item.cxy, 150);
    panel.list.InsertColumn(2, L"More", LVCFMT_LEFT, 30);
    // The handle fetched before the insertion already counts the new column, so the header follows
    // the list and is no snapshot.
    EXPECT_EQ(GetHeaderItemCount(header), 3);
}

TEST(ListHeader, DragRaisesTrackingAndSetsTheWidthUnlessRefused) {
    using Note = RecordingList::Note;
    // An accepted step gives a changing and a changed note. With 175 refused, its changed note is
    // missing, the end note reports 160, the last width accepted, and the column stays there. A
    // refused begin stops the drag before any width is tried.
    struct Case {
        const char* name;
        bool refuseBegin;
        int refuseWidth;
        std::vector<Note> notes;
        int finalWidth;
    } cases[] = {
        {"accepted",
         false,
         -1,
         {{HDN_BEGINTRACKW, 150},
          {HDN_ITEMCHANGINGW, 160},
          {HDN_ITEMCHANGEDW, 160},
          {HDN_ITEMCHANGINGW, 175},
          {HDN_ITEMCHANGEDW, 175},
          {HDN_ENDTRACKW, 175}},
         175},
        {"one width refused",
         false,
         175,
         {{HDN_BEGINTRACKW, 150},
          {HDN_ITEMCHANGINGW, 160},
          {HDN_ITEMCHANGEDW, 160},
          {HDN_ITEMCHANGINGW, 175},
          {HDN_ENDTRACKW, 160}},
         160},
        {"begin refused", true, -1, {{HDN_BEGINTRACKW, 150}}, 150},
    };
    for (const Case& c : cases) {
        // A new panel for each case, so that the log is empty and column 1 is back at 150.
        HeaderPanel panel;
        panel.list.refuseBegin = c.refuseBegin;
        panel.list.refuseWidth = c.refuseWidth;
        testing::DialogUser user(panel);
        // Drags the right edge of column 1 in list 7 through widths of 160 and then 175.
        user.DragColumnDivider(7, 1, {160, 175});
        EXPECT_EQ(panel.list.notes, c.notes) << c.name;
        EXPECT_EQ(panel.list.GetColumnWidth(1), c.finalWidth) << c.name;
    }
}

TEST(ListHeader, ColumnClickReachesTheParentOnlyWhenTheHeaderTakesClicks) {
    struct Case {
        const char* name;
        // LVS_NOSORTHEADER takes away the clicks but leaves the dividers movable;
        // LVS_NOCOLUMNHEADER takes away both.
        uint32_t listStyle;
        bool clickable, sizable;
    } cases[] = {
        {"shown", 0, true, true},
        {"no sort header", LVS_NOSORTHEADER, false, true},
        {"no column header", LVS_NOCOLUMNHEADER, false, false},
    };
    for (const Case& c : cases) {
        HeaderPanel panel(c.listStyle);
        testing::DialogUser user(panel);
        user.ClickColumn(7, 1);
        user.ClickColumn(7, 5);  // no such column
        EXPECT_EQ(panel.columnClicks, c.clickable ? std::vector<int>{1} : std::vector<int>{}) << c.name;
        user.DragColumnDivider(7, 0, {130});
        EXPECT_EQ(panel.list.GetColumnWidth(0), c.sizable ? 130 : 100) << c.name;
        // A hidden header must not even begin tracking, so an unchanged width alone would prove
        // too little.
        EXPECT_EQ(panel.list.notes.empty(), !c.sizable) << c.name;
    }
}

TEST(Accelerators, KeysWithTheirModifiersSendTheirCommand) {
    HeaderPanel panel;
    std::vector<UINT> commands;
    panel.OnMessage(WM_COMMAND, [&](WPARAM w, LPARAM) -> LRESULT {
        // A high word of 1 marks a command that came from an accelerator, and others are left out.
        if (HiWord(w) == 1) commands.push_back(LoWord(w));
        return 0;
    });
    // FVIRTKEY entries match key-down messages by virtual key, the plain one matches the character
    // of WM_CHAR. Modifiers must match exactly: F4 with Control held does not send 402, and C
    // without Control does not send 401.
    const ACCEL entries[] = {{FVIRTKEY | FCONTROL, 'C', 401}, {FVIRTKEY, VK_F4, 402}, {0, 'x', 403}};
    HACCEL table = CreateAcceleratorTable(entries, 3);
    ASSERT_NE(table, nullptr);
    struct Case {
        UINT message;
        WPARAM key;
        bool control;
        int command;  // 0: none
    } cases[] = {{WM_KEYDOWN, 'C', true, 401}, {WM_KEYDOWN, 'C', false, 0}, {WM_KEYDOWN, VK_F4, false, 402},
                 {WM_KEYDOWN, VK_F4, true, 0}, {WM_CHAR, 'x', false, 403},  {WM_KEYDOWN, 'X', false, 0},
                 {WM_KEYUP, 'C', true, 0}};
    for (const Case& c : cases) {
        commands.clear();
        SetKeyDown(VK_CONTROL, c.control);
        const bool taken =
            TranslateAccelerator(panel.m_hWnd, table, MSG{panel.list.m_hWnd, c.message, c.key, 0, 0});
        // The key state is shared beyond this call, so Control is released before the checks and
        // before the next case.
        SetKeyDown(VK_CONTROL, false);
        EXPECT_EQ(taken, c.command != 0) << c.key;
        EXPECT_EQ(commands,
                  c.command ? std::vector<UINT>{static_cast<UINT>(c.command)} : std::vector<UINT>{});
    }
    EXPECT_TRUE(DestroyAcceleratorTable(table));
    SetKeyDown(VK_CONTROL, true);
    // This key would match the first entry, so the refusal comes from the table having been
    // destroyed.
    EXPECT_FALSE(TranslateAccelerator(panel.m_hWnd, table, MSG{panel.m_hWnd, WM_KEYDOWN, 'C', 0, 0}));
    SetKeyDown(VK_CONTROL, false);
    EXPECT_EQ(CreateAcceleratorTable(entries, 0), nullptr);
}

TEST(ImageList, KeepsPicturesOfItsSizeByIndex) {
    CImageList images;
    // One picture is 2 by 2 pixels of 3 bytes, 12 in all. The first byte alone differs, which is
    // enough to tell the two apart.
    const uint8_t first[2 * 2 * 3] = {1}, second[2 * 2 * 3] = {2};
    EXPECT_EQ(images.Add(first), -1);  // not made yet
    ASSERT_TRUE(images.Create(2, 2, ILC_COLOR24, 1, 1));
    EXPECT_FALSE(images.Create(4, 4, ILC_COLOR24, 1, 1));
    EXPECT_EQ(images.Add(first), 0);
    EXPECT_EQ(images.Add(second), 1);
    ASSERT_TRUE(images.Remove(0));
    // Removing picture 0 moves the second one down to index 0, so indexes kept from before a
    // removal no longer fit.
    ASSERT_NE(images.Image(0), nullptr);
    EXPECT_EQ(images.Image(0)->at(0), 2);
    EXPECT_EQ(images.Image(0)->size(), 12u);
    EXPECT_FALSE(images.Remove(3));
    EXPECT_TRUE(images.DeleteImageList());
    EXPECT_EQ(images.GetImageCount(), 0);
    EXPECT_FALSE(images.IsCreated());
}

}  // namespace
}  // namespace platform::ui
