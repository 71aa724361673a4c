// The remote configuration and control commands, driven through the in-process control stand-in: a
// linked manager (or an SDK client) calls a command with its fields, and the test reads what the
// owners stored and saved, and what the core posted to its main window.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "lanekeeper/core/MainWindow.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/core/tests/support/FakeReadmill.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/remote/RemoteCoreCommands.h"
#include "lanekeeper/remote/tests/RemoteCoreStage.h"
#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/ui/window.h"
#include "suite/ZnServer/zn_fake_control.h"

namespace lanekeeper::remote {
namespace {

namespace ui = platform::ui;
using znwire::Field;

// Both clients are linked in SetUp. Call speaks as the manager unless told otherwise, so a test of
// the SDK's rights has to pass kSdkClient itself.
constexpr int kManagerClient = 7;
constexpr int kSdkClient = 8;

// Compares by value, so a test can check a message and both its parameters in one EXPECT_EQ.
struct CmdPost {
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
    bool operator==(const CmdPost&) const = default;
};

// Records what the core posts and handles none of it. A test that needs the follow-up work has to
// call the core's handler itself, as the plate count test does with OnRegPlateCnt.
class CmdMainWindow : public CoreMainWindow {
  public:
    bool PostMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard hold(mutex_);
        posts_.push_back({msg, wParam, lParam});
        return true;
    }
    // Returns a copy made under the lock, in order of arrival, so back() is the latest post and
    // the result stays valid while further posts come in.
    std::vector<CmdPost> Of(uint32_t msg) {
        std::lock_guard hold(mutex_);
        std::vector<CmdPost> out;
        for (const CmdPost& p : posts_)
            if (p.msg == msg) out.push_back(p);
        return out;
    }

  private:
    // Taken for both the append and the scan of posts_, so a post from another thread cannot
    // disturb a test that is reading.
    std::mutex mutex_;
    std::vector<CmdPost> posts_;
};

// Fixture that puts a core with a recording main window behind the fake control and links one
// manager and one SDK client. Tests send commands with Call, then check the core's tables directly
// and the saved file through CoreIni.
class RemoteCommandsTest : public FakeControlCoreTest {
  protected:
    void SetUp() override {
        MakeCore("commands", true);
        core_->SetMainDlg(&window_);
        ASSERT_NE(host_.CreateEx(ui::WindowKind::Frame, L"commands", 0, {}, nullptr, 0), false);
        ASSERT_TRUE(side_->AttachZNServer(host_.m_hWnd, fake_.Get()));
        ASSERT_TRUE(Link(kManagerClient, kZnClientManager));
        ASSERT_TRUE(Link(kSdkClient, kZnClientSDK));
        LinkAs(L"4.1.0.0");
    }
    // Undoes SetUp while everything it refers to still exists: the server goes before its host
    // window, and the core lets go of window_ before it is dropped. window_ belongs to this
    // derived class, so it is destroyed before the members of the base fixture.
    void TearDown() override {
        side_->DestoryZNServer();
        host_.DestroyWindow();
        core_->SetMainDlg(nullptr);
        DropCore();
    }

    // Sets the version that version-dependent commands see. It holds for each later Call until
    // changed, whichever client makes it.
    void LinkAs(const wchar_t* version) { side_->m_DispatchRemoteLogCtrl.SetLinkVersion(version); }
    // Builds the message a client would send and injects it under that client's number. The event
    // prefix is added here, so tests pass the bare command name. The tests read results straight
    // after Call, so they count on the command being finished when it returns.
    void Call(const std::string& name, std::vector<Field> fields, int client = kManagerClient) {
        znwire::Message m;
        m.name = "_IPCEventName_" + name;
        for (auto& f : fields) m.Set(f);
        fake_->InjectCall(client, m);
    }
    std::wstring CoreIni(const std::wstring& section, const std::wstring& key) {
        return platform::IniReadString(platform::ToUtf8(core_->m_strCoreIniPath), section, key, L"<none>");
    }
    // Names of the messages sent to exactly this client number, in sending order. Sends addressed
    // to client 0 are not included for the manager or the SDK client.
    std::vector<std::string> SentTo(int client) {
        std::vector<std::string> out;
        for (const auto& s : fake_->Sends())
            if (s.client == client) out.push_back(s.message.name);
        return out;
    }

