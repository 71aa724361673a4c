// A burst of camera commands is applied once: each command asks the main dialog to (re-)arm its
// one-shot camera timer for one second, and only the last request's timer runs the update. The
// dialog's timers run on an injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "lanekeeper/core/MainWindow.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/remote/RemoteCoreCommands.h"
#include "lanekeeper/remote/tests/RemoteCoreStage.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/window.h"
#include "suite/ZnServer/zn_fake_control.h"

namespace lanekeeper::remote {
namespace {

namespace ui = platform::ui;

constexpr int kCameraManager = 2;

// The main dialog's camera timer: 27217 (entry, ms) arms or re-arms a one-shot timer entry; entry 2's
// expiry runs the camera update by its registered name.
class CameraTimerWindow : public ui::CWnd, public CoreMainWindow {
  public:
    explicit CameraTimerWindow(CVCoreProc& core) : core_(core) {}
    bool PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        return m_hWnd && ui::PostMessage(m_hWnd, msg, wParam, lParam);
    }
    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (message == kMsgArmDialogTimer) {
            SetTimer(wParam, static_cast<uint32_t>(lParam));
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
    void OnTimer(ui::UINT_PTR id) override {
        KillTimer(id);
        if (id != kCamCfgUpdateTimerEntry) return;
        core_.DispatchRegisteredMessage(L"WM_LPRLaneRecogCamCfgChange", 0, 0);
        updateTicks_.push_back(platform::ClockTick());
        updates_ = static_cast<int>(updateTicks_.size());
    }
    std::vector<uint32_t> updateTicks_;  // UI thread
    std::atomic<int> updates_{0};

  private:
    CVCoreProc& core_;
};

class RemoteCameraUpdateTest : public FakeControlCoreTest {
  protected:
    void SetUp() override {
        MakeCore("camupdate", false);
        std::promise<bool> ready;
        auto started = ready.get_future();
        ui_ = std::thread([this, &ready] {
            CameraTimerWindow window(*core_);
            window.CreateEx(ui::WindowKind::Frame, L"main", 0, {}, nullptr, 0);
            core_->SetMainDlg(&window);
            window_ = &window;
            hwnd_ = window.m_hWnd;
            const bool ok =
                side_->AttachZNServer(window.m_hWnd, fake_.Get()) && Link(kCameraManager, kZnClientManager);
            ready.set_value(ok);
            ui::RunMessageLoop();
            side_->DestoryZNServer();
            core_->SetMainDlg(nullptr);
            window_ = nullptr;
            window.DestroyWindow();
        });
        ASSERT_TRUE(started.get());
    }
    void TearDown() override {
        OnUi([] { ui::PostQuitMessage(0); });
        ui_.join();
        DropCore();
    }
    // Runs fn on the UI thread after everything queued before it, and waits for it.
    void OnUi(const std::function<void()>& fn) {
        std::promise<void> done;
        ui::PostCall(hwnd_, [&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }
    void CameraCommand(int lane) {
        znwire::Message m;
        m.name = "_IPCEventName_CoreCfg_LaneCameraInfo";
        m.Set(znwire::Field::Int("_IPCField_LaneID", lane));
        m.Set(znwire::Field::Int("_IPCField_RecogCamID", lane));
        OnUi([&] { fake_->InjectCall(kCameraManager, m); });
        OnUi([] {});  // the posted timer request has been handled
    }

    platform::FakeClock clock_;
    platform::ScopedClock scoped_{clock_};
    std::thread ui_;
    std::atomic<ui::HWND> hwnd_{nullptr};
    CameraTimerWindow* window_ = nullptr;
};

TEST_F(RemoteCameraUpdateTest, TwoCommandsHalfASecondApartGiveOneUpdateASecondAfterTheSecond) {
    const uint32_t start = platform::ClockTick();
    CameraCommand(0);
    clock_.Advance(500);
    CameraCommand(1);
    clock_.Advance(500);  // the first request's second is over: its timer was replaced
    clock_.Advance(500);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return window_->updates_ >= 1; }));
    clock_.Advance(2000);  // a timer left over from the first request would have run by now
    OnUi([] {});
    std::vector<uint32_t> ticks;
    OnUi([&] { ticks = window_->updateTicks_; });
    EXPECT_EQ(ticks, std::vector<uint32_t>{start + 1500});
}

}  // namespace
}  // namespace lanekeeper::remote
