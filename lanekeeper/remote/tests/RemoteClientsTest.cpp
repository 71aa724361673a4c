// Remote clients end to end: the core's remote side hosts the remote-server control on a main window
// of the window model, which routes the control's events, the keep-alive timer messages and the log
// delivery posts as the maintenance dialog does. Log-on runs across processes (the hand-over daemon,
// clients through the client library over TLS) against a user file the test makes; dispatch rules and
// the keep-alive run against the in-process control stand-in on an injected clock.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "lanekeeper/core/MainWindow.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/CGeneralSvrProcDlg.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/remote/RemoteSockets.h"
#include "lanekeeper/remote/tests/RemoteTlsStage.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/base/workitem.h"
#include "platform/ipc/socket.h"
#include "platform/testing/wait_until.h"
#include "platform/ui/window.h"
#include "suite/ZnServer/zn_client.h"
#include "suite/ZnServer/zn_fake_control.h"
#include "suite/ZnServerDll/handover_wire.h"

namespace lanekeeper::remote {
namespace {

namespace ui = platform::ui;

constexpr char kSecret[] = "Pa55 w0rd!";
const std::string kLongUser(32, 'm');  // the manager's name fills its field

struct PostedMsg {
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
    bool operator==(const PostedMsg&) const = default;
};

// The maintenance window's share of the remote side: it records what the core posts, keeps the check
// and keep-alive timers and runs them.
class RemoteMainWindow : public ui::CWnd {
  public:
    explicit RemoteMainWindow(RemoteClientSide& side) : side_(side) {}

    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
        if (message >= kMsgFireLogToClient && message <= kMsgKillKeepAliveTimer) {
            Record({message, wParam, lParam});
            switch (message) {
                case kMsgArmCheckTimer:
                    Arm(timerC_, wParam, lParam);
                    break;
                case kMsgKillCheckTimer:
                    Kill(timerC_);
                    break;
                case kMsgArmKeepAliveTimer:
                    Arm(timerD_, wParam, lParam);
                    break;
                case kMsgKillKeepAliveTimer:
                    Kill(timerD_);
                    break;
                default:
                    break;
            }
            return 0;
        }
        if (message == ui::WM_TIMER) {
            if (static_cast<intptr_t>(wParam) == timerC_) {
                side_.CheckManagerAlive();
                side_.CheckClientAlive();
                ++checks_;
            } else if (static_cast<intptr_t>(wParam) == timerD_) {
                side_.BroadcastKeepAlive();
                ++keepAlives_;
            }
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

    std::vector<PostedMsg> Posted() {
        std::lock_guard hold(mutex_);
        return posted_;
    }
    void ClearPosted() {
        std::lock_guard hold(mutex_);
        posted_.clear();
    }
    std::atomic<int> checks_{0};
    std::atomic<int> keepAlives_{0};

  private:
    void Record(const PostedMsg& m) {
        std::lock_guard hold(mutex_);
        posted_.push_back(m);
    }
    void Arm(intptr_t& slot, ui::WPARAM id, ui::LPARAM period) {
        if (id == 0 || period <= 0) return;
        Kill(slot);
        ui::SetTimer(m_hWnd, id, static_cast<uint32_t>(period));
        slot = static_cast<intptr_t>(id);
    }
    void Kill(intptr_t& slot) {
        if (slot != -1) ui::KillTimer(m_hWnd, static_cast<ui::UINT_PTR>(slot));
        slot = -1;
    }

    RemoteClientSide& side_;
    intptr_t timerC_ = -1, timerD_ = -1;
    std::mutex mutex_;
    std::vector<PostedMsg> posted_;
};

class WindowPoster : public CoreMainWindow {
  public:
    bool PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        return hwnd_ && ui::PostMessage(hwnd_, msg, wParam, lParam);
    }
    std::atomic<ui::HWND> hwnd_{nullptr};
};

class RemoteClientsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        exeDir_ = folder_.Path();
        tlsstage::AddUser(kLongUser, 15, kSecret);
        tlsstage::AddUser("sdkuser", 7, kSecret);
        tlsstage::AddUser("viewer", 1, kSecret);
        core_ = std::make_unique<CVCoreProc>();
        core_->InitLaneArrays();
        core_->m_bCoreStarted = 1;
        auto side = std::make_unique<RemoteClientSide>(platform::FromUtf8(exeDir_));
        side_ = side.get();
        core_->SetRemoteSide(std::move(side));
        core_->SetMainDlg(&poster_);
    }
    void TearDown() override {
        StopUi();
        dialog_.Stop();
        core_->SetMainDlg(nullptr);
        core_.reset();
    }

