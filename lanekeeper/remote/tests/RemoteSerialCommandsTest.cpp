// The manager's answers that go back into the core: gate-open answers to a pending request and the
// serial lines of records that the serial export left to the manager, written to a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "lanekeeper/core/MainWindow.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/export/CIExp232Action.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/remote/tests/RemoteCoreStage.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/ui/window.h"
#include "suite/ZnServer/zn_fake_control.h"

namespace lanekeeper::remote {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
using znwire::Field;

constexpr int kLinkedManager = 3;
// Tests that need a working port give this one a pseudo-terminal; the next number, 7, gets none,
// so opening it fails.
constexpr int kSerialPort = 6;

// Keeps the wParam and lParam of action notices in order of arrival and drops other messages,
// returning true for both so that a sender sees success.
class SerialPostWindow : public CoreMainWindow {
  public:
    bool PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        if (msg == kMsgActionNotify) notices_.push_back({wParam, lParam});
        return true;
    }
    std::vector<std::pair<uintptr_t, intptr_t>> notices_;
};

// Each test sends a message as the linked manager through the fake control and then looks for its
// effect in the core: in the pending request, on the pseudo-terminal or among the notices in
// window_.
class RemoteSerialCommandsTest : public FakeControlCoreTest {
  protected:
    void SetUp() override {
        MakeCore("serialcmd", false);
        core_->SetMainDlg(&window_);
        // The host window has to exist before the side is attached, because its handle is passed
        // along, and the manager can link only once the side is attached.
        ASSERT_TRUE(host_.CreateEx(ui::WindowKind::Frame, L"serialcmd", 0, {}, nullptr, 0));
        ASSERT_TRUE(side_->AttachZNServer(host_.m_hWnd, fake_.Get()));
        ASSERT_TRUE(Link(kLinkedManager, kZnClientManager));
    }
    // Undoes SetUp backwards: the side lets go while its host window still exists, and the core
    // forgets window_ before it is dropped. The link and descriptors go last, after the core that
    // used the port; an empty link_ or -1 means that no pseudo-terminal was made.
    void TearDown() override {
        side_->DestoryZNServer();
        host_.DestroyWindow();
        core_->SetMainDlg(nullptr);
        DropCore();
        if (!link_.empty()) fs::remove(link_);
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }

    void Call(const std::string& name, std::vector<Field> fields) {
        znwire::Message m;
        m.name = "_IPCEventName_" + name;
        for (auto& f : fields) m.Set(f);
        fake_->InjectCall(kLinkedManager, m);
    }
    static double Ole(const platform::SystemTime& t) {
        double d = 0;
        platform::SystemTimeToOleDate(t, d);
        return d;
    }

    // The core's serial action, on port `port`; with `pty` the port is a pseudo-terminal.
    void UseSerialAction(int port, bool pty) {
        const fs::path ini = exeDir_ + "LPR/Lanekeeper.ini";
        // Both settings must be in the file before LoadAll232SettingFromFile reads it below.
        platform::IniWriteString(ini, L"ExportRS232_Item", L"EnExportRS232", L"1");
        platform::IniWriteString(ini, L"ExportRS232_Item", L"CP_COMPort", std::to_wstring(port).c_str());
        if (pty) {
            // The action opens the slave end through the COM link and the test reads the master
            // end. The fixture keeps slave_ open as well, since on Linux reading a master fails
            // once its last slave is closed.
            ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
            fs::create_directories(fs::path(platform::RuntimeRoot()) / "serial");
            link_ = fs::path(platform::RuntimeRoot()) / "serial" / ("COM" + std::to_string(port));
            fs::remove(link_);
            fs::create_symlink(ttyname(slave_), link_);
        }
        auto action = std::make_unique<CIExp232Action>();
        action->LoadAll232SettingFromFile();
        action->SetCallback(&ActionNotifyCallback);
        core_->m_pExp232Action = std::move(action);
    }
    // Bytes from the pseudo-terminal up to a NUL byte, or what came before a quiet second.
    std::string ReadLine(int timeoutMs) {
        std::string out;
        for (;;) {
            char c;
            // Reading one byte at a time leaves whatever follows the NUL for the next call. The
            // master is non-blocking, so an empty port falls through to the poll.
            if (read(master_, &c, 1) == 1) {
                if (c == '\0') return out;
                out.push_back(c);
                continue;
            }
            pollfd p{master_, POLLIN, 0};
            // The wait starts anew after each byte, so timeoutMs limits the silence and not the
            // whole read.
            if (poll(&p, 1, timeoutMs) <= 0) return out;
        }
    }
    // The third number of each time is the day of the week, so these are 5 March 2024 at 07:08:09
    // UTC and 15:08:09 local. The 1500 milliseconds are out of range on purpose.
    std::vector<Field> RecordFields(int msgId) {
        return {Field::Int("_IPCField_MsgID", msgId),
                Field::Text("_IPCField_PlateNo_Recognition", "ABC123"),
                Field::Text("_IPCField_PlateNo_Register", "ABC123"),
                Field::Int("_IPCField_LaneID", 0),
                Field::Date("_IPCField_UTCTime", Ole({2024, 3, 2, 5, 7, 8, 9, 0})),
                Field::Date("_IPCField_LocalTime", Ole({2024, 3, 2, 5, 15, 8, 9, 0})),
                Field::Int("_IPCField_MilliSec", 1500),
                Field::Text("_IPCField_UserName", "Alice Gate")};
    }

