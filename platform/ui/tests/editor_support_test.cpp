// What in-place editors need of the model: a control keeps the font it is given and answers it, a
// report list scrolls sideways within its columns and down in whole rows, by itself or by the user,
// and its cell rectangles follow, and a folder chooser cannot be confirmed on a folder its caller's
// check refuses.
#include <gtest/gtest.h>

#include "platform/ui/dialog.h"
#include "platform/ui/driver.h"
#include "platform/ui/font.h"
#include "platform/ui/platform_dialogs.h"

namespace platform::ui {
namespace {

const DialogTemplate kEditorPanel{51, L"panel", WS_POPUP | WS_VISIBLE, {0, 0, 400, 300}, {}};

class EditorPanel : public CDialog {
  public:
    EditorPanel() : CDialog(kEditorPanel) { Create(HWND{}); }
};

TEST(EditorSupport, EveryWindowKeepsItsFont) {
    EditorPanel panel;
    CListCtrl list;
    CEdit edit;
    ASSERT_TRUE(list.Create(WS_VISIBLE | LVS_REPORT, {0, 0, 100, 100}, &panel, 1));
    ASSERT_TRUE(edit.Create(WS_VISIBLE, {}, &panel, 2));
    const WPARAM font = 0x1234;
    EXPECT_EQ(list.SendMessage(WM_GETFONT), 0);
    list.SendMessage(WM_SETFONT, font);
    edit.SendMessage(WM_SETFONT, static_cast<WPARAM>(list.SendMessage(WM_GETFONT)));
    EXPECT_EQ(edit.SendMessage(WM_GETFONT), static_cast<LRESULT>(font));
    EXPECT_EQ(panel.SendMessage(WM_GETFONT), 0);
}

TEST(EditorSupport, AListScrollsSidewaysWithinItsColumns) {
    EditorPanel panel;
    CListCtrl list;
    ASSERT_TRUE(list.Create(WS_VISIBLE | LVS_REPORT, {0, 0, 100, 100}, &panel, 1));
    for (int c = 0; c < 3; ++c) list.InsertColumn(c, L"c", LVCFMT_LEFT, 60);
    list.InsertItem(0, L"row");
    const struct {
        int scrollBy;
        int leftOfColumn2;
    } steps[] = {{50, 70}, {500, 40}, {-30, 70}, {-500, 120}};  // at most 180 - 100 = 80 pixels
    for (const auto& s : steps) {
        list.SendMessage(LVM_SCROLL, static_cast<WPARAM>(s.scrollBy), 0);
        RECT cell;
        ASSERT_TRUE(list.GetSubItemRect(0, 2, cell));
        EXPECT_EQ(cell.left, s.leftOfColumn2) << s.scrollBy;
        EXPECT_EQ(cell.Width(), 60);
    }
}

// Counts the changes the view would be told of.
class ChangeCounter : public WindowObserver {
  public:
    void WindowChanged(HWND, WindowChange) override { ++changes; }
    int changes = 0;
};

TEST(EditorSupport, AListScrollsDownInWholeRowsAndItsCellsFollow) {
    EditorPanel panel;
    CListCtrl list;
    // Five rows shown whole below the header, and a part of a sixth.
    ASSERT_TRUE(list.Create(WS_VISIBLE | LVS_REPORT, {0, 0, 100, kListHeaderHeight + 5 * kListRowHeight + 10},
                            &panel, 1));
    list.InsertColumn(0, L"c", LVCFMT_LEFT, 60);
    for (int row = 0; row < 12; ++row) list.InsertItem(row, L"row");
    EXPECT_EQ(list.GetCountPerPage(), 5);
    testing::DialogUser user(panel);
    ChangeCounter observer;
    SetWindowObserver(&observer);
    struct Step {
        const char* what;
        std::function<void()> act;
        int top;
    };
    const Step steps[] = {
        {"a row below the page, whole", [&] { list.EnsureVisible(7, false); }, 3},
        {"the row in part under the page", [&] { list.EnsureVisible(8, true); }, 3},
        {"the same row whole", [&] { list.EnsureVisible(8, false); }, 4},
        {"a row above the page", [&] { list.EnsureVisible(1, false); }, 1},
        {"a row in sight", [&] { list.EnsureVisible(3, false); }, 1},
        {"28 pixels: the nearest whole row", [&] { list.SendMessage(LVM_SCROLL, 0, 28); }, 2},
        {"9 pixels: less than half a row", [&] { list.SendMessage(LVM_SCROLL, 0, 9); }, 2},
        {"-10 pixels", [&] { list.SendMessage(LVM_SCROLL, 0, -10); }, 1},
        {"past the end: the last rows fill the page", [&] { list.SendMessage(LVM_SCROLL, 0, 1000); }, 7},
        {"past the start", [&] { list.SendMessage(LVM_SCROLL, 0, -1000); }, 0},
        // The user's scroll bar: the view draws the rows, so the list keeps the row it is told.
        {"the user's scroll bar", [&] { user.ScrollList(1, 11); }, 11},
        {"a row deleted: the last rows fill the page", [&] { list.DeleteItem(0); }, 6},
        {"every row deleted", [&] { list.DeleteAllItems(); }, 0},
    };
    for (const Step& step : steps) {
        const int before = observer.changes;
        const int topBefore = list.GetTopIndex();
        step.act();
        EXPECT_EQ(list.GetTopIndex(), step.top) << step.what;
        if (step.top != topBefore) {
            EXPECT_GT(observer.changes, before) << step.what << ": the view is not told";
        }
        if (list.GetItemCount() == 0) continue;
        // A cell lies where its row is drawn now: rows above the first shown lie above the client area.
        for (int row : {0, step.top, list.GetItemCount() - 1}) {
            RECT cell;
            ASSERT_TRUE(list.GetSubItemRect(row, 0, cell));
            EXPECT_EQ(cell.top, kListHeaderHeight + (row - step.top) * kListRowHeight)
                << step.what << ", row " << row;
            EXPECT_EQ(cell.Height(), kListRowHeight);
        }
    }
    SetWindowObserver(nullptr);
}

TEST(EditorSupport, AFolderTheCheckRefusesCannotBeConfirmed) {
    testing::Reset();
    FolderChooserOptions options;
    options.title = L"Title";
    options.prompt = L"Prompt";
    options.statusLine = true;
    options.check = [](const std::wstring& folder, std::wstring& status) {
        status = L"checked";
        return folder != L"/refused";
    };
    std::wstring folder = L"/start";
    testing::QueueAnswer(PlatformDialogKind::FolderChooser, {IDOK, L"/refused"});
    EXPECT_FALSE(BrowseForFolder(nullptr, options, folder));
    EXPECT_EQ(folder, L"/start");
    testing::QueueAnswer(PlatformDialogKind::FolderChooser, {IDOK, L"/taken"});
    EXPECT_TRUE(BrowseForFolder(nullptr, options, folder));
    EXPECT_EQ(folder, L"/taken");
    const auto shown = testing::Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, L"Title");
    EXPECT_EQ(shown[0].text, L"Prompt");
    EXPECT_EQ(shown[0].value, L"/start");
    EXPECT_TRUE(shown[0].statusLine);
    std::wstring status;
    ASSERT_TRUE(shown[0].folderCheck);
    EXPECT_FALSE(shown[0].folderCheck(L"/refused", status));
    EXPECT_EQ(status, L"checked");
    testing::Reset();
}

}  // namespace
}  // namespace platform::ui