    void StartPictureDialog() { dialog_.Start(*side_, false); }

    // The main window on a UI thread of its own; `host` places the control on it.
    void StartUi(std::function<bool(ui::HWND)> host) {
        ASSERT_TRUE(ui_.Start(
            *side_, [this] { return std::make_unique<RemoteMainWindow>(*side_); },
            [this, host](ui::CWnd& window) {
                window_ = static_cast<RemoteMainWindow*>(&window);
                poster_.hwnd_ = window.m_hWnd;
                return host(window.m_hWnd);
            },
            [this](ui::CWnd&) {
                poster_.hwnd_ = nullptr;
                window_ = nullptr;
            }));
    }
    void StopUi() { ui_.Stop(); }
    // Runs fn on the UI thread and waits for it.
    void OnUi(const std::function<void()>& fn) { ui_.Run(fn); }
    std::vector<PostedMsg> PostedOf(uint32_t msg) {
        std::vector<PostedMsg> out;
        for (const PostedMsg& m : window_->Posted())
            if (m.msg == msg) out.push_back(m);
        return out;
    }
    std::wstring LinkFile(const wchar_t* key) {
        return platform::IniReadString(exeDir_ + "LPR/LanekeeperConnectStatus.ini", L"ZNServer", key,
                                       L"<none>");
    }

    tlsstage::ExeFolder folder_;
    std::string exeDir_;
    std::unique_ptr<CVCoreProc> core_;
    RemoteClientSide* side_ = nullptr;
    WindowPoster poster_;
    RemoteMainWindow* window_ = nullptr;
    tlsstage::ControlWindowThread ui_;
    tlsstage::GeneralSvrDialog dialog_;
};

// ---- across processes: the real control over TLS ----

class RemoteLogOnTest : public RemoteClientsFixture {
  protected:
    void SetUp() override {
        RemoteClientsFixture::SetUp();
        control_ = std::make_unique<tlsstage::TlsControl>();
    }
    void TearDown() override {
        RemoteClientsFixture::TearDown();
        control_.reset();
    }
    void StartControl() {
        StartUi([this](ui::HWND hwnd) { return side_->CreateZNServer(hwnd); });
    }

    znclient::Client Connect() { return control_->Connect(); }
    static znwire::Message LogOn(znclient::Client& client, const std::string& user,
                                 const std::string& password, const std::string& role,
                                 const std::string& name = "Gate house") {
        return tlsstage::LogOn(client, user, password, role, "4.1.0.0", name);
    }
    static int Result(const znwire::Message& answer) { return tlsstage::LogOnResult(answer); }
    static std::string Guid(const znwire::Message& answer) {
        const znwire::Field* f = answer.Find("_IPCField_GUID");
        return f ? f->text : std::string();
    }
    // True when the picture service takes the key (it answers with a reply head).
    bool KeyOpensPictures(const std::string& key) {
        const std::string state = platform::RuntimePath(znserver::kServiceStateName);
        const auto port = static_cast<uint16_t>(platform::IniReadInt(state, L"Service127", L"Port", 0));
        platform::UniqueFd fd = platform::TcpConnect("127.0.0.1", port);
        if (!fd) return false;
        std::string request = key;
        request.resize(kClientKeyLength, ' ');
        const int32_t command = kRecogPhotoCommand;
        const double date = 45000.5;
        const uint16_t ms = 0;
        request.append(reinterpret_cast<const char*>(&command), 4);
        request.append(reinterpret_cast<const char*>(&date), 8);
        request.append(reinterpret_cast<const char*>(&ms), 2);
        if (platform::SendAll(fd.Get(), request.data(), request.size()) != platform::IoStatus::Ok)
            return false;
        char head[kPhotoReplyHeadSize];
        return platform::ReceiveExact(fd.Get(), head, sizeof head, 20000) == platform::IoStatus::Ok;
    }

