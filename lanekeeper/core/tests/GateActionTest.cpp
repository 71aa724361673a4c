// The gate action and the gate settings: schedule decisions and the trace of a decision that cannot
// run, the settings read from and written to the core settings file (message triggers as JSON, long
// trigger texts, default schedules, the gate dialog), the output status of lost IO modules, and the
// output pulses sent to a real simulated recorder.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "lanekeeper/core/CIGateAction.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "lanekeeper/shell/CGateCfgDlg.h"
#include "lanekeeper/stores/ScheduleInfoAccess.h"
#include "platform/base/clock.h"
#include "platform/base/ini.h"
#include "platform/base/text.h"
#include "platform/ui/driver.h"
#include "platform/ui/platform_dialogs.h"
#include "suite/recsim/tests/recsim_fixture.h"

namespace lanekeeper::testing {
namespace {

// RecordPulse is handed over as a plain function pointer and can carry no state of its own, so its
// calls are collected at namespace scope. SetUp empties the list, otherwise pulses of an earlier
// test in the same process would show up in the next one.
std::vector<std::pair<int, int>> g_pulses;
int RecordPulse(int module, int pin) {
    g_pulses.push_back({module, pin});
    return 1;
}

// Gives each test the LPR/Event directory and an empty pulse list. The directory has to exist up
// front because std::ofstream creates a file but not its parent directories, and one test plants
// an old trace there.
class GateActionTest : public CoreFixture {
  protected:
    void SetUp() override {
        CoreFixture::SetUp();
        std::filesystem::create_directories(Path("LPR/Event"));
        g_pulses.clear();
    }
    // Builds a recognition of plate ABC123, stamped with the current platform clock, so a
    // ScopedClock has to be in place before the call if the time matters. MessageID starts at -1,
    // a value no test here expects back, so a matching message id proves that the action wrote it.
    Recognition_Log Record(int lane) {
        Recognition_Log log;
        log.LaneID = lane;
        log.MessageID = -1;
        SetRecordText(log.RecogPlateID, L"ABC123");
        log.RecogEventLocalTime = platform::ClockNowLocal();
        return log;
    }
    // Lane -> message id -> (module, output) of every lane with a trigger.
    static std::map<int, std::pair<int, int>> Triggers(CGateInfoAccess& gates, int lane) {
        // Only the ids in this list are asked for; a trigger on another id would go unnoticed, so
        // extend the list when a test uses a new one.
        std::map<int, std::pair<int, int>> out;
        for (int id : {1, 2, 3, 21, 22, 44, 100, 1001, 1002}) {
            // The start value 0 is itself a valid module and output. A call that left the
            // variables untouched would therefore appear as {0, 0} in the map instead of passing
            // for "no trigger".
            int module = 0, output = 0;
            gates.GetLaneMsgTriggerOutput(lane, id, module, output);
            // No trigger means both values are -1. Testing with "or" keeps a half-filled pair such
            // as (1, -1) in the map, where the comparison with the expected triggers then fails.
            if (module != -1 || output != -1) out[id] = {module, output};
        }
        return out;
    }
};

// Runs registered and guest plates through the decision. The return value only says whether a
// decision was made (0) or not (-1); whether the gate may open is in MessageID: 1 or 2 for a
// registered plate, 21 or 22 for a guest, and -200 for a lane out of range.
TEST_F(GateActionTest, RegisteredAndUnregisteredDecisions) {
    platform::FakeClock clock;
    platform::ScopedClock use(clock);
    CScheduleInfoAccess schedules;
    CIGateAction action;
    // The action needs a schedule store, an output callback and loaded gate settings before it can
    // decide. Loading 16 lanes makes 15 the last valid lane, so lane 16 below is the first one out
    // of range.
    action.RegisterGlobalSchedule(&schedules);
    action.SetCallback_OPGateEvent(&RecordPulse);
    action.m_GateInfo.LoadAllSetting(16);

    // The activation and expiry cases hold only while the fake clock stands before the first of
    // these times and after the second. Both are derived from one Unix time, 60 seconds later and
    // 86400 seconds earlier, and converted to local time because the record carries local time
    // too.
    platform::SystemTime inAMinute{};
    platform::UtcToLocal(platform::UnixToSystemTime(1767225600 + 60), inAMinute);
    platform::SystemTime aDayAgo{};
    platform::UtcToLocal(platform::UnixToSystemTime(1767225600 - 86400), aDayAgo);

    // Each row changes as little as possible against the first, allowed one. The two rows with a
    // deactivation time a day ago differ only in enDeactivation, which shows that the time counts
    // only when its switch is on. Schedule 256 behaves as 0, its low eight bits, and is refused.
    struct Case {
        const char* name;
        int lane, status, schedule, enDeactivation;
        platform::SystemTime activation, deactivation;
        int msg, result;
    } cases[] = {
        {"allowed by schedule 255", 0, 0, 255, 0, DefaultRecordTime(), DefaultRecordTime(), 1, 0},
        {"disabled", 0, 1, 255, 0, DefaultRecordTime(), DefaultRecordTime(), 2, 0},
        {"active in a minute", 0, 0, 255, 0, inAMinute, DefaultRecordTime(), 2, 0},
        {"expired", 0, 0, 255, 1, DefaultRecordTime(), aDayAgo, 2, 0},
        {"expiry switched off", 0, 0, 255, 0, DefaultRecordTime(), aDayAgo, 1, 0},
        {"schedule 256 is 0", 0, 0, 256, 0, DefaultRecordTime(), DefaultRecordTime(), 2, 0},
        {"lane 16", 16, 0, 255, 0, DefaultRecordTime(), DefaultRecordTime(), -200, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagRegistered_Info_inner reg;
        reg.RegPlateID = L"ABC123";
        reg.StatusEnRegPlate = c.status;
        reg.ActivationTime = c.activation;
        reg.EnDeactivationTime = c.enDeactivation;
        reg.DeactivationTime = c.deactivation;
        // Every entry gets the same schedule, so the result doesn't depend on which entry the
        // action picks for the lane.
        for (int32_t& id : reg.ScheduleID_OPGate) id = c.schedule;
        Recognition_Log log = Record(c.lane);
        EXPECT_EQ(action.ActionForRegPlateAfterRecog(log, reg, 0), c.result);
        EXPECT_EQ(log.MessageID, c.msg);
    }

    // Lane 0 has no stored default schedule, so the guest is judged by 255 and let in with 21.
    // Lane 1 is given schedule 0 and refuses with 22. Both calls return 0, as a refusal is a
    // completed decision.
    Recognition_Log guest = Record(0);
    EXPECT_EQ(action.ActionForUnRegPlateAfterRecog(guest), 0);
    EXPECT_EQ(guest.MessageID, 21) << "no default schedule key: 255";
    ASSERT_TRUE(action.m_GateInfo.SetLaneDefaultGateSchedule(1, 0));
    Recognition_Log denied = Record(1);
    EXPECT_EQ(action.ActionForUnRegPlateAfterRecog(denied), 0);
    EXPECT_EQ(denied.MessageID, 22);
    Recognition_Log outside = Record(16);
    EXPECT_EQ(action.ActionForUnRegPlateAfterRecog(outside), -1);
    EXPECT_EQ(outside.MessageID, -200);
    // The callback was registered above, so an empty list means that it was not called, not that
    // it was absent.
    EXPECT_TRUE(g_pulses.empty()) << "a decision never switches an output";
    EXPECT_FALSE(std::filesystem::exists(Path("LPR/Event/GateActionErr.ini")))
        << "out of range is not traced";
}

// Covers the two ways a decision fails for lack of set-up: without a schedule store the record
// gets -100 and a trace line is written, and without outputs it gets -200. Both return -1.
TEST_F(GateActionTest, DecisionThatCannotRunIsTracedAndOldTraceGoes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The old
    // trace is on disk before the action below is constructed.
    std::ofstream(Path("LPR/Event/GateActionErr.ini")) << "[CIGateAction]\nold=1\n";
    // Construction alone removes the old trace: the file is checked right after it, before another
    // call is made. A trace therefore has to be read before the next CIGateAction is built, as
    // happens below ahead of noOutput.
    CIGateAction noStore;
    EXPECT_FALSE(std::filesystem::exists(Path("LPR/Event/GateActionErr.ini")));
    // Callback and settings are supplied here so that the schedule store is the one thing lacking,
    // which pins the -100 and the trace text to it.
    noStore.SetCallback_OPGateEvent(&RecordPulse);
    noStore.m_GateInfo.LoadAllSetting(16);
    Recognition_Log log = Record(0);
    EXPECT_EQ(noStore.ActionForUnRegPlateAfterRecog(log), -1);
    EXPECT_EQ(log.MessageID, -100);
    const auto entries = platform::IniSection(Path("LPR/Event/GateActionErr.ini"), L"CIGateAction");
    // An ASSERT, because entries[0] is read next and would be out of bounds on an empty list.
    // Exactly one entry also shows that the planted "old" key is gone.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second,
              L"[CIGateAction] [ActionForUnRegPlateAfterRecog] [m_pGlobalScheduleCtrl == NULL ]");

    CScheduleInfoAccess schedules;
    // This action has a schedule store but neither an output callback nor loaded settings, so even
    // lane 0 ends with -200, the same code as a lane out of range.
    CIGateAction noOutput;
    noOutput.RegisterGlobalSchedule(&schedules);
    tagRegistered_Info_inner reg;
    Recognition_Log second = Record(0);
    EXPECT_EQ(noOutput.ActionForRegPlateAfterRecog(second, reg, 0), -1);
    EXPECT_EQ(second.MessageID, -200);
}

// Pins the defaults used when the settings hold nothing for a lane: gate off, module and pin 65535
// for "not mapped", schedule 255 and no triggers. An unmapped gate reports status 1, not 2,
// because it has no output that could be lost.
TEST_F(GateActionTest, EmptySettingsGiveNoGatesAndUsableOutputs) {
    CGateInfoAccess gates;
    gates.LoadAllSetting(16);
    EXPECT_EQ(gates.GetLaneCount(), 16);
    for (int lane = 0; lane < 16; ++lane) {
        tagLaneGateInfo gate;
        ASSERT_EQ(gates.GetLaneGateInfo(lane, gate), 1);
        EXPECT_EQ(gate.EnGate, 0);
        EXPECT_EQ(gate.Sel_Output_Module, 65535);
        EXPECT_EQ(gate.Sel_Output_Pin, 65535);
        // Starts at 0 so that the expected 255 must come from the call.
        uint8_t schedule = 0;
        ASSERT_TRUE(gates.GetLaneDefaultGateSchedule(lane, schedule));
        EXPECT_EQ(schedule, 255);
        EXPECT_EQ(gates.GetLaneGateOutputStatus(lane), 1);
        EXPECT_TRUE(Triggers(gates, lane).empty());
    }
    // Lane 16 equals the lane count and is refused. For the output status, 0 means "no such lane",
    // apart from 1 for usable and 2 for lost.
    tagLaneGateInfo none;
    EXPECT_EQ(gates.GetLaneGateInfo(16, none), 0);
    EXPECT_EQ(gates.GetLaneGateOutputStatus(16), 0);
}

// Sets a lane's trigger text and checks what is parsed from it. Unusable text yields no trigger,
// yet is handed back unchanged.
TEST_F(GateActionTest, MessageTriggersFromJson) {
    using Map = std::map<int, std::pair<int, int>>;
    // A missing output_id counts as 0, so message 22 becomes (1, 0). A module that is -1, missing
    // or given as a string drops that entry, while valid neighbours stay, as 21 does in the second
    // row. A list instead of an object, unclosed braces, a number in place of an entry and an
    // empty text give no triggers at all.
    struct Case {
        const char* json;
        Map triggers;
    } cases[] = {
        {R"({"msg_triggers":{"1":{"output_module":0,"output_id":2},"22":{"output_module":1}}})",
         {{1, {0, 2}}, {22, {1, 0}}}},
        {R"({"msg_triggers":{"1":{"output_module":-1,"output_id":2},"21":{"output_module":0,"output_id":3}}})",
         {{21, {0, 3}}}},
        {R"({"msg_triggers":[{"output_module":0,"output_id":2}]})", {}},
        {R"({"msg_triggers":{"1":{"output_module":0,"output_id":2})", {}},
        {R"({"msg_triggers":{"1":{"output_module":"0","output_id":2},"2":{"output_id":1}}})", {}},
        {R"({"msg_triggers":{"1":5}})", {}},
        {"", {}},
    };
    // One object serves all rows, so each call also has to replace what the row before left. The
    // third row expects an empty map right after the second has set message 21.
    CGateInfoAccess gates;
    gates.LoadAllSetting(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        tagLaneGateInfo info;
        info.Msg_Trigger = c.json;
        gates.SetLaneGateInfo(1, info);
        EXPECT_EQ(Triggers(gates, 1), c.triggers);
        tagLaneGateInfo back;
        ASSERT_EQ(gates.GetLaneGateInfo(1, back), 1);
        EXPECT_EQ(back.Msg_Trigger, c.json) << "the text stays as given";
    }
    // Lane 5 is beyond the two loaded lanes. The outputs are still written, to -1, so a caller
    // that ignores the range doesn't go on with its own start values.
    int module = 0, output = 0;
    gates.GetLaneMsgTriggerOutput(5, 1, module, output);
    EXPECT_EQ(std::make_pair(module, output), std::make_pair(-1, -1));
}

// Saves a trigger text of 22 entries and reads it back through a second object, to show that a
// long value is neither cut nor altered by the settings file.
TEST_F(GateActionTest, LongTriggerTextSurvivesARestart) {
    std::string json = R"({"msg_triggers":{)";
    for (int id = 1; id <= 22; ++id)
        json += (id > 1 ? "," : "") + std::string("\"") + std::to_string(id) + R"(":{"output_module":)" +
                std::to_string(id % 9) + R"(,"output_id":)" + std::to_string(id % 16) + "}";
    json += "}}";
    // Guards the test itself: if the generated text were to shrink, the case would no longer
    // exercise a long value.
    ASSERT_GT(json.size(), 600u);
    {
        // The inner scope ends the first object's life before the reload, so what the second one
        // reports can come only from the file.
        CGateInfoAccess gates;
        gates.LoadAllSetting(16);
        tagLaneGateInfo info;
        info.EnGate = 1;
        info.Sel_Output_Module = 2;
        info.Sel_Output_Pin = 7;
        info.Msg_Trigger = json;
        gates.SetLaneGateInfo(4, info);
        gates.SaveLaneGateMapping(4);
        // The schedule is kept in eight bits: 300 - 256 = 44. The file and the reloaded object
        // both show 44, so the value is already reduced when it is saved.
        ASSERT_TRUE(gates.SetLaneDefaultGateSchedule(4, 300));
        gates.SaveLaneDefaultGateSchedule(4);
    }
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"DefaultGateInfo_OfLane_4", L"DefaultOPGateScheduleID"), L"44");
    CGateInfoAccess reloaded;
    reloaded.LoadAllSetting(16);
    tagLaneGateInfo gate;
    ASSERT_EQ(reloaded.GetLaneGateInfo(4, gate), 1);
    EXPECT_EQ(gate.Msg_Trigger, json);
    EXPECT_EQ(gate.Sel_Output_Pin, 7);
    const auto triggers = Triggers(reloaded, 4);
    // Follows from the formula above: 21 % 9 = 3 and 21 % 16 = 5, then 22 % 9 = 4 and 22 % 16 = 6.
    // These are the last two entries, the first to go if the text were cut.
    EXPECT_EQ(triggers.at(21), std::make_pair(3, 5));
    EXPECT_EQ(triggers.at(22), std::make_pair(4, 6));
    uint8_t schedule = 0;
    ASSERT_TRUE(reloaded.GetLaneDefaultGateSchedule(4, schedule));
    EXPECT_EQ(schedule, 44);
}