    SerialPostWindow window_;
    ui::CWnd host_;
    fs::path link_;
    int master_ = -1, slave_ = -1;
};

TEST_F(RemoteSerialCommandsTest, GateAnswerTakesTimesOnlyFromVersionFiveOn) {
    struct Case {
        const wchar_t* version;
        uint16_t expectedYear;
        uint16_t expectedMs;
    };
    const platform::SystemTime given{2024, 5, 5, 3, 1, 7, 8, 0};
    for (const Case& c : {Case{L"4.9.9.9", 2021, 45}, Case{L"5.0.0.0", 2024, 999}}) {
        SCOPED_TRACE(platform::ToUtf8(c.version));
        side_->m_DispatchRemoteLogCtrl.SetLinkVersion(c.version);
        Recognition_Log log;
        log.LaneID = 0;
        log.MessageID = 21;
        SetRecordText(log.RecogPlateID, L"ABC123");
        log.RecogEventUTCTime = {2021, 1, 5, 1, 1, 1, 1, 45};
        log.RecogEventLocalTime = log.RecogEventUTCTime;
        ASSERT_TRUE(core_->m_ParkingLogCtrl.SendRequestToDoorward(log, nullptr, &window_));
        // Right after sending, the counter is the number of this request; the answer has to name
        // it, together with lane 0, to reach the pending record.
        const int serial = core_->m_ParkingLogCtrl.GetRequestCounter();
        ASSERT_EQ(core_->m_ParkingLogCtrl.FindLog(0, serial, log), 1);
        Call("Response_RequestOpenGate",
             {Field::Int("_IPCField_LaneID", 0), Field::Int("_IPCField_LogID", serial),
              Field::Int("_IPCField_MsgID", 1), Field::Int("_IPCField_OpenGate", 1),
              Field::Date("_IPCField_UTCTime", Ole(given)), Field::Date("_IPCField_LocalTime", Ole(given)),
              Field::Int("_IPCField_MilliSec", 1500)});
        ParkingLog item;
        ASSERT_TRUE(core_->m_ParkingLogCtrl.ProcPendingRequests(item));
        EXPECT_EQ(item.nOpenGate, 1);
        EXPECT_EQ(item.pLog->RecogEventUTCTime.wYear, c.expectedYear);
        EXPECT_EQ(item.pLog->RecogEventUTCTime.wMilliseconds, c.expectedMs);
    }
}

TEST_F(RemoteSerialCommandsTest, RecordLineReachesThePortWithTheUserName) {
    UseSerialAction(kSerialPort, true);
    Call("ExportRS232", RecordFields(60));  // a kind that is not exported: no line, no report
    EXPECT_EQ(ReadLine(200), "");
    Call("ExportRS232", RecordFields(1));
    const std::string line = ReadLine(10000);
    EXPECT_NE(line.find("Alice Gate"), std::string::npos) << line;
    // The UTC time as digits, 2024 03 05 07 08 09, followed by the milliseconds, cut from 1500 to
    // 999.
    EXPECT_NE(line.find("20240305070809999"), std::string::npos) << line;
    EXPECT_TRUE(window_.notices_.empty());
}

TEST_F(RemoteSerialCommandsTest, PortThatCannotOpenIsReported) {
    UseSerialAction(kSerialPort + 1, false);
    Call("ExportRS232", RecordFields(1));
    ASSERT_EQ(window_.notices_.size(), 1u);
    // The notice carries 3 as its wParam and the port that failed, 6 + 1 = 7, as its lParam.
    EXPECT_EQ(window_.notices_[0], (std::pair<uintptr_t, intptr_t>{3, kSerialPort + 1}));
}

}  // namespace
}  // namespace lanekeeper::remote
