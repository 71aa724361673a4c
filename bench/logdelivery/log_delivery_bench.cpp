// 1,000 stored records delivered over TLS, the client acknowledging each at once. Subject: a stored-log
// request served by the remote side's worker threads and the main window's handlers, once for the
// access-control manager and once for an SDK client. Baseline: a loop that reads the same records
// straight from the backup log and sends each with its acknowledgement round trip, pausing 1 ms per
// record as the worker threads do. Both in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/ratio.h"
#include "lanekeeper/core/MainWindow.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/CGeneralSvrProcDlg.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/stores/BKRecogLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/sandbox.h"
#include "platform/base/secrets.h"
#include "platform/base/text.h"
#include "platform/kobj/kobj.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/window.h"
#include "suite/Usergate/UserStore.h"
#include "suite/ZnServer/tests/owner_fixture.h"
#include "suite/ZnServer/zn_client.h"

namespace {

using namespace lanekeeper;
using namespace lanekeeper::remote;
namespace ui = platform::ui;

// Each benchmark builds its own Stage: a core with a filled backup log, a window thread pumping
// messages, a daemon, worker threads and two logged-on clients. Served sends a request and lets
// the workers and window handlers push the records while the client acknowledges them. Direct
// reads the entries by id, fires each on the window's thread and waits for its acknowledgement
// before the next. Both skip with an error unless the stage came up completely. Stage's destructor
// ends the threads before it releases the core and the daemon they work with.
const bool kManagerTarget = lprbench::DeclareTarget("stored_log_manager", 2.0);
const bool kSdkTarget = lprbench::DeclareTarget("stored_log_sdk", 2.0);
constexpr int kRecords = 1000;
constexpr char kPassword[] = "B3nch pass";

// Offers every message to the remote side first. What that side declines is dropped if it lies in
// the range from kMsgFireLogToClient to kMsgKillKeepAliveTimer, and otherwise gets the default
// handling.
class BenchWindow : public ui::CWnd {
  public:
    explicit BenchWindow(RemoteClientSide& side) : side_(side) {}
    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (side_.OnLogDeliveryMessage(message, wParam, lParam)) return 0;
        if (message >= kMsgFireLogToClient && message <= kMsgKillKeepAliveTimer) return 0;
        return CWnd::WindowProc(message, wParam, lParam);
    }

  private:
    RemoteClientSide& side_;
};

class BenchPoster : public CoreMainWindow {
  public:
    bool PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        return hwnd_ && ui::PostMessage(hwnd_, msg, wParam, lParam);
    }
    // Atomic because the window thread sets and clears it while other threads post through it.
    // While it is null, PostMessage returns false.
    std::atomic<ui::HWND> hwnd_{nullptr};
};

// The core with a backup log of 1,000 records, the remote side on a main window, the hand-over daemon
// and one logged-on manager and SDK client.
class Stage {
  public:
    // Stays false on every early return of the constructor and turns true only when both clients
    // have logged on.
    bool ok = false;
    std::unique_ptr<CVCoreProc> core;
    RemoteClientSide* side = nullptr;
    znclient::Client manager, sdk;
    double firstDate = 0;