// In an INI file a line break ends the value, so the rest of this text would be read as a section
// for lane 5 that switches its gate on. The save leaves the whole Msg_Trigger key out but still
// writes the lane's other keys.
TEST_F(GateActionTest, TriggerTextWithALineBreakIsNotWrittenIntoTheSettings) {
    CGateInfoAccess gates;
    gates.LoadAllSetting(16);
    tagLaneGateInfo info;
    info.EnGate = 1;
    info.Msg_Trigger = "{}\n[GateMapping_OfLane_5]\nEnGate=1";
    gates.SetLaneGateInfo(4, info);
    gates.SaveLaneGateMapping(4);
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"GateMapping_OfLane_4", L"EnGate"), L"1");
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"GateMapping_OfLane_4", L"Msg_Trigger"), L"<missing>");
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"GateMapping_OfLane_5", L"EnGate"), L"<missing>");
}

// Values beyond the 32-bit range are held at its ends instead of wrapping round onto module 0, pin 1 or
// message 1: the gate is unusable (its module does not exist) and no output pulses for it.
TEST_F(GateActionTest, OutOfRangeModulePinAndMessageIdNeverWrapOntoUsableOnes) {
    // 4294967296 is 2^32 and 4294967297 is one more, so keeping just the low 32 bits would give 0
    // and 1. Lane 1 does the same from the negative side, with an ordinary pin 2, so its lost
    // status comes from the module alone.
    WriteIni("LPR/Lanekeeper.ini",
             {{L"GateMapping_OfLane_0", L"EnGate", L"1"},
              {L"GateMapping_OfLane_0", L"Sel_Output_Module", L"4294967296"},
              {L"GateMapping_OfLane_0", L"Sel_Output_Pin", L"4294967297"},
              {L"GateMapping_OfLane_1", L"EnGate", L"1"},
              {L"GateMapping_OfLane_1", L"Sel_Output_Module", L"-4294967296"},
              {L"GateMapping_OfLane_1", L"Sel_Output_Pin", L"2"},
              {L"GateMapping_OfLane_1", L"Msg_Trigger",
               LR"({"msg_triggers":{"4294967297":{"output_module":0,"output_id":5},"21":{"output_module":0,)"
               LR"("output_id":3}}})"}});
    CGateInfoAccess gates;
    gates.LoadAllSetting(2);
    tagLaneGateInfo gate;
    ASSERT_EQ(gates.GetLaneGateInfo(0, gate), 1);
    EXPECT_EQ(gate.Sel_Output_Module, INT32_MAX);
    EXPECT_EQ(gate.Sel_Output_Pin, INT32_MAX);
    // A module held at the end of the range is not the same as 65535: the latter is unmapped and
    // shows 1, this one is mapped to something that doesn't exist and shows 2. No loss mask has
    // been set, so loading alone yields the status.
    EXPECT_EQ(gates.GetLaneGateOutputStatus(0), 2) << "no such module: the gate output is not usable";
    ASSERT_EQ(gates.GetLaneGateInfo(1, gate), 1);
    EXPECT_EQ(gate.Sel_Output_Module, INT32_MIN);
    EXPECT_EQ(gates.GetLaneGateOutputStatus(1), 2);
    using Map = std::map<int, std::pair<int, int>>;
    EXPECT_EQ(Triggers(gates, 1), (Map{{21, {0, 3}}})) << "message 4294967297 is not message 1";
}