    std::unique_ptr<tlsstage::TlsControl> control_;
};

TEST_F(RemoteLogOnTest, ManagerLogsOnWithKeyLinkAndTimersAndNoSecretIsLogged) {
    platform::IniWriteInt(exeDir_ + "LPR/LPRConfig.ini", L"Debug", L"DebugView", 1);
    platform::IniWriteInt(exeDir_ + "LPR/LPRConfig.ini", L"Debug", L"Log", 1);
    InitLogAndConfig();
    platform::DebugCapture capture;
    StartPictureDialog();
    ASSERT_TRUE(
        platform::testing::WaitUntil([&] { return side_->GeneralSvrProcDlg()->IsRegistered() == 1; }));
    StartControl();
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return !PostedOf(kMsgArmCheckTimer).empty(); }));
    EXPECT_EQ(PostedOf(kMsgArmCheckTimer)[0], (PostedMsg{kMsgArmCheckTimer, 500, 60000}));
    window_->ClearPosted();

    znclient::Client manager = Connect();
    // A 40-byte user name is checked on its first 32 bytes; the peer's name tries to add a line.
    const znwire::Message answer =
        LogOn(manager, kLongUser + "8bytes!!", kSecret, "Manager", "Gate\r\nRemoteAddr=x");
    ASSERT_EQ(Result(answer), kLogOnOk);
    std::vector<std::string> names;
    for (const auto& f : answer.fields) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"_IPCField_GUID", "_IPCField_Result", "_IPCField_Role",
                                               "_IPCField_CoreVersion", "_IPCField_LPRPort", "_IPCField_Type",
                                               "_IPCField_Support"}));
    EXPECT_EQ(answer.Find("_IPCField_Role")->text, "Core");
    EXPECT_EQ(answer.Find("_IPCField_CoreVersion")->text, "0.0.0.0");
    EXPECT_EQ(answer.Find("_IPCField_LPRPort")->intValue, 16);
    EXPECT_EQ(answer.Find("_IPCField_Type")->intValue, 0);
    EXPECT_EQ(answer.Find("_IPCField_Support")->text, "{\"special_day\":8}\n");
    const std::string key = Guid(answer);
    ASSERT_EQ(key.size(), 36u);
    EXPECT_EQ(platform::FromUtf8(key), side_->LastLogOnKey());
    EXPECT_TRUE(KeyOpensPictures(key));
    EXPECT_FALSE(KeyOpensPictures("00000000-0000-4000-8000-000000000000"));

    // The status broadcast of the log-on reaches the manager too.
    znwire::Message status;
    ASSERT_EQ(manager.WaitEvent("IPCEventName_NotificationStatus", status), znclient::Status::Ok);
    EXPECT_EQ(status.Find("_IPCField_LaneCnt_")->intValue, 16);

    // The log-on's last step arms the keep-alive timer.
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return PostedOf(kMsgArmKeepAliveTimer).size() == 1; }));
    EXPECT_EQ(side_->IsLMConnected(), 1);
    EXPECT_EQ(LinkFile(L"RemoteAddr"), L"127.0.0.1");
    EXPECT_NE(LinkFile(L"RemotePort"), L"0");
    EXPECT_EQ(LinkFile(L"RemoteName"), L"Gate  RemoteAddr=x");
    EXPECT_EQ(side_->m_DispatchRemoteLogCtrl.GetLinkVersion().nVersion, 4100);

    const auto auth = PostedOf(kMsgFireLogToClient);
    ASSERT_EQ(auth.size(), 16u);
    for (int lane = 0; lane < 16; ++lane) {
        EXPECT_EQ(auth[lane].wParam, 3u);
        EXPECT_EQ(auth[lane].lParam & 0xFFFF, lane);
    }
    std::vector<uint32_t> timers;
    for (const PostedMsg& m : window_->Posted())
        if (m.msg >= kMsgArmCheckTimer) timers.push_back(m.msg);
    EXPECT_EQ(timers, (std::vector<uint32_t>{kMsgKillCheckTimer, kMsgKillKeepAliveTimer, kMsgArmCheckTimer,
                                             kMsgArmKeepAliveTimer}));
    EXPECT_EQ(PostedOf(kMsgArmCheckTimer)[0], (PostedMsg{kMsgArmCheckTimer, 500, 60000}));
    EXPECT_EQ(PostedOf(kMsgArmKeepAliveTimer)[0], (PostedMsg{kMsgArmKeepAliveTimer, 501, 30000}));

    // A second manager is answered 2 and closed at once.
    znclient::Client second = Connect();
    const znwire::Message refused = LogOn(second, kLongUser, kSecret, "Manager");
    EXPECT_EQ(Result(refused), kLogOnManagerLinked);
    EXPECT_TRUE(Guid(refused).empty());
    EXPECT_TRUE(second.WaitClosed());

    // The manager leaves: unlinked, the link file emptied, its key no longer opens pictures.
    manager.Close();
    ASSERT_TRUE(platform::testing::WaitUntil([&] {
        std::vector<int32_t> ids;
        return side_->m_GeneralZNClientList.GetClientIds(ids) == 0;
    }));
    EXPECT_EQ(side_->IsLMConnected(), 0);
    EXPECT_EQ(LinkFile(L"RemoteAddr"), L"");
    EXPECT_EQ(LinkFile(L"RemotePort"), L"0");
    EXPECT_FALSE(KeyOpensPictures(key));

    for (const std::string& line : capture.Lines()) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    EXPECT_TRUE(capture.Contains("RemoteLogOn"));
    size_t logFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(exeDir_ + "LPR/ErrorLog")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::u16string text(bytes.size() / 2, u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        const std::string utf8 = platform::ToUtf8(platform::FromUtf16(text));
        EXPECT_NE(utf8.find("RemoteLogOn"), std::string::npos);
        EXPECT_EQ(utf8.find(kSecret), std::string::npos);
        EXPECT_EQ(utf8.find(key), std::string::npos);
        ++logFiles;
    }
    EXPECT_EQ(logFiles, 1u);
}

