// The core's named events, signalled from a second process as the suite's programs do: each event's
// message to the main window and the restart flag, signals that arrive before the event thread runs,
// repeated and simultaneous signals, the two service switches, and signals without a main window.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "platform/proc/proc.h"
#include "platform/testing/wait_until.h"

namespace lanekeeper::testing {
namespace {

using Msg = RecordingWindow::Msg;

std::string Name(int index) { return CVCoreProc::kCoreEventNames[index]; }

// Signals the events, in order, from a second process.
void Signal(const std::vector<int>& indexes) {
    const std::string peer = std::string(LANEKEEPER_CORE_PEER_DIR) + "/SignalEvent";
    // The first argument is the program itself, as a process expects it; the event names follow in
    // the order of signalling.
    std::vector<std::string> args{peer};
    for (int i : indexes) args.push_back(Name(i));
    platform::SpawnOptions options;
    options.program = peer;
    options.commandLine = platform::JoinCommandLine(args);
    platform::ChildProcess child = platform::SpawnProcess(options);
    // A failed ASSERT leaves this helper but not the calling test, which goes on to its own
    // checks.
    ASSERT_TRUE(child);
    // When the peer has ended, its signals have been given. That says nothing about whether the
    // core has handled them, so the tests wait for a message or a state.
    EXPECT_EQ(child.Wait(platform::kWaitInfinite), 0);
}

using platform::testing::WaitUntil;

class CoreEventsTest : public CoreFixture {
  protected:
    void SetUp() override {
        CoreFixture::SetUp();
        core_ = std::make_unique<CVCoreProc>();
    }
    void TearDown() override {
        // The core is destroyed before window_, to which its event thread posts.
        core_.reset();
        CoreFixture::TearDown();
    }
    // Signals and waits until the window holds `expected` more messages; returns those.
    std::vector<Msg> SignalAndCollect(const std::vector<int>& indexes, size_t expected) {
        // The window keeps messages from earlier signals, so the count before the signal marks
        // where the new ones begin.
        const size_t before = window_.Messages().size();
        Signal(indexes);
        // If the wait runs out, the shorter list is still returned and the caller's comparison
        // shows what is absent.
        EXPECT_TRUE(window_.WaitForCount(before + expected));
        std::vector<Msg> all = window_.Messages();
        return std::vector<Msg>(all.begin() + before, all.end());
    }

    RecordingWindow window_;
    std::unique_ptr<CVCoreProc> core_;
};

TEST_F(CoreEventsTest, EachEventBecomesItsMessageAndRestartEventsSetTheRestartFlag) {
    using C = CVCoreProc;
    // The reload events post this pair, in this order. Other tests use the pair as a sign that
    // earlier signals have been worked through.
    const Msg exportReload[] = {{kMsgExport232CfgChange, 0, 0}, {kMsgExportFileCfgChange, 0, 0}};
    struct Case {
        std::vector<int> signal;
        std::vector<Msg> messages;
        int restart;
    };
    // Nothing in the loop clears the restart flag, so the cases that expect 0 stand before those
    // that expect 1. The batch write event is signalled together with a reload event because it
    // posts no message of its own that could be waited for.
    const Case cases[] = {
        {{C::kEvtDvrStop}, {{kWmClose, 0, 0}}, 0},
        {{C::kEvtShowMainDlg}, {{kMsgMainDlgRequest, 2, 0}}, 0},
        {{C::kEvtHideMainDlg}, {{kMsgMainDlgRequest, 3, 0}}, 0},
        {{C::kEvtDrawPic}, {{kMsgMainDlgRequest, 4, 0}}, 0},
        {{C::kEvtDontDrawPic}, {{kMsgMainDlgRequest, 5, 0}}, 0},
        {{C::kEvtDisconnectZnClient}, {{kMsgMainDlgRequest, 6, 0}}, 0},
        {{C::kEvtUserShowMainDlg}, {{kMsgMainDlgRequest, 7, 0}}, 0},
        {{C::kEvtUserHideMainDlg}, {{kMsgMainDlgRequest, 8, 0}}, 0},
        {{C::kEvtDebugBatchWriteRecogDB, C::kEvtCfgExportUIUpdate}, {exportReload[0], exportReload[1]}, 0},
        {{C::kEvtCfgTotalUIUpdate}, {exportReload[0], exportReload[1]}, 0},
        {{C::kEvtCfgExportUIUpdate}, {exportReload[0], exportReload[1]}, 0},
        {{C::kEvtRestart}, {{kWmClose, 0, 0}}, 1},
        {{C::kEvtPVDSettingsChanged}, {{kWmClose, 0, 0}}, 1},
    };
    core_->SetMainDlg(&window_);
    ASSERT_TRUE(core_->StartReceiveEventThread());
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.signal[0]));
        EXPECT_EQ(SignalAndCollect(c.signal, c.messages.size()), c.messages);
        // The flag is read as soon as the message has arrived, so the core has to set it before it
        // posts.
        EXPECT_EQ(core_->GetRestartFlag(), c.restart);
    }
}