// Lanes 4 to 7 have module 0 with output pins 16, -1, 15 and none: a pin the module does not have can
// never be pulsed, so its gate shows lost like one of a module that is not there.
TEST_F(GateActionTest, LostModulesMarkOnlyMappedGates) {
    // Lane 0 is on module 3, lane 1 on module 12, lane 2 has a gate without a module, and lane 3
    // names module 3 but has no gate switched on.
    WriteIni("LPR/Lanekeeper.ini", {{L"GateMapping_OfLane_0", L"EnGate", L"1"},
                                    {L"GateMapping_OfLane_0", L"Sel_Output_Module", L"3"},
                                    {L"GateMapping_OfLane_1", L"EnGate", L"1"},
                                    {L"GateMapping_OfLane_1", L"Sel_Output_Module", L"12"},
                                    {L"GateMapping_OfLane_2", L"EnGate", L"1"},
                                    {L"GateMapping_OfLane_3", L"Sel_Output_Module", L"3"},
                                    {L"GateMapping_OfLane_4", L"EnGate", L"1"},
                                    {L"GateMapping_OfLane_4", L"Sel_Output_Module", L"0"},
                                    {L"GateMapping_OfLane_4", L"Sel_Output_Pin", L"16"},
                                    {L"GateMapping_OfLane_5", L"EnGate", L"1"},
                                    {L"GateMapping_OfLane_5", L"Sel_Output_Module", L"0"},
                                    {L"GateMapping_OfLane_5", L"Sel_Output_Pin", L"-1"},
                                    {L"GateMapping_OfLane_6", L"EnGate", L"1"},
                                    {L"GateMapping_OfLane_6", L"Sel_Output_Module", L"0"},
                                    {L"GateMapping_OfLane_6", L"Sel_Output_Pin", L"15"},
                                    {L"GateMapping_OfLane_7", L"EnGate", L"1"},
                                    {L"GateMapping_OfLane_7", L"Sel_Output_Module", L"0"}});
    CGateInfoAccess gates;
    gates.LoadAllSetting(8);
    // Bit n of the mask stands for module n. With bit 3 set lane 0 is lost, but lane 3 is not, as
    // its gate is off. With 0 lane 0 recovers, while lanes 1, 4 and 5 stay at 2 because their
    // module or pin is impossible. 0x1FF covers modules 0 to 8 and so adds lanes 6 and 7.
    struct Case {
        uint32_t mask;
        std::vector<int> status;
    } cases[] = {{1u << 3, {2, 2, 1, 1, 2, 2, 1, 1}},
                 {0, {1, 2, 1, 1, 2, 2, 1, 1}},
                 {0x1FF, {2, 2, 1, 1, 2, 2, 2, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        // Each mask replaces the one before instead of adding to it; otherwise lane 0 could not
        // return to 1 in the second row.
        gates.SetModuleIOLost(c.mask, platform::SystemTime{});
        std::vector<int> status;
        for (int lane = 0; lane < 8; ++lane) status.push_back(gates.GetLaneGateOutputStatus(lane));
        EXPECT_EQ(status, c.status);
    }
    tagLaneGateInfo moved;
    moved.EnGate = 1;
    moved.Sel_Output_Module = 3;
    // The mask is set first and the lane moved afterwards. Lane 2 has to turn from 1 to 2 without
    // another loss report, from the mask the object remembers.
    gates.SetModuleIOLost(1u << 3, platform::SystemTime{});
    gates.SetLaneGateInfo(2, moved);
    EXPECT_EQ(gates.GetLaneGateOutputStatus(2), 2) << "a remote gate change recomputes the status";
}

// Plays the gate dialog twice on the same object, first cancelled and then confirmed, and looks at
// the settings file after each.
TEST_F(GateActionTest, DialogOkSavesEveryLaneAndCancelNothing) {
    platform::ui::testing::EnableDriver(true);
    platform::ui::testing::Reset();
    CGateInfoAccess gates;
    gates.LoadAllSetting(2);
    tagLaneGateInfo info;
    info.Msg_Trigger = R"({"msg_triggers":{"1":{"output_module":0,"output_id":2}}})";
    gates.SetLaneGateInfo(1, info);

    // The script has to be in place before the dialog opens, since ShowGateCfgDlg returns only
    // once a button has closed it.
    platform::ui::testing::SetScriptForClass<CGateCfgDlg>(
        [](platform::ui::testing::DialogUser& user) { user.Click(platform::ui::IDCANCEL); });
    EXPECT_EQ(gates.ShowGateCfgDlg(nullptr), platform::ui::IDCANCEL);
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"GateMapping_OfLane_0", L"EnGate"), L"<missing>");

    platform::ui::testing::SetScriptForClass<CGateCfgDlg>(
        [](platform::ui::testing::DialogUser& user) { user.Click(platform::ui::IDOK); });
    EXPECT_EQ(gates.ShowGateCfgDlg(nullptr), platform::ui::IDOK);
    // Lane 0 was never changed, yet its defaults are now in the file: OK writes every lane, not
    // just edited ones.
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"GateMapping_OfLane_0", L"EnGate"), L"0");
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"GateMapping_OfLane_1", L"Sel_Output_Pin"), L"65535");
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"GateMapping_OfLane_1", L"Msg_Trigger"),
              platform::FromUtf8(info.Msg_Trigger));
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"DefaultGateInfo_OfLane_1", L"DefaultOPGateScheduleID"), L"255");
    EXPECT_EQ(Triggers(gates, 1).size(), 1u) << "the dialog leaves the triggers as parsed";

    // The driver's state is set through free functions and would carry over to later tests. The
    // checks above are all EXPECTs, so a failed one still reaches these lines.
    platform::ui::testing::ClearScripts();
    platform::ui::testing::Reset();
    platform::ui::testing::EnableDriver(false);
}