TEST_F(RemoteLogOnTest, RefusedLogOnsGetTheirResultsAndAreClosed) {
    StartPictureDialog();
    ASSERT_TRUE(
        platform::testing::WaitUntil([&] { return side_->GeneralSvrProcDlg()->IsRegistered() == 1; }));
    StartControl();
    struct Case {
        const char* what;
        std::string user, password, role;
        int result;
        bool key;
    } cases[] = {
        {"wrong password", kLongUser, "wrong", "Manager", kLogOnBadUser, false},
        {"unknown user", "nobody", kSecret, "SDK", kLogOnBadUser, false},
        {"group 1", "viewer", kSecret, "SDK", kLogOnNotAllowed, false},
        {"role in lower case", "sdkuser", kSecret, "manager", kLogOnNotAllowed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        znclient::Client client = Connect();
        const znwire::Message answer = LogOn(client, c.user, c.password, c.role);
        EXPECT_EQ(Result(answer), c.result);
        EXPECT_EQ(Guid(answer).size(), c.key ? 36u : 0u);
        EXPECT_TRUE(client.WaitClosed());
        if (c.key) {
            ASSERT_TRUE(platform::testing::WaitUntil([&] { return !KeyOpensPictures(Guid(answer)); }));
        }
    }
    EXPECT_EQ(side_->IsLMConnected(), 0);
    EXPECT_EQ(LinkFile(L"RemoteAddr"), L"");
}

TEST_F(RemoteLogOnTest, WithoutThePictureDialogALogOnIsOnlyAcknowledged) {
    StartControl();
    znclient::Client client = Connect();
    client.SetText("_IPCField_Username", "sdkuser");
    client.SetText("_IPCField_Password", kSecret);
    client.SetText("_IPCField_Role", "SDK");
    client.SetInt("_IPCField_NeedAck", 1);
    ASSERT_EQ(client.Call("_IPCEventName_LOG_ON"), znclient::Status::Ok);
    znwire::Message event;
    ASSERT_EQ(client.NextEvent(event), znclient::Status::Ok);
    EXPECT_EQ(event.name, "_IPCEventName_ACK");
}

// ---- dispatch rules and keep-alive against the in-process control ----

class RemoteDispatchTest : public RemoteClientsFixture {
  protected:
    void SetUp() override {
        RemoteClientsFixture::SetUp();
        fake_ = zncontrol::FakeControl::Create();
        StartPictureDialog();
    }
    void StartFake() {
        StartUi([this](ui::HWND hwnd) { return side_->AttachZNServer(hwnd, fake_.Get()); });
    }
    bool Connect(int client) {
        bool accepted = false;
        OnUi([&] { accepted = fake_->InjectConnection(client); });
        return accepted;
    }
    void Call(int client, const std::string& name, std::vector<znwire::Field> fields = {}) {
        znwire::Message m;
        m.name = name;
        for (auto& f : fields) m.Set(f);
        OnUi([&] { fake_->InjectCall(client, m); });
    }
    // The user check runs off the window's thread: waits until the answer went out and the log-on's
    // work on the window's thread is done.
    void LogOn(int client, const std::string& user, const std::string& role) {
        auto answers = [&] {
            size_t n = 0;
            for (const std::string& name : SentTo(client)) n += name == "_IPCEventName_LOG_ON";
            return n;
        };
        const size_t before = answers();
        Call(client, "_IPCEventName_LOG_ON",
             {znwire::Field::Text("_IPCField_Username", user),
              znwire::Field::Text("_IPCField_Password", kSecret),
              znwire::Field::Text("_IPCField_Role", role)});
        EXPECT_TRUE(platform::testing::WaitUntil([&] { return answers() > before; }));
        OnUi([] {});
    }
    // The events sent to one client (0: broadcasts), by name.
    std::vector<std::string> SentTo(int client) {
        std::vector<std::string> out;
        for (const auto& s : fake_->Sends())
            if (s.client == client) out.push_back(s.message.name);
        return out;
    }
    int LastResult(int client) {
        int result = -1;
        for (const auto& s : fake_->Sends())
            if (s.client == client && s.message.name == "_IPCEventName_LOG_ON")
                result = s.message.Find("_IPCField_Result")->intValue;
        return result;
    }
    bool ClosedByHost(int client) {
        for (int id : fake_->ClosedByHost())
            if (id == client) return true;
        return false;
    }

    platform::com::ComPtr<zncontrol::FakeControl> fake_;
};

TEST_F(RemoteDispatchTest, CallsAreRoutedByKindAndAcknowledgedWhenAsked) {
    StartFake();
    int managerCalls = 0;
    side_->AddDoorwardHandler(L"_IPCEventName_AddPlate", [&](const std::wstring&, int) { ++managerCalls; });
    const auto needAck = znwire::Field::Int("_IPCField_NeedAck", 1);

    ASSERT_TRUE(Connect(1));
    Call(1, "_IPCEventName_AddPlate", {needAck});  // not logged on: dropped
    EXPECT_TRUE(SentTo(1).empty());

    ASSERT_TRUE(Connect(2));
    LogOn(2, "sdkuser", "SDK");
    ASSERT_EQ(LastResult(2), kLogOnOk);
    Call(2, "_IPCEventName_AddPlate", {needAck});
    Call(2, "_IPCEventName_CheckAlive", {needAck});
    EXPECT_EQ(SentTo(2), (std::vector<std::string>{"_IPCEventName_LOG_ON", "_IPCEventName_ACK"}));
    EXPECT_EQ(managerCalls, 0);

    // Manager 3 is dropped by the main window; manager 4 takes the link; 3's calls are ignored.
    ASSERT_TRUE(Connect(3));
    LogOn(3, kLongUser, "Manager");
    ASSERT_EQ(LastResult(3), kLogOnOk);
    OnUi([&] { side_->DisconnectZNClient(); });
    EXPECT_TRUE(ClosedByHost(3));
    ASSERT_TRUE(Connect(4));
    LogOn(4, kLongUser, "Manager");
    ASSERT_EQ(LastResult(4), kLogOnOk);
    const size_t before = SentTo(3).size();
    Call(3, "_IPCEventName_AddPlate", {needAck});
    EXPECT_EQ(SentTo(3).size(), before);
    Call(4, "_IPCEventName_AddPlate", {needAck});
    EXPECT_EQ(managerCalls, 1);
    EXPECT_EQ(SentTo(4).back(), "_IPCEventName_ACK");
    Call(4, "_IPCEventName_ACK");
    EXPECT_EQ(side_->m_LMAckFlag.Get(), 1);

    // While the core does not run nothing is answered, not even an acknowledgement.
    ASSERT_TRUE(Connect(5));
    core_->m_bCoreStarted = 0;
    Call(5, "_IPCEventName_LOG_ON",
         {needAck, znwire::Field::Text("_IPCField_Username", "sdkuser"),
          znwire::Field::Text("_IPCField_Password", kSecret), znwire::Field::Text("_IPCField_Role", "SDK")});
    EXPECT_TRUE(SentTo(5).empty());
    core_->m_bCoreStarted = 1;
    LogOn(5, "sdkuser", "SDK");
    EXPECT_EQ(LastResult(5), kLogOnOk);
}

TEST_F(RemoteDispatchTest, FullRegistryRefusesAndSeventeenthSDKClientIsNotListed) {
    StartFake();
    for (int id = 1; id <= 1024; ++id) ASSERT_TRUE(Connect(id));
    EXPECT_FALSE(Connect(1025));
    tagGeneralZNClientInfo general;
    EXPECT_FALSE(side_->m_GeneralZNClientList.FindClient(1025, general));

    for (int id = 1; id <= 17; ++id) {
        LogOn(id, "sdkuser", "SDK");
        EXPECT_EQ(LastResult(id), kLogOnOk) << id;
    }
    std::vector<int32_t> ids;
    EXPECT_EQ(side_->m_SDKClientList.GetClientIds(ids), 16);
    tagVyrSDK_ClientInfo info;
    EXPECT_FALSE(side_->m_SDKClientList.FindClient(17, info));
    ASSERT_TRUE(side_->m_SDKClientList.FindClient(16, info));
    EXPECT_EQ(info.strRole, L"SDK");
    EXPECT_EQ(info.nRemotePort, 40016);
}

TEST_F(RemoteDispatchTest, NotificationStatusAndRegionsCarryEveryIndex) {
    {
        platform::ScopedLock<platform::CriticalSection> hold(core_->m_LaneNotifyStatus.lock);
        core_->m_LaneNotifyStatus.VideoSrcStatus[3] = 2;
    }
    {
        platform::ScopedLock<platform::CriticalSection> hold(core_->m_csLaneCfg);
        core_->m_PVDRegionKeys = {7, 8, 9};
        core_->m_PVDRegions[7] = {1, 7, L"Entry", 0, -1};
        core_->m_PVDRegions[9] = {2, 9, L"Exit", 1, -1};  // 8 is missing: no gap follows
    }
    // Lane 0's gate module (2) and lane 1's input module (3) are lost; lane 2 has both present.
    tagLaneGateInfo gate;
    gate.EnGate = 1;
    gate.Sel_Output_Module = 2;
    gate.Sel_Output_Pin = 0;
    core_->m_pGateAction->m_GateInfo.SetLaneGateInfo(0, gate);
    gate.Sel_Output_Module = 4;
    core_->m_pGateAction->m_GateInfo.SetLaneGateInfo(2, gate);
    LaneIOMapp2DVRIO inputs;
    inputs.bSet = 1;
    inputs.Module[0] = 3;
    inputs.Pin[0] = 1;
    inputs.Enable[0] = 1;
    core_->m_IORecogCtrlManager.SetLaneInIOMapping(1, inputs);
    inputs.Module[0] = 5;
    core_->m_IORecogCtrlManager.SetLaneInIOMapping(2, inputs);
    platform::SystemTime when{};
    core_->OnDVRIOModuleLostUpdate((1u << 2) | (1u << 3), &when, &when, 1);
    StartFake();
    ASSERT_TRUE(Connect(5));
    OnUi([&] {
        side_->FireNotifyStatusToManager();
        side_->FirePVDInfo(5);
    });
    const auto sends = fake_->Sends();
    ASSERT_EQ(sends.size(), 2u);
    const znwire::Message& status = sends[0].message;
    EXPECT_EQ(status.name, "IPCEventName_NotificationStatus");
    ASSERT_EQ(status.fields.size(), 33u);
    EXPECT_EQ(status.fields[0].name, "_IPCField_LaneCnt_");
    EXPECT_EQ(status.fields[0].intValue, 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(status.fields[1 + 2 * i].name, "_IPCField_ValidSrcVideo" + std::to_string(i));
        EXPECT_EQ(status.fields[2 + 2 * i].name, "_IPCField_ValidLaneIO" + std::to_string(i));
    }
    EXPECT_EQ(status.Find("_IPCField_ValidSrcVideo3")->intValue, 2);
    EXPECT_EQ(status.Find("_IPCField_ValidLaneIO0")->intValue, 2);
    EXPECT_EQ(status.Find("_IPCField_ValidLaneIO1")->intValue, 2);
    EXPECT_EQ(status.Find("_IPCField_ValidLaneIO2")->intValue, 1);
    for (int i = 3; i < 16; ++i)
        EXPECT_EQ(status.Find("_IPCField_ValidLaneIO" + std::to_string(i))->intValue, 1);
    platform::ScopedLock<platform::CriticalSection> hold(core_->m_LaneNotifyStatus.lock);
    EXPECT_EQ(core_->m_LaneNotifyStatus.LaneIOStatus[0], 2);
    EXPECT_EQ(core_->m_LaneNotifyStatus.LaneIOStatus[2], 1);
    const znwire::Message& regions = sends[1].message;
    EXPECT_EQ(sends[1].client, 5);
    EXPECT_EQ(regions.Find("_IPCField_RegionCount")->intValue, 2);
    EXPECT_EQ(regions.Find("_IPCField_RegionID1")->intValue, 9);
    EXPECT_EQ(regions.Find("_IPCField_RegionName1")->text, "Exit");
    EXPECT_EQ(regions.Find("_IPCField_PVDCamID2"), nullptr);
}

class RemoteKeepAliveTest : public RemoteDispatchTest {
  protected:
    // A refused client is closed by a work item after a pause on this clock: whatever the test left
    // undone (it may have ended at a failed check), those pauses run out and their items end before the
    // side and the clock go, so a failing test ends instead of waiting on a clock nobody moves.
    void TearDown() override {
        EXPECT_TRUE(platform::testing::WaitUntil([&] {
            clock_.Advance(100);
            return platform::RunningWorkItems() == 0;
        }));
        RemoteDispatchTest::TearDown();
    }
    platform::FakeClock clock_;
    platform::ScopedClock scoped_{clock_};
};

TEST_F(RemoteKeepAliveTest, SilentClientsAreClosedAtTheFirstCheckAfterThirtySeconds) {
    StartFake();
    // The check timer runs from the registration on: a connection that never logs on goes at the
    // first check, although nobody has logged on yet.
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return PostedOf(kMsgArmCheckTimer).size() == 1; }));
    ASSERT_TRUE(Connect(1));
    clock_.Advance(60000);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return window_->checks_ == 1; }));
    EXPECT_TRUE(ClosedByHost(1));

    ASSERT_TRUE(Connect(2));
    ASSERT_TRUE(Connect(3));
    LogOn(2, kLongUser, "Manager");
    LogOn(3, "sdkuser", "SDK");
    ASSERT_EQ(LastResult(2), kLogOnOk);
    ASSERT_EQ(LastResult(3), kLogOnOk);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return PostedOf(kMsgArmKeepAliveTimer).size() == 2; }));
    OnUi([] {});  // the timer messages are handled

    // 30 s: the keep-alive goes out; the manager answers it, the SDK client does not.
    clock_.Advance(30000);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return window_->keepAlives_ == 1; }));
    EXPECT_EQ(SentTo(0).back(), "_IPCEventName_CheckAlive");
    Call(2, "_IPCEventName_CheckAlive");
    // 60 s: the check closes the silent SDK client and keeps the manager.
    clock_.Advance(30000);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return window_->checks_ == 2; }));
    EXPECT_TRUE(ClosedByHost(3));
    EXPECT_FALSE(ClosedByHost(2));
    EXPECT_EQ(side_->IsLMConnected(), 1);
    tagVyrSDK_ClientInfo info;
    EXPECT_FALSE(side_->m_SDKClientList.FindClient(3, info));
    Call(2, "_IPCEventName_CheckAlive");
    EXPECT_NE(LinkFile(L"RemoteAddr"), L"");

    // The manager falls silent: the next check, 60 s after its last message, closes and unlinks it.
    clock_.Advance(30000);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return window_->keepAlives_ == 3; }));
    EXPECT_FALSE(ClosedByHost(2));
    clock_.Advance(30000);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return window_->checks_ == 3; }));
    EXPECT_TRUE(ClosedByHost(2));
    EXPECT_EQ(side_->IsLMConnected(), 0);
    EXPECT_EQ(LinkFile(L"RemoteAddr"), L"");
    EXPECT_EQ(LinkFile(L"RemotePort"), L"0");
}