TEST_F(CoreEventsTest, SignalsBeforeTheThreadRunsAreHandledOnceEachWhenItStarts) {
    core_->SetMainDlg(&window_);
    using C = CVCoreProc;
    // A named event is either signalled or not and does not count. The two show signals given
    // before the thread runs therefore become one message with 2.
    Signal({C::kEvtShowMainDlg, C::kEvtShowMainDlg, C::kEvtHideMainDlg});
    ASSERT_TRUE(core_->StartReceiveEventThread());
    const std::vector<Msg> expected = {{kMsgMainDlgRequest, 2, 0},
                                       {kMsgMainDlgRequest, 3, 0},
                                       {kMsgExport232CfgChange, 0, 0},
                                       {kMsgExportFileCfgChange, 0, 0}};
    // The reload pair is expected last. Once four messages are there the earlier signals are done,
    // and a second message with 2 would make the list differ.
    Signal({C::kEvtCfgExportUIUpdate});
    ASSERT_TRUE(window_.WaitForCount(expected.size()));
    EXPECT_EQ(window_.Messages(), expected);
}

TEST_F(CoreEventsTest, SwitchEventsFlipTheServiceSwitchesAndTwoSignalsRestoreThem) {
    using C = CVCoreProc;
    core_->SetMainDlg(&window_);
    ASSERT_TRUE(core_->StartReceiveEventThread());
    struct Step {
        int event;
        int accept, debug;
    };
    // Both switches start at 0 and a signal inverts its own switch without touching the other:
    // accept goes to 1, debug to 1, accept back to 0, debug back to 0.
    const Step steps[] = {{C::kEvtAcceptFKReqRecogImg, 1, 0},
                          {C::kEvtDebugFKReqRecogImg, 1, 1},
                          {C::kEvtAcceptFKReqRecogImg, 0, 1},
                          {C::kEvtDebugFKReqRecogImg, 0, 0}};
    for (const Step& s : steps) {
        // The reload event after it has a higher index, so its messages mean the switch was handled.
        SignalAndCollect({s.event, C::kEvtCfgExportUIUpdate}, 2);
        EXPECT_EQ(core_->Remote().m_AcceptFKReqRecogImg.Get(), s.accept);
        EXPECT_EQ(core_->Remote().m_DebugFKReqRecogImg.Get(), s.debug);
    }
    // Four steps with two reload messages each make 8, so the switch events themselves post
    // nothing.
    EXPECT_EQ(window_.Messages().size(), 8u);
}

TEST_F(CoreEventsTest, SignalWithoutMainWindowIsConsumedAndDropped) {
    using C = CVCoreProc;
    ASSERT_TRUE(core_->StartReceiveEventThread());
    // The restart event still sets its flag without a window; just the window message is lost.
    Signal({C::kEvtRestart, C::kEvtShowMainDlg, C::kEvtAcceptFKReqRecogImg});
    // The switch is signalled after the window request, so once it flipped the request was handled.
    ASSERT_TRUE(WaitUntil(
        [&] { return core_->Remote().m_AcceptFKReqRecogImg.Get() == 1 && core_->GetRestartFlag() == 1; }));

    // The window is set after those signals were consumed. A close or show message kept for later
    // would appear before the reload pair and break the comparison.
    core_->SetMainDlg(&window_);
    Signal({C::kEvtCfgExportUIUpdate});
    ASSERT_TRUE(window_.WaitForCount(2));
    EXPECT_EQ(window_.Messages(),
              (std::vector<Msg>{{kMsgExport232CfgChange, 0, 0}, {kMsgExportFileCfgChange, 0, 0}}));
}

}  // namespace
}  // namespace lanekeeper::testing