    Stage() {
        // The trailing slash is needed: "LPR" is appended directly to this string below.
        const std::string exeDir = platform::RuntimePath("control") + "/";
        std::filesystem::create_directories(exeDir + "LPR");
        SetExeDirectoryOverride(platform::FromUtf8(exeDir));
        ResetImageDataPathForTesting();
        const std::filesystem::path users = usergate::UserFilePath();
        std::filesystem::create_directories(users.parent_path());
        // The user names and the password must match those LogOn sends at the end of the
        // constructor.
        platform::WriteAccountEntry(users, "benchmanager", "15:" + platform::HashPassword(kPassword, 1000));
        platform::WriteAccountEntry(users, "benchsdk", "7:" + platform::HashPassword(kPassword, 1000));
        core = std::make_unique<CVCoreProc>();
        core->InitLaneArrays();
        core->m_bCoreStarted = 1;
        if (core->m_pBKRecogLog->OpenBKLogFile() != 1) return;
        const int64_t base = 1767225600;  // 2026-01-01 UTC
        platform::SystemTimeToOleDate(platform::UnixToSystemTime(base), firstDate);
        // Records lie one second apart with ids 0 to 999, the ids Direct reads back. Id 0 is at
        // 00:00:00 UTC and id 999 at 00:16:39; local times are one hour later.
        for (int id = 0; id < kRecords; ++id) {
            Recognition_Log log;
            log.ValidLog = 1;
            log.RecogID = id;
            SetRecordText(log.RecogPlateID, L"AB1234");
            log.RecogEventUTCTime = platform::UnixToSystemTime(base + id);
            log.RecogEventLocalTime = platform::UnixToSystemTime(base + id + 3600);
            log.RecogCBLocalTime = log.RecogEventLocalTime;
            log.RecogCamID = 1;
            BKRecogLogEntry entry{};
            RecognitionLogToBKRecogLog(entry, log);
            entry.LogVersion = kLogVersionCurrent;
            core->m_pBKRecogLog->WriteBKLog(entry);
        }
        auto owned = std::make_unique<RemoteClientSide>(platform::FromUtf8(exeDir));
        // The raw pointer is taken before ownership moves to the core, so side is valid only until
        // core is reset.
        side = owned.get();
        core->SetRemoteSide(std::move(owned));
        core->SetMainDlg(&poster_);
        tls_ = zntest::MakeTlsFiles("tls");
        zntest::InstallControl(tls_);
        daemon_ = std::make_unique<zntest::Daemon>();
        if (daemon_->Port() == 0) return;
        dialog_ = std::thread([this] { side->ThFunc2_GeneralSvrProc(); });
        if (!platform::testing::WaitUntil(
                [&] { return side->GeneralSvrProcDlg() && side->GeneralSvrProcDlg()->IsRegistered() == 1; }))
            return;
        std::promise<bool> ready;
        auto started = ready.get_future();
        // The window is created, served and destroyed on the thread that runs its message loop.
        // The constructor waits for the promise, so the handle is published and the server's
        // result known before any worker starts.
        ui_ = std::thread([this, &ready] {
            BenchWindow window(*side);
            window.CreateEx(ui::WindowKind::Frame, L"main", 0, {}, nullptr, 0);
            poster_.hwnd_ = window.m_hWnd;
            ready.set_value(side->CreateZNServer(window.m_hWnd));
            ui::RunMessageLoop();
            side->DestoryZNServer();
            // Cleared before the window is destroyed, so that later posts are refused instead of
            // aimed at a dead handle.
            poster_.hwnd_ = nullptr;
            window.DestroyWindow();
        });
        if (!started.get()) return;
        // One event per worker, because setting an auto-reset event releases only a single waiter.
        for (auto& stop : stops_) stop = platform::NamedEvent::CreateUnnamed(platform::EventReset::Auto);
        workers_.emplace_back([this] { side->ThFunc2_LMBKLogReqProc(stops_[0]); });
        workers_.emplace_back([this] { side->ThFunc2_GeneralClientLogReqProc(stops_[1]); });
        workers_.emplace_back([this] { side->ThFunc2_PostSendLog2LMProc(stops_[2]); });
        ok = LogOn(manager, "benchmanager", "Manager") && LogOn(sdk, "benchsdk", "SDK");
    }

    ~Stage() {
        // The workers go first, since they run on the side that the core owns and may still post
        // to the window.
        for (auto& stop : stops_) stop.Set();
        for (auto& worker : workers_) worker.join();
        if (ui_.joinable()) {
            // The quit request has to be made on the window's own thread, as it ends the message
            // loop of the thread that calls it.
            ui::PostCall(poster_.hwnd_, [] { ui::PostQuitMessage(0); });
            ui_.join();
        }
        if (dialog_.joinable()) {
            ui::PostMessage(ui::FindWindowByCaption(kGeneralSvrProcCaption), ui::WM_CLOSE);
            dialog_.join();
        }
        // Released by hand because members are destroyed in reverse order of declaration: left to
        // that, the poster and the daemon would be gone before the core.
        core->SetMainDlg(nullptr);
        core.reset();
        daemon_.reset();
    }

