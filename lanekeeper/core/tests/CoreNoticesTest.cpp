// Notices of the recorder link and the IO side reach the core: each becomes its window message (only
// while a main window exists), IO pin states and trigger marks are kept and cleared on a recorder
// restart.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"

namespace lanekeeper::testing {
namespace {

class CoreNoticesTest : public CoreFixture {
  protected:
    void SetUp() override {
        CoreFixture::SetUp();
        core_ = std::make_unique<CVCoreProc>();
        core_->InitLaneArrays();
    }
    void TearDown() override {
        core_.reset();
        CoreFixture::TearDown();
    }
    std::unique_ptr<CVCoreProc> core_;
};

TEST_F(CoreNoticesTest, EachNoticeBecomesItsMessage) {
    platform::SystemTime a{}, b{};
    struct Case {
        const char* what;
        std::function<void(CVCoreProc&)> notice;
        RecordingWindow::Msg msg;
    } cases[] = {
        {"camera list changed",
         [](CVCoreProc& c) { c.RpyCameraInfoChange(); },
         {kMsgArmDialogTimer, 1, 1500}},
        {"recorder restarted", [](CVCoreProc& c) { c.OnDVRRestart(); }, {kMsgArmDialogTimer, 1, 1500}},
        {"video request failed",
         [](CVCoreProc& c) { c.OnGetFailReqNonSyncVideoProcess(); },
         {kMsgReqVideoFailed, 600, 1000}},
        {"trigger request failed",
         [](CVCoreProc& c) { c.OnGetFailReqTriggerProcess(); },
         {kMsgReqTriggerFailed, 601, 1000}},
        {"IO modules lost",
         [&](CVCoreProc& c) { c.OnDVRIOModuleLostUpdate(0x3, &a, &b, 1); },
         {kMsgIOModuleLostUpdate, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        core_->SetMainDlg(nullptr);
        c.notice(*core_);  // no window: nothing to post to, nothing breaks
        RecordingWindow window;
        core_->SetMainDlg(&window);
        c.notice(*core_);
        EXPECT_EQ(window.Messages(), std::vector<RecordingWindow::Msg>{c.msg});
        core_->SetMainDlg(nullptr);
    }
}

TEST_F(CoreNoticesTest, PinStatesAreKeptAndClearedOnRestart) {
    core_->InputIOStatusChange(2, 5, 1);
    core_->InputIOStatusChange(9, 5, 1);  // no such module: ignored
    core_->InputIOStatusChange(2, 16, 1);
    EXPECT_EQ(core_->m_pRecogCtrl->m_naDVRIOPinStatus[2][5].load(), 1);
    core_->m_pRecogCtrl->m_naLaneTriggerMark[3] = 1;
    core_->OnDVRRestart();
    EXPECT_EQ(core_->m_pRecogCtrl->m_naDVRIOPinStatus[2][5].load(), 0);
    EXPECT_EQ(core_->m_pRecogCtrl->m_naLaneTriggerMark[3].load(), 0);
}

}  // namespace
}  // namespace lanekeeper::testing
