// The IO-trigger dialog run as its opener runs it: mapping, trigger settings and guest-plate switches
// are handed in, the operator works in the five lists, and on OK the tables come back.
#include <cstring>

#include "lanekeeper/shell/CLaneInputIOTriggerCfgDlg.h"
#include "lanekeeper/shell/tests/DialogTestHelpers.h"

namespace lanekeeper::testing {
namespace {

// One entry per lane in each vector. The guest-plate list draws on two of them: its check mark
// comes from guest, its time from DelayTriggerRecog_ms in triggers.
struct IOTables {
    std::vector<LaneIOMapp2DVRIO> mapping;
    std::vector<tagLaneInIOTriggerInfo> triggers;
    std::vector<int32_t> guest;
};

IOTables ThreeIOLanes() {
    IOTables t;
    t.mapping.resize(3);  // lane 1 stays unmapped
    t.mapping[1] = {1, {0, 1, 2, 3}, {4, 5, 6, 7}, {1, 0, 1, 0}};
    // Inputs 2 and 3 are half mapped, one lacking the module and the other the pin. The two halves
    // must be kept apart and not cleared together.
    t.mapping[2] = {1, {8, kInputPinNotMapped, 0, 0}, {15, 0, kInputPinNotMapped, 0}, {1, 1, 1, 1}};
    // 2500 ms is deliberately no whole second, because the repeat time is edited in seconds. The
    // other two times, such as 500 and 30000, are edited in milliseconds.
    t.triggers = {{0, 1, 2500, 0, 3000, 0}, {0, 0, 20000, 1, 500, 1000}, {0, 0, 0, 0, 0, 30000}};
    t.guest = {0, 1, 0};
    return t;
}

// A byte comparison also covers fields that no test names, such as the valid flag. It suits only
// plain rows without pointers or strings.
bool Same(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }
template <class Row>
bool SameRows(const std::vector<Row>& a, const std::vector<Row>& b) {
    // The sizes must match before the bytes are compared, since the length is taken from the first
    // vector alone.
    return a.size() == b.size() && Same(a.data(), b.data(), a.size() * sizeof(Row));
}

class IOTriggerCfgDlgTest : public DriverTest {
  protected:
    // Plays the IO-trigger manager's opener: copy in, run, copy back on IDOK.
    intptr_t Open(int laneCount, IOTables& t, ui::testing::DialogScript script) {
        // The script is bound to the dialog class, not to an object, so it can be set before the
        // dialog exists.
        ui::testing::SetScriptForClass<CLaneInputIOTriggerCfgDlg>(std::move(script));
        CLaneInputIOTriggerCfgDlg dlg;
        if (laneCount > 0) dlg.SetLaneCount(laneCount);
        dlg.SetIOMapping(t.mapping);
        dlg.SetTriggerInfo(t.triggers);
        // The count is fixed before the run and used again for the copy back, so the same lanes go
        // in and come out even if the two vectors differ in length.
        const size_t guests = std::min(t.guest.size(), dlg.m_GuestPlateStopRepeatRecog.size());
        std::copy_n(t.guest.begin(), guests, dlg.m_GuestPlateStopRepeatRecog.begin());
        const intptr_t result = dlg.DoModal();
        if (result == ui::IDOK) {
            dlg.GetIOMapping(t.mapping);
            // The trigger rows go back complete or not at all: the caller's table must have room
            // for every row of the dialog.
            if (t.triggers.size() >= dlg.m_TriggerInfo.size())
                std::copy(dlg.m_TriggerInfo.begin(), dlg.m_TriggerInfo.end(), t.triggers.begin());
            std::copy_n(dlg.m_GuestPlateStopRepeatRecog.begin(), guests, t.guest.begin());
        }
        return result;
    }
};

TEST_F(IOTriggerCfgDlgTest, ShowsEveryLaneAndInputAndKeepsWhatIsNotChanged) {
    IOTables t = ThreeIOLanes();
    const IOTables before = t;
    const auto result = Open(3, t, [](User& user) {
        const struct {
            ui::UINT id;
            // The two input lists have a row for each input, 3 lanes times 4 inputs, while the
            // other three have a row for each lane.
            int rows;
        } sizes[] = {{kInputModuleListId, 12},
                     {kInputPinListId, 12},
                     {kRepeatRecogListId, 3},
                     {kCheckIOOrderListId, 3},
                     {kGuestPlateListId, 3}};
        for (const auto& s : sizes) EXPECT_EQ(ListOf(user, s.id).GetItemCount(), s.rows) << s.id;
        CDataListCtrl& modules = ListOf(user, kInputModuleListId);
        CDataListCtrl& pins = ListOf(user, kInputPinListId);
        // An input's row is its lane index times 4 plus its input index. Rows 0 to 3 are lane 1,
        // rows 4 and 5 are the first inputs of lane 2, and row 8 is input 1 of lane 3.
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(modules.GetItemText(j, 0), L"Lane 1 - Input " + std::to_wstring(j + 1));
            EXPECT_EQ(modules.GetItemText(j, 1), L"Un Mapping");
            EXPECT_EQ(pins.GetItemText(j, 1), L"Un Mapping");
        }
        EXPECT_EQ(modules.GetItemText(8, 1), L"Module 9");
        EXPECT_EQ(pins.GetItemText(8, 1), L"Pin 16");
        EXPECT_TRUE(modules.GetCheck(4));
        EXPECT_FALSE(modules.GetCheck(5));
        EXPECT_EQ(ListOf(user, kRepeatRecogListId).GetItemText(0, 0), L"Lane 1");
        // 2500 ms divided by 1000 gives 2; the remaining half second is not shown.
        EXPECT_EQ(ListOf(user, kRepeatRecogListId).GetItemText(0, 1), L"2");
        EXPECT_TRUE(ListOf(user, kRepeatRecogListId).GetCheck(0));
        EXPECT_EQ(ListOf(user, kCheckIOOrderListId).GetItemText(1, 1), L"500");
        EXPECT_EQ(ListOf(user, kGuestPlateListId).GetItemText(2, 1), L"30000");
        EXPECT_TRUE(ListOf(user, kGuestPlateListId).GetCheck(1));
        // OK is clicked without any edit, so every difference found below comes from showing the
        // values and reading them back.
        user.Click(ui::IDOK);
    });
    ASSERT_EQ(result, ui::IDOK);
    EXPECT_TRUE(SameRows(t.mapping, before.mapping));
    EXPECT_EQ(t.triggers[0].TimeOut_ms, 2000);  // shown in whole seconds
    for (size_t i = 0; i < t.triggers.size(); ++i) {
        // OK sets Reserved to 1 in every lane although 0 was handed in. For this reason the
        // trigger rows are compared field by field and not with SameRows.
        EXPECT_EQ(t.triggers[i].Reserved, 1) << i;
        EXPECT_EQ(t.triggers[i].EnableRepeatRecog, before.triggers[i].EnableRepeatRecog) << i;
        EXPECT_EQ(t.triggers[i].Check_IO_Order, before.triggers[i].Check_IO_Order) << i;
        EXPECT_EQ(t.triggers[i].IOGroupCheckTime_ms, before.triggers[i].IOGroupCheckTime_ms) << i;
        EXPECT_EQ(t.triggers[i].DelayTriggerRecog_ms, before.triggers[i].DelayTriggerRecog_ms) << i;
    }
    // A whole number of seconds survives the round trip: 20000 is shown as 20 and stored as 20000
    // again.
    EXPECT_EQ(t.triggers[1].TimeOut_ms, 20000);
    EXPECT_EQ(t.guest, before.guest);
}

TEST_F(IOTriggerCfgDlgTest, ChoicesAndChecksComeBackAsStoredValues) {
    IOTables t = ThreeIOLanes();
    const auto result = Open(3, t, [](User& user) {
        Choose(user, kInputModuleListId, 2, 1, L"Module 9");  // lane 1, input 3
        Choose(user, kInputPinListId, 2, 1, L"Pin 16");
        user.CheckRow(kInputModuleListId, 2, true);
        Choose(user, kInputModuleListId, 9, 1, L"Un Mapping");  // lane 3, input 2
        // This list counts in seconds, so 210 is stored as 210000. The IO-order list below counts
        // in milliseconds and stores 1000 as it stands.
        Choose(user, kRepeatRecogListId, 1, 1, L"210");
        user.CheckRow(kCheckIOOrderListId, 2, true);
        Choose(user, kCheckIOOrderListId, 2, 1, L"1000");
        // The check mark goes to the guest table and the time to the trigger table, so one row of
        // this list writes to two places.
        user.CheckRow(kGuestPlateListId, 0, true);
        Choose(user, kGuestPlateListId, 0, 1, L"0");
        user.Click(ui::IDOK);
    });
    ASSERT_EQ(result, ui::IDOK);
    EXPECT_EQ(t.mapping[0].Module[2], 8);
    EXPECT_EQ(t.mapping[0].Pin[2], 15);
    EXPECT_EQ(t.mapping[0].Enable[2], 1);
    EXPECT_EQ(t.mapping[0].bSet, 0);  // the valid flags are left as they were
    // Modules use the same not-mapped marker as pins.
    EXPECT_EQ(t.mapping[2].Module[1], kInputPinNotMapped);
    EXPECT_EQ(t.triggers[1].TimeOut_ms, 210000);
    EXPECT_EQ(t.triggers[2].Check_IO_Order, 1);
    EXPECT_EQ(t.triggers[2].IOGroupCheckTime_ms, 1000);
    EXPECT_EQ(t.guest[0], 1);
    EXPECT_EQ(t.triggers[0].DelayTriggerRecog_ms, 0);
}

TEST_F(IOTriggerCfgDlgTest, CancelChangesNothing) {
    IOTables t = ThreeIOLanes();
    const IOTables before = t;
    const auto result = Open(3, t, [](User& user) {
        Choose(user, kInputModuleListId, 0, 1, L"Module 1");
        user.CheckRow(kGuestPlateListId, 0, true);
        user.Click(ui::IDCANCEL);
    });
    EXPECT_EQ(result, ui::IDCANCEL);
    EXPECT_TRUE(SameRows(t.mapping, before.mapping));
    // Comparing the bytes also shows that Reserved was not set, as that happens only on the way
    // through OK.
    EXPECT_TRUE(SameRows(t.triggers, before.triggers));
    EXPECT_EQ(t.guest, before.guest);
}

TEST_F(IOTriggerCfgDlgTest, TablesOfAnotherSizeAreNotExchanged) {
    IOTables t = ThreeIOLanes();
    // The mapping is one row short and the trigger table one row long. Unlike the gate dialog,
    // which takes the first rows of a longer table, this one refuses the longer trigger table too.
    std::vector<LaneIOMapp2DVRIO> shortMapping(t.mapping.begin(), t.mapping.begin() + 2);
    std::vector<tagLaneInIOTriggerInfo> longTriggers = t.triggers;
    longTriggers.push_back({});
    // The test builds the dialog itself instead of calling Open, because it has to hand in misfit
    // tables and look at m_TriggerInfo after the run.
    ui::testing::SetScriptForClass<CLaneInputIOTriggerCfgDlg>([](User& user) {
        // Nothing was taken: every input shows unmapped, every time 0.
        EXPECT_EQ(ListOf(user, kInputModuleListId).GetItemText(5, 1), L"Un Mapping");
        // Had the long table been taken, lane 2 would show 20 here, and row 5 above would show
        // "Module 2" from the short mapping.
        EXPECT_EQ(ListOf(user, kRepeatRecogListId).GetItemText(1, 1), L"0");
        user.Click(ui::IDOK);
    });
    CLaneInputIOTriggerCfgDlg dlg;
    dlg.SetLaneCount(3);
    dlg.SetIOMapping(shortMapping);
    dlg.SetTriggerInfo(longTriggers);
    ASSERT_EQ(dlg.DoModal(), ui::IDOK);
    // The copy is taken just before the read, so the comparison covers GetIOMapping alone.
    const auto shortBefore = shortMapping;
    dlg.GetIOMapping(shortMapping);
    EXPECT_TRUE(SameRows(shortMapping, shortBefore));
    // With the trigger table refused, even OK leaves Reserved at 0, in contrast to the rows that
    // were exchanged properly.
    for (const auto& row : dlg.m_TriggerInfo) EXPECT_EQ(row.Reserved, 0);
}

}  // namespace
}  // namespace lanekeeper::testing
