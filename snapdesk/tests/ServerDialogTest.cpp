// The hidden server dialog in one process: it never becomes visible, offers the About box in its
// system menu, and closes on WM_CLOSE as on the recorder's stop event.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/kobj/kobj.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"
#include "snapdesk/CSnapdeskDlg.h"
#include "snapdesk/tests/SnapdeskFixture.h"

namespace snapdesk {
namespace {

namespace ui = platform::ui;
using platform::testing::WaitUntil;

TEST(ServerDialog, StaysHiddenAndOffersTheAboutBox) {
    testing::ExeFolder exe;
    CSnapdeskDlg dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(ui::GetWindowText(dlg.m_hWnd), L"Snapdesk_T_T");
    ui::ShowWindow(dlg.m_hWnd, ui::SW_SHOW);
    EXPECT_FALSE(ui::IsWindowVisible(dlg.m_hWnd));
    const std::shared_ptr<ui::CMenu> menu = ui::GetSystemMenu(dlg.m_hWnd);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->GetMenuString(CSnapdeskDlg::kAboutCommand, ui::MF_BYCOMMAND), L"&About Snapdesk...");
}

// A modeless dialog has no loop to end: the test sees the close where it turns into Cancel.
class ObservedDialog : public CSnapdeskDlg {
  public:
    void OnCancel() override {
        cancelled = true;
        CSnapdeskDlg::OnCancel();
    }
    bool cancelled = false;
};

TEST(ServerDialog, ClosesOnWindowCloseAndOnTheStopEvent) {
    testing::ExeFolder exe;
    const std::function<void(ui::HWND)> closers[] = {
        [](ui::HWND window) { ui::PostMessage(window, ui::WM_CLOSE); },
        [](ui::HWND) {
            platform::NamedEvent::CreateOrOpen(kDvrStopEventName, platform::EventReset::Auto, false,
                                               platform::ObjectAccess::AllUsers)
                .Set();
        },
    };
    for (const auto& close : closers) {
        ObservedDialog dlg;
        ASSERT_TRUE(dlg.Create());
        close(dlg.m_hWnd);
        EXPECT_TRUE(WaitUntil([&] {
            ui::PumpPending();
            return dlg.cancelled;
        }));
    }
}

}  // namespace
}  // namespace snapdesk