TEST_F(RemoteKeepAliveTest, ClientsAnsweringEveryKeepAliveSurviveChecksThatRunLate) {
    StartFake();
    ASSERT_TRUE(Connect(2));
    ASSERT_TRUE(Connect(3));
    LogOn(2, kLongUser, "Manager");
    LogOn(3, "sdkuser", "SDK");
    ASSERT_EQ(LastResult(3), kLogOnOk);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return PostedOf(kMsgArmKeepAliveTimer).size() == 2; }));
    OnUi([] {});  // the timer messages are handled

    // Each keep-alive is answered at once, and each check runs 5 ms late: the answer to the keep-alive
    // before it is then just over 30 s old, and a keep-alive of the same moment is not answered yet.
    int keepAlives = 0, checks = 0;
    auto answer = [&] {
        Call(2, "_IPCEventName_CheckAlive");
        Call(3, "_IPCEventName_CheckAlive");
    };
    for (int minute = 0; minute < 5; ++minute) {
        clock_.Advance(30000);
        ASSERT_TRUE(platform::testing::WaitUntil([&] { return window_->keepAlives_ == keepAlives + 1; }));
        ++keepAlives;
        answer();
        clock_.Advance(30005);
        ASSERT_TRUE(platform::testing::WaitUntil(
            [&] { return window_->keepAlives_ == keepAlives + 1 && window_->checks_ == checks + 1; }));
        ++keepAlives;
        ++checks;
        answer();
    }
    EXPECT_FALSE(ClosedByHost(2));
    EXPECT_FALSE(ClosedByHost(3));
    EXPECT_EQ(side_->IsLMConnected(), 1);
}

