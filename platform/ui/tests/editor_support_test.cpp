// What in-place editors need of the model: a control keeps the font it is given and answers it, a
// report list scrolls sideways within its columns and its cell rectangles follow, and a folder chooser
// cannot be confirmed on a folder its caller's check refuses.
#include <gtest/gtest.h>

#include "platform/ui/dialog.h"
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
