// The IO-triggered recognition manager on a clock moved by hand: which input changes start, stop or
// leave alone a lane's recognition, with the lane's delay, and how repeat recognitions time out.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "lanekeeper/core/CIORecogCtrlManager.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "lanekeeper/shell/CLaneInputIOTriggerCfgDlg.h"
#include "platform/base/clock.h"
#include "platform/ui/driver.h"
#include "platform/ui/platform_dialogs.h"

namespace lanekeeper::testing {
namespace {

// One call of the slot, kept as values. The defaulted comparison lets whole lists be checked at
// once, so a missing, extra or reordered decision fails a step.
struct Decision {
    int lane, action, delay;
    bool operator==(const Decision&) const = default;
};

// Stands in for the receiver of the manager's decisions. The mutex keeps the list consistent
// should a decision arrive on another thread than the one that reads it.
class RecordingSlot : public CIORecogCtrlManagerSlot {
  public:
    void LaneIORecogStatusChange(int lane, int recogStatus, int delayMs) override {
        std::lock_guard<std::mutex> hold(mutex_);
        decisions_.push_back({lane, recogStatus, delayMs});
    }
    std::vector<Decision> Take() {
        std::lock_guard<std::mutex> hold(mutex_);
        // Returns the list and leaves an empty one behind in one step under the lock, so each
        // check sees just what was reported since the last one.
        return std::exchange(decisions_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<Decision> decisions_;
};

struct LaneSetup {
    int lane;
    std::vector<std::array<int, 3>> pins;  // local pin -> (module, pin, enable), in local pin order
    tagLaneInIOTriggerInfo trigger;
};

// One input change after `advance` ms, or (module -1) only a time-out check.
struct Step {
    // The clock moves first and the input changes afterwards, so `advance` is the time since the
    // previous step. An empty decision list is a check too: it demands that nothing was reported.
    int advance;
    int module, pin, state;
    std::vector<Decision> decisions;
    int triggerState = -1;  // lane 0 afterwards; -1 not checked
    int status = -1;        // CheckRepeatRecogTimeOut(0) afterwards; -1 not checked
    int timedOut = 0;
};

struct Scenario {
    const char* name;
    int laneCount;
    int noFilterLog;
    std::vector<LaneSetup> lanes;
    std::vector<Step> steps;
};

// Fills the struct by position. All values are integers, so a reordered struct would still build
// and silently swap, say, the time-out and the window; the first member stays 0 in every scenario.
tagLaneInIOTriggerInfo Trigger(int repeat, int timeout, int order, int window, int delay) {
    return tagLaneInIOTriggerInfo{0, repeat, timeout, order, window, delay};
}

class IORecogManagerTest : public CoreFixture {};

TEST_F(IORecogManagerTest, DecisionsFollowPinsAndTheClock) {
    // kNone has two uses below: as a decision it reports that recognition stops, and as the result
    // of the time-out check it says that no repeat is running, because it hasn't begun, has ended
    // or was never asked for.
    constexpr int kSingle = _LaneRecogStatus_StartSingleRecog_, kRepeat = _LaneRecogStatus_StartRepeatRecog_,
                  kNone = _LaneRecogStatus_NoAction_;
    // Both pins must turn on within the window: with 10000 ms, 3000 ms apart starts recognition
    // and 11000 ms apart doesn't. In the no-filter scenario the pin turns on again at 4000 ms, so
    // the 5000 ms time-out counts from there: at 8000 ms it still runs, and at 9001 ms, 5001 ms
    // later, it has ended. Counted from the first turn-on it would have ended at 5000 ms.
    const std::vector<Scenario> scenarios = {
        {"one pin, repeat off",
         1,
         0,
         {{0, {{0, 3, 1}}, Trigger(0, 10000, 1, 10000, 250)}},
         {{0, 0, 3, 1, {{0, kSingle, 250}}, 4},
          {10, 0, 3, 0, {}, 3},
          {10, 0, 3, 1, {{0, kSingle, 250}}, 4, kNone}}},
        {"one pin, repeat on: released pin keeps it running until the time-out",
         1,
         0,
         {{0, {{0, 3, 1}}, Trigger(1, 5000, 1, 10000, 250)}},
         {{0, 0, 3, 1, {{0, kRepeat, 250}}, 4, kNone},  // the delay is still running
          {10, 0, 3, 0, {}, 4},
          {300, -1, 0, 0, {}, -1, kRepeat},
          {5000, -1, 0, 0, {}, -1, kNone, 1}}},
        {"two pins unordered 3 s apart, repeat off",
         1,
         0,
         {{0, {{0, 0, 1}, {0, 1, 1}}, Trigger(0, 10000, 0, 10000, 0)}},
         {{0, 0, 0, 1, {}, 3},
          {3000, 0, 1, 1, {{0, kSingle, 0}}, 4},
          {10, 0, 0, 0, {}, 4},
          {10, 0, 1, 0, {{0, kNone, 0}}, 5}}},
        {"two pins unordered 11 s apart",
         1,
         0,
         {{0, {{0, 0, 1}, {0, 1, 1}}, Trigger(0, 10000, 0, 10000, 0)}},
         {{0, 0, 0, 1, {}, 3}, {11000, 0, 1, 1, {}, 3}}},
        {"two pins unordered, repeat on: releases report nothing while it runs",
         1,
         0,
         {{0, {{0, 0, 1}, {0, 1, 1}}, Trigger(1, 10000, 0, 10000, 0)}},
         {{0, 0, 0, 1, {}, 3},
          {3000, 0, 1, 1, {{0, kRepeat, 0}}, 4, kRepeat},
          {10, 0, 0, 0, {}, 4},
          {10, 0, 1, 0, {}, 4}}},
        {"ordered: pin 2 before pin 0 fails",
         1,
         0,
         {{0, {{0, 0, 1}, {1, 1, 0}, {0, 2, 1}}, Trigger(0, 10000, 1, 10000, 0)}},
         {{0, 0, 2, 1, {}, 3}, {100, 0, 0, 1, {}, 3}}},
        {"ordered: pin 0 before pin 2 passes",
         1,
         0,
         {{0, {{0, 0, 1}, {1, 1, 0}, {0, 2, 1}}, Trigger(0, 10000, 1, 10000, 0)}},
         {{0, 0, 0, 1, {}, 3}, {100, 0, 2, 1, {{0, kSingle, 0}}, 4}}},
        {"no-filter setting: a new turn-on extends the repeat",
         1,
         1,
         {{0, {{0, 3, 1}}, Trigger(1, 5000, 1, 10000, 0)}},
         {{0, 0, 3, 1, {{0, kRepeat, 0}}, 4},
          {4000, 0, 3, 0, {}, 4},
          {0, 0, 3, 1, {}, 4},
          {4000, -1, 0, 0, {}, -1, kRepeat},
          {1001, -1, 0, 0, {}, -1, kNone, 1}}},
        {"unmapped module 65535 and module 12 never match",
         1,
         0,
         {{0, {{65535, 0, 1}, {12, 1, 1}}, Trigger(0, 10000, 0, 10000, 0)}},
         {{0, 65535, 0, 1, {}}, {0, 12, 1, 1, {}}}},
        {"lane 32 gets no decision",
         33,
         0,
         {{32, {{0, 5, 1}}, Trigger(0, 10000, 1, 10000, 0)}},
         {{0, 0, 5, 1, {}}}},
    };

    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        // Written before the manager is built, because the value is expected to be visible right
        // after construction, ahead of LoadAllSetting.
        WriteIni("LPR/LPRConfig.ini",
                 {{L"General", L"IORepeatRecogNoFilterLog", std::to_wstring(sc.noFilterLog)}});
        platform::FakeClock clock;
        platform::ScopedClock useClock(clock);
        // The manager is new for each scenario, but lane settings outlive it in the settings file,
        // as the reload test relies on. LoadAllSetting can therefore bring back the previous
        // scenario's lanes; the full map and trigger set below replace them for the lanes a
        // scenario lists.
        CIORecogCtrlManager manager;
        ASSERT_EQ(manager.IORepeatRecogNoFilterLog(), sc.noFilterLog);
        manager.LoadAllSetting(sc.laneCount);
        for (const LaneSetup& setup : sc.lanes) {
            LaneIOMapp2DVRIO map;
            for (size_t p = 0; p < setup.pins.size(); ++p) {
                map.Module[p] = setup.pins[p][0];
                map.Pin[p] = setup.pins[p][1];
                map.Enable[p] = setup.pins[p][2];
            }
            manager.SetLaneInIOMapping(setup.lane, map);
            manager.SetLaneInIOTrigger(setup.lane, setup.trigger);
            manager.RebuildLaneIOCheckOrder(setup.lane);
        }
        // Runs after the last lane is mapped, so that the lookup from recorder input to lane
        // covers all of them. Mappings set by hand are followed by both rebuilds here, whereas
        // after a plain load none is needed.
        manager.RebuildDVRIOLookup();
        RecordingSlot slot;
        // The slot is connected only now, so the steps start with an empty list whatever the
        // set-up above may have reported.
        manager.SetCallbackTarget(&slot);
        for (size_t i = 0; i < sc.steps.size(); ++i) {
            const Step& st = sc.steps[i];
            SCOPED_TRACE(i);
            clock.Advance(st.advance);
            if (st.module >= 0) manager.ProcInputIOStatusChange(st.module, st.pin, st.state);
            // Also checked on steps that only let time pass. It comes before the time-out check,
            // so a decision reported by that check would turn up in the next step.
            EXPECT_EQ(slot.Take(), st.decisions);
            if (st.triggerState >= 0) {
                EXPECT_EQ(manager.GetLaneTriggerState(0), st.triggerState);
            }
            if (st.status >= 0) {
                // Starts at -1, which no step expects, so even an expected 0 has to be written by
                // the call.
                int timedOut = -1;
                EXPECT_EQ(manager.CheckRepeatRecogTimeOut(0, timedOut), st.status);
                EXPECT_EQ(timedOut, st.timedOut);
            }
        }
    }
}

// In this status 1 means in order and 2 means lost. Module 12 can't exist, so lane 0 is lost from
// the start, while lane 1 follows the loss mask.
TEST_F(IORecogManagerTest, LanesWithALostOrImpossibleModuleCountAsIOLost) {
    CIORecogCtrlManager manager;
    manager.LoadAllSetting(3);
    LaneIOMapp2DVRIO impossible;
    impossible.Module[1] = 12;
    impossible.Pin[1] = 1;
    manager.SetLaneInIOMapping(0, impossible);
    LaneIOMapp2DVRIO onModule2;
    onModule2.Module[0] = 2;
    onModule2.Pin[0] = 0;
    manager.SetLaneInIOMapping(1, onModule2);
    EXPECT_EQ(manager.GetLaneIOLost(0), 2);
    EXPECT_EQ(manager.GetLaneIOLost(1), 1);
    EXPECT_EQ(manager.GetLaneIOLost(2), 1) << "an unmapped lane loses nothing";
    // Bit 2 stands for module 2, the one lane 1 uses. The 0 that follows replaces the mask as a
    // whole and brings the lane back.
    manager.SetModuleIOLost(1u << 2, platform::SystemTime{});
    EXPECT_EQ(manager.GetLaneIOLost(1), 2);
    manager.SetModuleIOLost(0, platform::SystemTime{});
    EXPECT_EQ(manager.GetLaneIOLost(1), 1);
}

TEST_F(IORecogManagerTest, SettingsSurviveAReload) {
    {
        // This manager is gone before the second one loads, so the values below must have gone
        // through the file. No save call is made: setting a mapping, trigger or guest flag is
        // enough to keep it.
        CIORecogCtrlManager manager;
        manager.LoadAllSetting(2);
        LaneIOMapp2DVRIO map;
        map.Module[2] = 4;
        map.Pin[2] = 9;
        map.Enable[2] = 1;
        manager.SetLaneInIOMapping(1, map);
        manager.SetLaneInIOTrigger(1, Trigger(1, 3000, 0, 700, 40));
        manager.SetGuestPlateStopRepeatRecog(1, 1);
    }
    CIORecogCtrlManager manager;
    manager.LoadAllSetting(2);
    EXPECT_EQ(manager.GetGuestPlateStopRepeatRecog(1), 1);
    EXPECT_EQ(manager.GetGuestPlateStopRepeatRecog(0), 0);
    // Lane 7 is beyond the two loaded lanes and reads as 0, the same as a lane with the flag off.
    EXPECT_EQ(manager.GetGuestPlateStopRepeatRecog(7), 0);
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"Lane_1_InputIO_Info", L"LocalPin_2_Mapping_DVRPin_"), L"9");
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"Lane_1_InputIO_TriggerInfo", L"DelayTriggerRecog_ms"), L"40");
    RecordingSlot slot;
    manager.SetCallbackTarget(&slot);
    // No rebuild is called after the load, so this also shows that LoadAllSetting prepares the
    // lookup itself. Recorder module 4, pin 9 leads back to lane 1, whose single enabled pin is
    // enough to start it, with repeat on and the stored delay of 40 ms.
    manager.ProcInputIOStatusChange(4, 9, 1);
    EXPECT_EQ(slot.Take(), (std::vector<Decision>{{1, _LaneRecogStatus_StartRepeatRecog_, 40}}));
}