// The gate action's pulses reach the recorder as output-pin commands through the core's link.
TEST_F(GateActionTest, PulsesReachTheSimulatedRecorder) {
    // One IO module means that module 0 is the only one the simulated recorder has; the mapped
    // pulses below both go there.
    Json::Value scenario;
    scenario["cameras"] = Json::Value(Json::arrayValue);
    scenario["io_modules"] = 1;
    // Declared before the core, so it is destroyed after it and the recorder outlives its client.
    recsim::testing::RecsimProcess recsim;
    recsim.Start(scenario);
    // No line below loads the gate settings explicitly, so the file has to be complete before the
    // core is built and initialised.
    WriteIni("LPR/Lanekeeper.ini", {{L"GateMapping_OfLane_0", L"EnGate", L"1"},
                                    {L"GateMapping_OfLane_0", L"Sel_Output_Module", L"0"},
                                    {L"GateMapping_OfLane_0", L"Sel_Output_Pin", L"0"},
                                    {L"GateMapping_OfLane_1", L"EnGate", L"1"},
                                    {L"GateMapping_OfLane_1", L"Sel_Output_Module", L"2"},
                                    {L"GateMapping_OfLane_2", L"Msg_Trigger",
                                     LR"({"msg_triggers":{"21":{"output_module":0,"output_id":3}}})"}});
    CVCoreProc core;
    core.InitLaneArrays();
    core.m_pLPRIPC->SetCallbackTarget(&core);
    ASSERT_EQ(core.m_pLPRIPC->InitDAZEZ(), 1);
    core.m_pLPRIPC->SetLinkReady(1);

    CIGateAction& gate = *core.m_pGateAction;
    // The return value 0 also covers lanes where nothing is pulsed, so it can't prove that a
    // command went out; -1 marks a lane out of range. What was really sent is checked through the
    // recorder's records below.
    EXPECT_EQ(gate.PulseLaneGate(0), 0);
    EXPECT_EQ(gate.PulseLaneGate(1), 0) << "pin 65535 is not mapped";
    EXPECT_EQ(gate.PulseLaneGate(2), 0) << "no gate on the lane";
    EXPECT_EQ(gate.PulseLaneGate(16), -1);
    EXPECT_EQ(gate.PulseLaneMsgTrigger(2, 21), 0);
    EXPECT_EQ(gate.PulseLaneMsgTrigger(2, 22), 0);

    std::vector<std::vector<int>> pins;
    for (const auto& r : recsim::ReadRecords())
        if (r["record"].asString() == "output_pin")
            pins.push_back({r["module"].asInt(), r["pin"].asInt(), r["action"].asInt()});
    // The first entry is lane 0's gate, the second message 21 on lane 2. Comparing the whole list,
    // order included, also proves that lane 1, the gate of lane 2 and message 22 sent nothing.
    EXPECT_EQ(pins, (std::vector<std::vector<int>>{{0, 0, 0}, {0, 3, 0}}));
    core.m_pLPRIPC->ReleaseDAZEZ();
}

}  // namespace
}  // namespace lanekeeper::testing