    CmdMainWindow window_;
    ui::CWnd host_;
};

// ---- lanes ----

TEST_F(RemoteCommandsTest, CameraRowsTakeIdsFromOneAndRegionsOnlyFromNewerManagers) {
    struct Case {
        int recogCam;
        int expected;
    };
    // Camera IDs arrive counted from 0 and are stored counted from 1: 0 becomes 1 and 4 becomes 5.
    // The value -1 stays -1 and is not shifted to 0.
    for (const Case& c : {Case{0, 1}, Case{-1, -1}, Case{4, 5}}) {
        Call("CoreCfg_LaneCameraInfo",
             {Field::Int("_IPCField_LaneID", 2), Field::Int("_IPCField_RecogCamID", c.recogCam)});
        tagLaneMapp2CamInfo row;
        core_->m_LaneCamInfoAccess.GetRow(2, row);
        EXPECT_EQ(row.RecogCamArray[0], c.expected) << c.recogCam;
        EXPECT_EQ(CoreIni(L"LocalLaneSrcInfo_2", L"RecogCam"), std::to_wstring(c.expected));
    }

    // The count must stay the third field, since six[2] is replaced further down. The first camera
    // and its region use field names without a number; the other five carry the suffixes 1 to 5.
    std::vector<Field> six = {Field::Int("_IPCField_LaneID", 3), Field::Int("_IPCField_RecogCamID", 0),
                              Field::Int("_IPCField_RecogCamCnt", 6)};
    for (int i = 1; i < 6; ++i) {
        // Camera i is sent as 10 + i and therefore stored as 11 + i: camera 1 goes out as 11 and
        // is expected as 12.
        six.push_back(Field::Int("_IPCField_RecogCamID" + std::to_string(i), 10 + i));
        six.push_back(
            Field::Text("_IPCField_RecognitionRegion" + std::to_string(i), "r" + std::to_string(i)));
    }
    // The line break would start a new key in the ini file. Carriage return and line feed each
    // become a space, which is why the expected text has two spaces before "Injected".
    six.push_back(Field::Text("_IPCField_RecognitionRegion", "zero\r\nInjected=1"));
    LinkAs(L"4.0.9.9");
    Call("CoreCfg_LaneCameraInfo", six);
    tagLaneMapp2CamInfo row;
    core_->m_LaneCamInfoAccess.GetRow(3, row);
    EXPECT_EQ(row.RecogCamArray[1], 12);
    EXPECT_EQ(row.RecogCamArray[2], 13);
    EXPECT_EQ(row.RecogCamArray[3], 14);
    EXPECT_EQ(CoreIni(L"Recog_Flow_Param_OfLane_3", L"Recog_Region"), L"zero  Injected=1");
    EXPECT_EQ(CoreIni(L"Recog_Flow_Param_OfLane_3", L"Recog_Region_1"), L"<none>");
    LinkAs(L"4.1.0.0");
    Call("CoreCfg_LaneCameraInfo", six);
    EXPECT_EQ(CoreIni(L"Recog_Flow_Param_OfLane_3", L"Recog_Region_1"), L"r1");
    EXPECT_EQ(CoreIni(L"Recog_Flow_Param_OfLane_3", L"Recog_Region_3"), L"r3");
    // Regions 1 to 5 are saved, those of cameras that read no plates included.
    EXPECT_EQ(CoreIni(L"Recog_Flow_Param_OfLane_3", L"Recog_Region_4"), L"r4");
    EXPECT_EQ(CoreIni(L"Recog_Flow_Param_OfLane_3", L"Recog_Region_5"), L"r5");
    // A count of cameras far beyond a lane's names no further camera and is answered at once.
    six[2] = Field::Int("_IPCField_RecogCamCnt", INT32_MAX);
    Call("CoreCfg_LaneCameraInfo", six);
    core_->m_LaneCamInfoAccess.GetRow(3, row);
    EXPECT_EQ(row.RecogCamArray[3], 14);
    // The oversized count does not keep the sensitivity from being saved. This command adds no
    // timer request: the six counted below are three from the single-camera cases, two from the
    // six-camera calls and one from the call with the huge count.
    Call("CoreCfg_RecogFlowParameter",
         {Field::Int("_IPCField_LaneID", 3), Field::Int("_IPCField_MotionSensitivity", 4),
          Field::Int("_IPCField_RecogCamCnt", INT32_MAX)});
    EXPECT_EQ(CoreIni(L"Recog_Flow_Param_OfLane_3", L"Motion_Sensitivity"), L"4");
    // Every camera command asks for the deferred update of the camera rows.
    EXPECT_EQ(window_.Of(kMsgArmDialogTimer).size(), 6u);
    EXPECT_EQ(window_.Of(kMsgArmDialogTimer).back(),
              (CmdPost{kMsgArmDialogTimer, kCamCfgUpdateTimerEntry, kCamCfgUpdateDelayMs}));
}

TEST_F(RemoteCommandsTest, InputOutputAndMotionSettingsFollowTheirRules) {
    struct DelayCase {
        int sent, stored;
    };
    // Delays up to and including 60000 ms are kept. A value outside the range is stored as 0 and
    // not clamped to the nearest limit, so 60001 does not become 60000.
    for (const DelayCase& c : {DelayCase{60000, 60000}, DelayCase{60001, 0}, DelayCase{-1, 0}}) {
        // The count of 2 covers inputs 0 and 1, so the fields of input 2 must be ignored although
        // they hold usable numbers. Input 1 has a pin, but its module 0xFFFF means none is
        // assigned, so it ends up disabled.
        Call("CoreCfg_LaneInputInfo",
             {Field::Int("_IPCField_LaneID", 1), Field::Int("_IPCField_InputPinCnt", 2),
              Field::Int("_IPCField_Input0_ModID", 1), Field::Int("_IPCField_Input0_PinID", 3),
              Field::Int("_IPCField_Input1_ModID", 0xFFFF), Field::Int("_IPCField_Input1_PinID", 2),
              Field::Int("_IPCField_Input2_ModID", 4), Field::Int("_IPCField_Input2_PinID", 4),
              Field::Int("_IPCField_RepeatRecogTimeOut", 3),
              Field::Int("_IPCField_DelayTriggerRecog", c.sent)});
        EXPECT_EQ(CoreIni(L"Lane_1_InputIO_TriggerInfo", L"DelayTriggerRecog_ms"), std::to_wstring(c.stored));
    }
    // The timeout is sent in seconds and saved in milliseconds: 3 becomes 3000. With this timeout,
    // repeated recognition is saved as enabled.
    EXPECT_EQ(CoreIni(L"Lane_1_InputIO_TriggerInfo", L"TimeOut_ms"), L"3000");
    EXPECT_EQ(CoreIni(L"Lane_1_InputIO_TriggerInfo", L"EnableRepeatRecog"), L"1");
    EXPECT_EQ(CoreIni(L"Lane_1_InputIO_Info", L"LocalPin_0_IsEnable"), L"1");
    EXPECT_EQ(CoreIni(L"Lane_1_InputIO_Info", L"LocalPin_1_IsEnable"), L"0");
    EXPECT_EQ(CoreIni(L"Lane_1_InputIO_Info", L"LocalPin_2_IsEnable"), L"0");
    // 65535 is 0xFFFF, the mark for an unassigned pin. It is written for input 2, left out by the
    // count, and for input 3, which was never sent.
    EXPECT_EQ(CoreIni(L"Lane_1_InputIO_Info", L"LocalPin_2_Mapping_DVRModule_"), L"65535");
    EXPECT_EQ(CoreIni(L"Lane_1_InputIO_Info", L"LocalPin_3_Mapping_DVRPin_"), L"65535");
    // One post for each of the three passes of the loop, the ones with a rejected delay included.
    EXPECT_EQ(window_.Of(kMsgIOModuleLostUpdate).size(), 3u);

    // A count of one output is not enough to enable the gate: module 0xFFFF leaves EnGate at 0.
    // The trigger text is stored unchanged even so.
    Call("CoreCfg_LaneOutputInfo",
         {Field::Int("_IPCField_LaneID", 4), Field::Int("_IPCField_OutputPinCnt", 1),
          Field::Int("_IPCField_Output0_ModID", 0xFFFF), Field::Int("_IPCField_Output0_PinID", 1),
          Field::Text("_IPCField_MsgTrigger", R"({"1001":{"module":1,"output":2}})")});
    tagLaneGateInfo gate;
    ASSERT_EQ(core_->m_pGateAction->m_GateInfo.GetLaneGateInfo(4, gate), 1);
    EXPECT_EQ(gate.EnGate, 0);
    EXPECT_EQ(gate.Msg_Trigger, R"({"1001":{"module":1,"output":2}})");
    EXPECT_EQ(CoreIni(L"GateMapping_OfLane_4", L"EnGate"), L"0");
    // A trigger text nested deeper than any message is kept and saved, but is no trigger.
    const std::string nested = R"({"msg_triggers":)" + std::string(2000, '[') + std::string(2000, ']') + "}";
    Call("CoreCfg_LaneOutputInfo",
         {Field::Int("_IPCField_LaneID", 4), Field::Text("_IPCField_MsgTrigger", nested)});
    ASSERT_EQ(core_->m_pGateAction->m_GateInfo.GetLaneGateInfo(4, gate), 1);
    EXPECT_EQ(gate.Msg_Trigger, nested);
    EXPECT_EQ(CoreIni(L"GateMapping_OfLane_4", L"Msg_Trigger"), platform::FromUtf8(nested));
    // Both start at 0, so the -1 checked below must have been written by the lookup and is its
    // answer for a message without a trigger.
    int module = 0, output = 0;
    core_->m_pGateAction->m_GateInfo.GetLaneMsgTriggerOutput(4, 1001, module, output);
    EXPECT_EQ(module, -1);

    const std::vector<Field> motion = {
        Field::Int("_IPCField_LaneID", 5), Field::Int("_IPCField_MotionSensitivity", 7),
        Field::Int("_IPCField_Motion_ModID", 2), Field::Int("_IPCField_Motion_PinID", 3)};
    LinkAs(L"4.3.0.0");
    Call("CoreCfg_RecogFlowParameter", motion);
    EXPECT_EQ(CoreIni(L"Recog_Flow_Param_OfLane_5", L"Motion_Detection_Module"), L"-1");
    EXPECT_EQ(CoreIni(L"Recog_Flow_Param_OfLane_5", L"Motion_Detection_Pin"), L"-1");
    LinkAs(L"4.4.0.0");
    Call("CoreCfg_RecogFlowParameter", motion);
    EXPECT_EQ(CoreIni(L"Recog_Flow_Param_OfLane_5", L"Motion_Detection_Module"), L"2");
    EXPECT_EQ(CoreIni(L"Recog_Flow_Param_OfLane_5", L"Motion_Sensitivity"), L"7");
}

TEST_F(RemoteCommandsTest, BasicInfoEngineTextAndLanesOutsideTheTables) {
    // A direction of 2 is saved as 0, while the enable flag from the same command is kept. One
    // unusable field does not discard the rest.
    Call("CoreCfg_LaneBasicInfo", {Field::Int("_IPCField_LaneID", 0), Field::Int("_IPCField_EnableLane", 1),
                                   Field::Int("_IPCField_Direction", 2)});
    EXPECT_EQ(CoreIni(L"LocalLaneBasicWorkInfo_0", L"LaneDirection"), L"0");
    EXPECT_EQ(CoreIni(L"LocalLaneBasicWorkInfo_0", L"EnLane"), L"1");

    // Lane -1 selects the setting shared by all lanes, kept in a section of its own. The line feed
    // becomes a space so that the value stays on one line of the ini file.
    Call("CoreCfg_EngineParameter",
         {Field::Text("_IPCField_EngineParameter", "a=1\nb=2"), Field::Int("_IPCField_LaneID", -1)});
    EXPECT_EQ(CoreIni(L"GlobalEngineSetting", L"EngineParam"), L"a=1 b=2");
    EXPECT_EQ(window_.Of(kMsgArmDialogTimer).size(), 1u);
    // An empty text writes nothing: the key of lane 2 stays absent instead of being saved empty.
    Call("CoreCfg_EngineParameter",
         {Field::Text("_IPCField_EngineParameter", ""), Field::Int("_IPCField_LaneID", 2)});
    EXPECT_EQ(CoreIni(L"LaneEngineSetting_2", L"EngineParam"), L"<none>");

    const std::filesystem::path ini = platform::ToUtf8(core_->m_strCoreIniPath);
    // A missing file counts as size 0, so the comparison also works if nothing has been saved
    // before.
    const auto sizeBefore = std::filesystem::exists(ini) ? std::filesystem::file_size(ini) : 0;
    // Lane numbers run from 0 to 15. The values are one below the range, the first above it and
    // one far above. An unchanged file size shows that none of the four commands added a section
    // for such a lane.
    for (int lane : {-1, 16, 1000}) {
        Call("CoreCfg_LaneBasicInfo",
             {Field::Int("_IPCField_LaneID", lane), Field::Int("_IPCField_EnableLane", 1)});
        Call("CoreCfg_LaneOverviewInfo", {Field::Int("_IPCField_LaneID", lane)});
        Call("CoreCfg_Lane_ModCardInfo",
             {Field::Int("_IPCField_LaneID", lane), Field::Int("_IPCField_ModID", 1)});
        Call("CoreCfg_LaneOutputInfo", {Field::Int("_IPCField_LaneID", lane)});
    }
    EXPECT_EQ(std::filesystem::exists(ini) ? std::filesystem::file_size(ini) : 0, sizeBefore);
}

// ---- schedules ----

TEST_F(RemoteCommandsTest, FullTablesKeepFixedZonesAndAWrongLengthLeavesOneTrace) {
    // Each zone takes 72 hex digits, and every digit here is 5, giving bytes of 0x55. The first
    // zone is then sent as all ones and the last as all zeros, the opposite of their fixed
    // contents, so a store that accepted them would fail the checks.
    std::wstring table(kAllTimeZonesTextLength, L'5');
    table.replace(0, 72, 72, L'f');
    table.replace(table.size() - 72, 72, 72, L'0');
    Call("CoreCfg_TimeZone", {Field::Text("_IPCField_TimeZoneValue", platform::ToUtf8(table))});
    CScheduleInfoAccess& store = core_->m_ScheduleInfoAccess;
    for (size_t b = 0; b < kTimeZoneBytes; ++b) {
        EXPECT_EQ(store.m_TimeZoneTable[0][b], 0);
        EXPECT_EQ(store.m_TimeZoneTable[255][b], 0xFF);
        EXPECT_EQ(store.m_TimeZoneTable[7][b], 0x55);
    }
    const std::string trace = exeDir_ + "LPR/Event/UpdateAllTimeZoneErr.ini";
    // One digit short of a full table. The whole text is refused, so zone 7 keeps 0x55 and does
    // not become 0x11.
    Call("CoreCfg_TimeZone",
         {Field::Text("_IPCField_TimeZoneValue", std::string(kAllTimeZonesTextLength - 1, '1'))});
    EXPECT_EQ(store.m_TimeZoneTable[7][0], 0x55);
    const std::vector<std::wstring> keys = platform::IniKeyNames(trace, L"Update All TimeZone");
    ASSERT_EQ(keys.size(), 1u);
    // The key name carries the time of writing, so only its start and its length are compared.
    // rfind with position 0 matches at the very beginning or not at all.
    EXPECT_EQ(keys[0].rfind(L"Timezone ", 0), 0u);
    EXPECT_EQ(keys[0].size(), std::wstring(L"Timezone 2024/03/05 07:08:09").size());
    // The next full-table command starts by deleting the trace.
    Call("CoreCfg_TimeZone", {Field::Text("_IPCField_TimeZoneValue", platform::ToUtf8(table))});
    EXPECT_FALSE(std::filesystem::exists(trace));

    // Schedules 0 and 255 are fixed like the zones: both are sent as 0x33 but stay 0 and 0xFF,
    // while schedule 9 takes the sent value.
    std::wstring schedules(kAllTimeSchedulesTextLength, L'3');
    Call("CoreCfg_TimeSchedule", {Field::Text("_IPCField_ScheduleValue", platform::ToUtf8(schedules))});
    EXPECT_EQ(store.m_TimeScheduleTable[0][15], 0);
    EXPECT_EQ(store.m_TimeScheduleTable[255][0], 0xFF);
    EXPECT_EQ(store.m_TimeScheduleTable[9][4], 0x33);
}

TEST_F(RemoteCommandsTest, SingleEntriesHolidaysAuthenticationAndDefaultSchedules) {
    CScheduleInfoAccess& store = core_->m_ScheduleInfoAccess;
    // The fixed first and last entries must also withstand the single-entry commands. Had either
    // been accepted, its bytes would read 0x77.
    for (int id : {0, 255}) {
        Call("CoreCfg_SingleTimeZone", {Field::Int("_IPCField_TimeZoneID", id),
                                        Field::Text("_IPCField_TimeZoneValue", std::string(72, '7'))});
        Call("CoreCfg_SingleTimeSchedule", {Field::Int("_IPCField_ScheduleID", id),
                                            Field::Text("_IPCField_ScheduleValue", std::string(32, '7'))});
    }
    EXPECT_EQ(store.m_TimeZoneTable[0][3], 0);
    EXPECT_EQ(store.m_TimeZoneTable[255][3], 0xFF);
    EXPECT_EQ(store.m_TimeScheduleTable[255][3], 0xFF);
    // A full schedule is 32 digits. These 30 fill bytes 0 to 14 with 0xAA and leave byte 15 at 0,
    // so a short single entry is accepted, unlike a full zone table of the wrong length.
    Call("CoreCfg_SingleTimeSchedule", {Field::Int("_IPCField_ScheduleID", 12),
                                        Field::Text("_IPCField_ScheduleValue", std::string(30, 'a'))});
    EXPECT_EQ(store.m_TimeScheduleTable[12][14], 0xAA);
    EXPECT_EQ(store.m_TimeScheduleTable[12][15], 0);

    // Eight digits form one group of 32 bits, and a cleared bit marks a holiday. 7FFFFFFF in the
    // second group clears just its top bit, which is January 1; January 2 keeps its bit and is no
    // holiday.
    std::string holiday(112, 'f');
    holiday.replace(8, 8, "7FFFFFFF");
    // Year 0 switches the reference year off, so the holiday applies in whatever year is asked
    // for. The two years below check that.
    Call("CoreCfg_Holiday",
         {Field::Text("_IPCField_HolidayValue", holiday), Field::Int("_IPCField_HolidayYear", 0)});
    EXPECT_EQ(store.m_bHolidayEnRefYear, 0);
    for (int year : {2025, 2031}) {
        platform::SystemTime day{};
        day.wYear = static_cast<uint16_t>(year);
        day.wMonth = 1;
        day.wDay = 1;
        EXPECT_EQ(store.GetDayType(day), kDayTypeHoliday) << year;
        day.wDay = 2;
        EXPECT_NE(store.GetDayType(day), kDayTypeHoliday) << year;
    }

    // One digit sets the mode for 300 units of the time argument. The leading 2 covers 0 to 299,
    // the 1 covers 300 to 599, and from 600 on the zeros apply.
    std::string auth(4608, '0');
    auth.replace(0, 2, "21");
    Call("CoreCfg_Lane_AuthScheduleInfo",
         {Field::Text("_IPCField_AuthScheduleValue", auth), Field::Int("_IPCField_LaneID", 3)});
    EXPECT_EQ(ScheduleDayBufferMode(core_->m_AuthSchedule[3][0], 0), 2);
    EXPECT_EQ(ScheduleDayBufferMode(core_->m_AuthSchedule[3][0], 4 * 60 + 59), 2);
    EXPECT_EQ(ScheduleDayBufferMode(core_->m_AuthSchedule[3][0], 5 * 60), 1);
    EXPECT_EQ(ScheduleDayBufferMode(core_->m_AuthSchedule[3][0], 10 * 60), 0);
    // Both IDs lie past the last row. Row 15 must still be 0 afterwards, which shows that neither
    // ID was pulled back to the last lane.
    for (int lane : {16, 17}) {
        Call("CoreCfg_Lane_AuthScheduleInfo",
             {Field::Text("_IPCField_AuthScheduleValue", std::string(4608, 'f')),
              Field::Int("_IPCField_LaneID", lane)});
    }
    EXPECT_EQ(core_->m_AuthSchedule[15][0][0], 0);

    // The schedule number is kept in one byte, so 300 is stored as 300 - 256 = 44.
    Call("CoreCfg_DefaultSchedule",
         {Field::Int("_IPCField_LaneID", 2), Field::Int("_IPCField_DafaultSchID", 300)});
    uint8_t schedule = 0;
    ASSERT_TRUE(core_->m_pGateAction->m_GateInfo.GetLaneDefaultGateSchedule(2, schedule));
    EXPECT_EQ(schedule, 44);
}

// ---- plates and actions ----

TEST_F(RemoteCommandsTest, AddPlateSkipsInvalidPlatesAndDropsInvalidCards) {
    // Forty characters is too long for a plate, so entry 3 is skipped, as is entry 1 for its
    // asterisk. Of the six entries AB123, EF678, GH9 and JK1 remain, which makes the count of 4
    // below.
    const std::string tooLong(40, 'L');
    Call("AddPlate",
         {Field::Int("_IPCField_Plate_Count", 6), Field::Text("_IPCField_Plate0_No", "AB123"),
          Field::Text("_IPCField_Plate0_SchID", "01FF"), Field::Text("_IPCField_Plate1_No", "CD*45"),
          Field::Text("_IPCField_Plate2_No", "EF678"), Field::Text("_IPCField_CardNoIntCode2", "9911"),
          Field::Int("_IPCField_CardCode2", 25), Field::Text("_IPCField_Plate3_No", tooLong),
          Field::Text("_IPCField_Plate4_No", "GH9"), Field::Text("_IPCField_CardNoIntCode4", "77"),
          Field::Int("_IPCField_CardCode4", 65), Field::Text("_IPCField_Plate5_No", "JK1"),
          Field::Text("_IPCField_CardNoIntCode5", "55"), Field::Int("_IPCField_CardCode5", 40),
          Field::Text("_IPCField_CardNo5", std::string(21, '9'))});
    CRegInfoAccess& list = core_->m_RegInfoAccess;
    EXPECT_EQ(list.GetRegPlateCount(), 4);
    EXPECT_FALSE(list.IsRegPlateExist(L"CD*45"));
    tagRegistered_Info_inner info;
    ASSERT_TRUE(list.GetRegPlateInfo(L"AB123", info));
    // The schedule text holds two hex digits per lane, starting at lane 0: "01" gives 1 and "FF"
    // gives 255. Lanes the text does not reach get 0.
    EXPECT_EQ(info.ScheduleID_OPGate[0], 1);
    EXPECT_EQ(info.ScheduleID_OPGate[1], 255);
    for (int lane = 2; lane < kMaxLanes; ++lane) EXPECT_EQ(info.ScheduleID_OPGate[lane], 0);
    // These plates came with card data that was refused. The plate is still registered, but its
    // card is dropped as a whole: for JK1 the overlong card number also clears the internal code
    // "55" and resets the card code to the default.
    for (const wchar_t* plate : {L"EF678", L"GH9", L"JK1"}) {
        ASSERT_TRUE(list.GetRegPlateInfo(plate, info));
        EXPECT_EQ(info.CardCode, kDefaultCardCode) << plate;
        EXPECT_TRUE(info.CardNoIntCode.empty()) << plate;
        EXPECT_TRUE(info.CardNo.empty()) << plate;
    }

    // A count far beyond the list's capacity ends at the plates that are there.
    Call("AddPlate", {Field::Int("_IPCField_Plate_Count", 0x7FFFFFFF),
                      Field::Text("_IPCField_Plate0_No", "X1"), Field::Text("_IPCField_Plate1_No", "X2")});
    EXPECT_EQ(list.GetRegPlateCount(), 6);
    // X1 leaves the list and the unknown plate changes nothing, so 6 becomes 5.
    Call("RemovePlate", {Field::Int("_IPCField_Plate_Count", 2), Field::Text("_IPCField_Plate0_No", "X1"),
                         Field::Text("_IPCField_Plate1_No", "nope")});
    EXPECT_EQ(list.GetRegPlateCount(), 5);

    // The caller gets just an acknowledgement at once. The count itself goes to the main window in
    // wParam, and the PlateCount message is sent when that post is handled.
    Call("GetPlateCount", {Field::Int("_IPCField_NeedAck", 1)});
    EXPECT_EQ(SentTo(kManagerClient).back(), "_IPCEventName_ACK");
    ASSERT_EQ(window_.Of(kMsgRegPlateCount).size(), 1u);
    EXPECT_EQ(window_.Of(kMsgRegPlateCount)[0].wParam, 5u);
    // Stands in for the main window's message loop, which the recording window does not have. The
    // resulting message goes to client 0 and not to the manager that asked.
    core_->OnRegPlateCnt(window_.Of(kMsgRegPlateCount)[0].wParam);
    const auto sends = fake_->Sends();
    ASSERT_EQ(sends.back().client, 0);
    EXPECT_EQ(sends.back().message.name, "_IPCEventName_PlateCount");
    EXPECT_EQ(sends.back().message.Find("_IPCField_Count")->intValue, 5);

    Call("ClearAllPlate", {});
    EXPECT_EQ(list.GetRegPlateCount(), 0);
}

// KeepDay takes effect for the SDK client. AddPlate and CoreCfg_DefaultSchedule work for a manager
// in the other tests, but here they must leave the list and the schedule alone.
TEST_F(RemoteCommandsTest, SdkClientsReachOnlyTheirFourCommands) {
    Call("KeepDay", {Field::Int("_IPCField_KeepDay", 12)}, kSdkClient);
    EXPECT_EQ(CoreIni(L"General", L"KeepDays"), L"12");
    Call("AddPlate", {Field::Int("_IPCField_Plate_Count", 1), Field::Text("_IPCField_Plate0_No", "SDK1")},
         kSdkClient);
    Call("CoreCfg_DefaultSchedule",
         {Field::Int("_IPCField_LaneID", 1), Field::Int("_IPCField_DafaultSchID", 9)}, kSdkClient);
    EXPECT_EQ(core_->m_RegInfoAccess.GetRegPlateCount(), 0);
    uint8_t schedule = 0;
    core_->m_pGateAction->m_GateInfo.GetLaneDefaultGateSchedule(1, schedule);
    EXPECT_NE(schedule, 9);
}

// The gate outputs the core switched, as (module, pin).
std::mutex gateOutputsMutex;
// Kept outside the fixture because the callback is a plain function and gets no pointer to the
// test. The contents last until cleared, so each case has to empty the list first.
std::vector<std::pair<int, int>> gateOutputs;
int RecordGateOutput(int module, int pin) {
    std::lock_guard hold(gateOutputsMutex);
    gateOutputs.emplace_back(module, pin);
    return 0;
}

// Each operation code reaches its owner: the lane's gate output, the outputs of its message triggers,
// or, for a code 3 without a plate, the recognition library's trigger of the lane with user value 700.
TEST_F(RemoteCommandsTest, LaneOperationCodesReachTheGateTheTriggersAndTheRecognition) {
    // Lives only as long as the test body, while the core lasts until TearDown. Recognition is
    // therefore stopped and the lanes closed at the end of the test, before this object is
    // destroyed.
    lanekeeper::testing::FakeReadmill readmill;
    uint32_t status = 0;
    int32_t reserved = 0;
    ASSERT_EQ(core_->m_pRecogCtrl->InitReadmill(nullptr, &status, &reserved), 1);
    // A valid camera row for lane 0, the lane the operations below address, so that a trigger has
    // an open lane to reach.
    tagLaneVideoInfo row;
    row.bValidCam = 1;
    row.CamUseKind = 0;
    row.FKLane = 0;
    row.DVRCamID = 1;
    row.bih.width = 64;
    row.bih.height = 32;
    core_->m_pRecogCtrl->OpenAllLane({row});
    ASSERT_EQ(core_->m_pRecogCtrl->EngineRecogStart(), 1);
    core_->m_pGateAction->SetCallback_OPGateEvent(&RecordGateOutput);
    // The gate output (3,4) and the trigger outputs (1,2) and (5,6) are all different, so a
    // recorded pair shows which route an operation took.
    Call(
        "CoreCfg_LaneOutputInfo",
        {Field::Int("_IPCField_LaneID", 0), Field::Int("_IPCField_OutputPinCnt", 1),
         Field::Int("_IPCField_Output0_ModID", 3), Field::Int("_IPCField_Output0_PinID", 4),
         Field::Text(
             "_IPCField_MsgTrigger",
             R"({"msg_triggers":{"1001":{"output_module":1,"output_id":2},"1002":{"output_module":5,"output_id":6}}})")});

    const std::string trigger700 =
        "LPRRecogProcCmd(1,0,-1,(RecogFrameNo:5)(ExportAllResults:1)(UserParam:700),0)";
    // Code 1 switches the lane's gate output, and codes 7 and 8 switch the outputs of messages
    // 1001 and 1002. Code 3 triggers recognition without a plate but not with one. The remaining
    // rows must cause neither a gate output nor a trigger.
    const struct {
        int code;
        const char* plate;
        std::vector<std::pair<int, int>> outputs;
        bool triggered;
    } cases[] = {
        {1, "", {{3, 4}}, false}, {2, "", {}, false},      {3, "", {}, true},  {3, "AB123", {}, false},
        {4, "AB123", {}, false},  {5, "AB123", {}, false}, {6, "", {}, false}, {7, "", {{1, 2}}, false},
        {8, "", {{5, 6}}, false}, {9, "", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " plate '" << c.plate << "'");
        readmill.ClearCalls();
        {
            // The lock is confined to this block. RecordGateOutput takes the same mutex, which is
            // not recursive, so holding it across the Call below could block the test for good.
            std::lock_guard hold(gateOutputsMutex);
            gateOutputs.clear();
        }
        Call("Lane_Operation", {Field::Int("_IPCField_LaneID", 0), Field::Int("_IPCField_OpCode", c.code),
                                Field::Text("_IPCField_PlateNo_Register", c.plate)});
        // Comparing the full list also catches a second trigger, or one sent for a code that
        // should send none.
        const std::vector<std::string> sent = readmill.CallsOf("LPRRecogProcCmd(1,");
        EXPECT_EQ(sent, c.triggered ? std::vector<std::string>{trigger700} : std::vector<std::string>{});
        std::lock_guard hold(gateOutputsMutex);
        EXPECT_EQ(gateOutputs, c.outputs);
    }
    core_->m_pRecogCtrl->EngineRecogStop();
    core_->m_pRecogCtrl->CloseAllLane();
}

TEST_F(RemoteCommandsTest, AuthenticationScheduleLaneChecksInTheTrace) {
    // Both switches have to be in the file before InitLogAndConfig runs, so that it finds them
    // when it loads the settings.
    platform::IniWriteInt(exeDir_ + "LPR/LPRConfig.ini", L"Debug", L"DebugView", 1);
    platform::IniWriteInt(exeDir_ + "LPR/LPRConfig.ini", L"Debug", L"Log", 1);
    InitLogAndConfig();
    for (int lane : {16, 17}) {
        // A new capture for each lane keeps a message caused by one from counting for the other.
        // The trace is expected for lane 17 and not for lane 16.
        platform::DebugCapture capture;
        Call("CoreCfg_Lane_AuthScheduleInfo",
             {Field::Text("_IPCField_AuthScheduleValue", "ff"), Field::Int("_IPCField_LaneID", lane)});
        EXPECT_EQ(capture.Contains("[nLaneID is not valid]"), lane == 17) << lane;
    }
}

}  // namespace
}  // namespace lanekeeper::remote