    // Runs fn on the main window's thread and waits for it.
    void OnUi(const std::function<void()>& fn) {
        std::promise<void> done;
        // Capturing by reference works because the caller blocks until the call has run. Calling
        // OnUi from the window's thread would hang, as that thread would wait for a call only it
        // can run.
        ui::PostCall(poster_.hwnd_, [&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }

  private:
    bool LogOn(znclient::Client& client, const std::string& user, const std::string& role) {
        if (client.Connect("127.0.0.1", daemon_->Port(), tls_.certificate) != znclient::Status::Ok)
            return false;
        client.SetText("_IPCField_Doorwardname", "Bench");
        client.SetText("_IPCField_Username", user);
        client.SetText("_IPCField_Password", kPassword);
        client.SetText("_IPCField_Role", role);
        client.SetText("_IPCField_Version", "4.1.0.0");
        znwire::Message answer;
        // An Ok from Call is not yet a logon: the verdict comes in a separate event of the same
        // name, whose result field must be present and equal kLogOnOk.
        return client.Call("_IPCEventName_LOG_ON") == znclient::Status::Ok &&
               client.WaitEvent("_IPCEventName_LOG_ON", answer) == znclient::Status::Ok &&
               answer.Find("_IPCField_Result") && answer.Find("_IPCField_Result")->intValue == kLogOnOk;
    }

    BenchPoster poster_;
    zntest::TlsFiles tls_;
    std::unique_ptr<zntest::Daemon> daemon_;
    std::thread dialog_, ui_;
    platform::NamedEvent stops_[3];
    std::vector<std::thread> workers_;
};

// Receives `count` stored records, acknowledging each at once; false when one is missing.
bool ReceiveAndAck(znclient::Client& client, int count) {
    znwire::Message m;
    for (int i = 0; i < count; ++i) {
        // Only the number of events is checked, not which record each one carries.
        if (client.WaitEvent("_IPCEventName_BackupRecogLog", m) != znclient::Status::Ok) return false;
        if (client.Call("_IPCEventName_ACK") != znclient::Status::Ok) return false;
    }
    return true;
}

void Served(benchmark::State& state, bool toManager) {
    Stage stage;
    if (!stage.ok) {
        state.SkipWithError("the remote side did not start");
        return;
    }
    znclient::Client& client = toManager ? stage.manager : stage.sdk;
    for (auto _ : state) {
        // OLE dates count in days, so the request starts a day before the first record. With the
        // end fields at 0, all 1,000 records are still expected.
        client.SetDate("_IPCField_ReqRecogLog_Start_DateTime", stage.firstDate - 1);
        client.SetInt("_IPCField_ReqRecogLog_Start_MilliSec", 0);
        client.SetDate("_IPCField_ReqRecogLog_End_DateTime", 0);
        client.SetInt("_IPCField_ReqRecogLog_End_MilliSec", 0);
        if (client.Call("_IPCEventName_ReqRecogLog") != znclient::Status::Ok ||
            !ReceiveAndAck(client, kRecords)) {
            state.SkipWithError("the records did not all arrive");
            break;
        }
        if (!toManager) client.Call("_IPCEventName_StopRecogLogReq");
    }
}

void Direct(benchmark::State& state, bool toManager) {
    Stage stage;
    if (!stage.ok) {
        state.SkipWithError("the remote side did not start");
        return;
    }
    RemoteClientSide& side = *stage.side;
    int clientId = -1;
    if (toManager) {
        side.m_DispatchRemoteLogCtrl.GetLMClientId(clientId);
    } else {
        std::vector<int32_t> ids;
        side.m_SDKClientList.GetClientIds(ids);
        clientId = ids.empty() ? -1 : ids[0];
    }
    // The manager's acknowledgement is a single flag, while SDK clients have one each, looked up
    // by client id.
    auto acknowledged = [&] {
        return toManager ? side.m_LMAckFlag.Get() != 0 : side.m_SDKClientList.GetAck(clientId) != 0;
    };
    auto takeAck = [&] {
        if (toManager)
            side.m_LMAckFlag.Set(0);
        else
            side.m_SDKClientList.TakeAck(clientId);
    };
    znclient::Client& client = toManager ? stage.manager : stage.sdk;
    for (auto _ : state) {
        // Turns false when the peer gives up, which lets the wait for an acknowledgement below end
        // instead of spinning forever.
        std::atomic<bool> received{true};
        // The client needs a thread of its own: this one waits for the acknowledgement of each
        // record before it sends the next.
        std::thread peer([&] { received = ReceiveAndAck(client, kRecords); });
        for (int id = 0; id < kRecords; ++id) {
            // Over 1,000 records this pause alone adds at least one second to the pass.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            BKRecogLogEntry entry;
            if (!stage.core->m_pBKRecogLog->GetBKLogByRecogID(id, entry)) continue;
            Recognition_Log log;
            BKRecogLogToRecognitionLog(entry, log);
            // The old acknowledgement must be cleared before the record is fired. Cleared
            // afterwards, it could wipe out an answer that had already come, and the loop below
            // would wait for it in vain.
            takeAck();
            stage.OnUi([&] { side.FireBackupRecogLog(clientId, log); });
            while (!acknowledged() && received) std::this_thread::yield();
        }
        peer.join();
        if (!received) {
            state.SkipWithError("the records did not all arrive");
            break;
        }
    }
}

void ManagerServed(benchmark::State& state) { Served(state, true); }
void ManagerDirect(benchmark::State& state) { Direct(state, true); }
void SdkServed(benchmark::State& state) { Served(state, false); }
void SdkDirect(benchmark::State& state) { Direct(state, false); }

}  // namespace

// One iteration already covers 1,000 records. Real time is used because most of the work happens
// on other threads, which this thread's CPU time would miss.
BENCHMARK(ManagerServed)->Name("stored_log_manager/subject")->UseRealTime()->Iterations(1);
BENCHMARK(ManagerDirect)->Name("stored_log_manager/baseline")->UseRealTime()->Iterations(1);
BENCHMARK(SdkServed)->Name("stored_log_sdk/subject")->UseRealTime()->Iterations(1);
BENCHMARK(SdkDirect)->Name("stored_log_sdk/baseline")->UseRealTime()->Iterations(1);