// The input-IO trigger dialog as the manager opens it, played by a script.
class IOTriggerDialogTest : public IORecogManagerTest {
  protected:
    void SetUp() override {
        IORecogManagerTest::SetUp();
        platform::ui::testing::EnableDriver(true);
        platform::ui::testing::Reset();
    }
    void TearDown() override {
        platform::ui::testing::ClearScripts();
        platform::ui::testing::Reset();
        platform::ui::testing::EnableDriver(false);
        IORecogManagerTest::TearDown();
    }
    std::wstring Setting(const wchar_t* section, const wchar_t* key) {
        return ReadIni("LPR/Lanekeeper.ini", section, key);
    }
};

TEST_F(IOTriggerDialogTest, OkCopiesBackAndSavesTheThreeSections) {
    CIORecogCtrlManager manager;
    manager.LoadAllSetting(2);
    // Registered before the dialog is opened, because the show call comes back only after the
    // script has clicked a button. Rows count from 0: row 0 of the input list is local pin 0 of
    // lane 0, and row 1 of the guest list is lane 1.
    platform::ui::testing::SetScriptForClass<CLaneInputIOTriggerCfgDlg>(
        [](platform::ui::testing::DialogUser& user) {
            user.CheckRow(kInputModuleListId, 0, true);  // lane 1, input 1
            user.CheckRow(kGuestPlateListId, 1, true);   // lane 2
            user.Click(platform::ui::IDOK);
        });
    EXPECT_EQ(manager.ShowInIOTriggerCfgDlg(nullptr), platform::ui::IDOK);
    EXPECT_EQ(manager.GetGuestPlateStopRepeatRecog(1), 1);
    EXPECT_EQ(Setting(L"Lane_0_InputIO_Info", L"LocalPin_0_IsEnable"), L"1");
    EXPECT_EQ(Setting(L"Lane_1_RefPlateInfo", L"GuestPlate_StopRepeatRecog"), L"1");
    // The script never touches the time-out, so 10000 is the default and shows that OK writes
    // unchanged values as well.
    EXPECT_EQ(Setting(L"Lane_1_InputIO_TriggerInfo", L"TimeOut_ms"), L"10000");
}

// Ticks boxes just like the OK test, so there is something to discard. Neither the manager's value
// nor the file may change, and the missing keys show too that loading doesn't write defaults to
// the file.
TEST_F(IOTriggerDialogTest, CancelChangesNothing) {
    CIORecogCtrlManager manager;
    manager.LoadAllSetting(2);
    platform::ui::testing::SetScriptForClass<CLaneInputIOTriggerCfgDlg>(
        [](platform::ui::testing::DialogUser& user) {
            user.CheckRow(kInputModuleListId, 0, true);
            user.CheckRow(kGuestPlateListId, 0, true);
            user.Click(platform::ui::IDCANCEL);
        });
    EXPECT_EQ(manager.ShowInIOTriggerCfgDlg(nullptr), platform::ui::IDCANCEL);
    EXPECT_EQ(manager.GetGuestPlateStopRepeatRecog(0), 0);
    EXPECT_EQ(Setting(L"Lane_0_InputIO_Info", L"LocalPin_0_IsEnable"), L"<missing>");
    EXPECT_EQ(Setting(L"Lane_0_RefPlateInfo", L"GuestPlate_StopRepeatRecog"), L"<missing>");
}

}  // namespace
}  // namespace lanekeeper::testing
