// The platform-dialog hook: queued answers are taken in order per kind, what was shown is recorded,
// and without an answer a message box gives its default button while anything else is cancelled.
#include "platform/ui/platform_dialogs.h"

#include <gtest/gtest.h>

namespace platform::ui {
namespace {

// Checks where the answer to a message box, folder chooser or entry request comes from when no
// user is there. A queued answer comes first, then the installed handler, then the default
// outcome. The queues, the record of shown dialogs and the handler outlive a single test, so the
// fixture clears them around each one.
class PlatformDialogs : public ::testing::Test {
  protected:
    void SetUp() override { testing::Reset(); }
    void TearDown() override {
        testing::Reset();
        SetPlatformDialogHandler(nullptr);
    }
};

struct DefaultCase {
    UINT type;
    int expected;
};

// MB_DEFBUTTONn picks the nth button of the box: the third of MB_YESNOCANCEL is Cancel.
// MB_OKCANCEL has only two, so asking for the third falls back to the first, OK.
TEST_F(PlatformDialogs, UnansweredMessageBoxGivesItsDefaultButton) {
    for (const DefaultCase c :
         {DefaultCase{MB_OK, IDOK}, DefaultCase{MB_YESNO, IDYES}, DefaultCase{MB_YESNO | MB_DEFBUTTON2, IDNO},
          DefaultCase{MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
          DefaultCase{MB_OKCANCEL | MB_DEFBUTTON3, IDOK}})  // no third button
        EXPECT_EQ(MessageBox(nullptr, L"text", L"caption", c.type), c.expected) << c.type;
}

TEST_F(PlatformDialogs, QueuedAnswersAreTakenInOrderAndRecorded) {
    testing::QueueAnswer(PlatformDialogKind::MessageBox, {IDNO, {}});
    testing::QueueAnswer(PlatformDialogKind::MessageBox, {IDRETRY, {}});  // not a button of the next box
    testing::QueueAnswer(PlatformDialogKind::Entry, {IDOK, L"5600"});
    EXPECT_EQ(MessageBox(nullptr, L"Delete?", L"Records", MB_YESNO), IDNO);
    // The queued IDRETRY does not fit an MB_OK box, so the result is the box's own IDOK.
    EXPECT_EQ(MessageBox(nullptr, L"Saved", L"Records", MB_OK), IDOK);
    // In and out: 5500 is recorded as the proposal, then the queued 5600 replaces it.
    std::wstring port = L"5500";
    EXPECT_TRUE(AskEntry(nullptr, L"port", L"Port of the service", port));
    EXPECT_EQ(port, L"5600");
    const auto shown = testing::Shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, L"Delete?");
    EXPECT_EQ(shown[0].type, MB_YESNO);
    EXPECT_EQ(shown[2].entryType, L"port");
    EXPECT_EQ(shown[2].value, L"5500");  // the proposal the user saw
}

TEST_F(PlatformDialogs, UnansweredFolderAndEntryAreCancelledAndKeepTheirValue) {
    std::wstring folder = L"/srv/export", value = L"x";
    EXPECT_FALSE(BrowseForFolder(nullptr, L"Export folder", folder));
    EXPECT_FALSE(AskEntry(nullptr, L"address", L"Server", value));
    EXPECT_EQ(folder, L"/srv/export");
    EXPECT_EQ(value, L"x");
    // The same call now succeeds and overwrites the folder that the cancelled one left alone.
    testing::QueueAnswer(PlatformDialogKind::FolderChooser, {IDOK, L"/data"});
    EXPECT_TRUE(BrowseForFolder(nullptr, L"Export folder", folder));
    EXPECT_EQ(folder, L"/data");
}

TEST_F(PlatformDialogs, AViewHandlerAnswersWhenNoAnswerIsQueued) {
    SetPlatformDialogHandler([](const PlatformDialogRequest& r) -> std::optional<PlatformDialogAnswer> {
        if (r.kind == PlatformDialogKind::MessageBox) return PlatformDialogAnswer{IDCANCEL, {}};
        return std::nullopt;
    });
    // IDCANCEL differs from the default IDOK, so this result proves that the handler was asked.
    EXPECT_EQ(MessageBox(nullptr, L"Go?", L"", MB_OKCANCEL), IDCANCEL);
    // The handler is still installed and would cancel, so IDOK shows that the queue goes first.
    testing::QueueAnswer(PlatformDialogKind::MessageBox, {IDOK, {}});
    EXPECT_EQ(MessageBox(nullptr, L"Go?", L"", MB_OKCANCEL), IDOK);
}

}  // namespace
}  // namespace platform::ui