TEST_F(RemoteKeepAliveTest, ALogOnWaitingInLineIsNotClosedAsIdle) {
    StartFake();
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return PostedOf(kMsgArmCheckTimer).size() == 1; }));
    // Five wrong passwords from the address, then the manager's right one: the first four are checked
    // at once, the fifth waits for the back-off the fourth earned, and the manager's for the one after
    // the fifth, so it is still in line when the check runs 60 s on.
    auto logOn = [&](int client, const char* password) {
        Call(client, "_IPCEventName_LOG_ON",
             {znwire::Field::Text("_IPCField_Username", client == 20 ? kLongUser : "sdkuser"),
              znwire::Field::Text("_IPCField_Password", password),
              znwire::Field::Text("_IPCField_Role", client == 20 ? "Manager" : "SDK")});
    };
    for (int client = 1; client <= 5; ++client) {
        ASSERT_TRUE(Connect(client));
        logOn(client, "wrong");
    }
    ASSERT_TRUE(Connect(20));
    logOn(20, kSecret);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return LastResult(4) == kLogOnBadUser; }));
    clock_.Advance(60000);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return window_->checks_ == 1; }));
    OnUi([] {});
    ASSERT_FALSE(ClosedByHost(20));
    // Its turn comes after the fifth's check: it is answered and linked.
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return LastResult(5) == kLogOnBadUser; }));
    clock_.Advance(5000);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return LastResult(20) != -1; }));
    EXPECT_EQ(LastResult(20), kLogOnOk);
    EXPECT_FALSE(ClosedByHost(20));
    OnUi([] {});
    EXPECT_EQ(side_->IsLMConnected(), 1);
    clock_.Advance(100);  // the refused clients' closes
}

}  // namespace
}  // namespace lanekeeper::remote
