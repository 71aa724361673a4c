// The gate dialog run as its opener runs it: the gate table and the default schedules are handed in,
// the operator works in the three lists, and on OK the tables come back.
#include "lanekeeper/shell/CGateCfgDlg.h"
#include "lanekeeper/shell/tests/DialogTestHelpers.h"

namespace lanekeeper::testing {
namespace {

// Both vectors are indexed by lane, and both live on the caller's side. The dialog works on its
// own copies, so a GateTables copied before the run is enough to prove what changed.
struct GateTables {
    std::vector<tagLaneGateInfo> gates;
    std::vector<uint8_t> schedules;
};

GateTables ThreeGateLanes() {
    GateTables t;
    // Outputs are stored from zero and shown from one: lane 2 holds module 2 and pin 3, which the
    // lists show as "Module 3" and "Pin 4". Lane 1 carries the not-mapped marker, while lane 3
    // uses 0, which is a real output.
    t.gates = {{0, kGateOutputNotMapped, kGateOutputNotMapped,
                R"({"msg_triggers":{"1":{"output_module":0,"output_id":2}}})"},
               {1, 2, 3, ""},
               {1, 0, 0, R"({"msg_triggers":{}})"}};
    // 255 is the largest value the byte holds and is shown as 256, so the step from stored to
    // shown value must not be done in eight bits.
    t.schedules = {255, 100, 0};
    return t;
}

bool SameGates(const std::vector<tagLaneGateInfo>& a, const std::vector<tagLaneGateInfo>& b) {
    // Comparing the sizes first lets the loop index both vectors with one counter.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].EnGate != b[i].EnGate || a[i].Sel_Output_Module != b[i].Sel_Output_Module ||
            a[i].Sel_Output_Pin != b[i].Sel_Output_Pin || a[i].Msg_Trigger != b[i].Msg_Trigger)
            return false;
    return true;
}

class GateCfgDlgTest : public DriverTest {
  protected:
    // Plays the gate store's opener: copy in, run, copy back on IDOK.
    intptr_t Open(int laneCount, GateTables& t, ui::testing::DialogScript script) {
        // The script must be registered before DoModal, which returns only once the dialog has
        // been closed.
        ui::testing::SetScriptForClass<CGateCfgDlg>(std::move(script));
        CGateCfgDlg dlg;
        // A count of 0 skips the call, so the dialog runs with the lane state it was constructed
        // with.
        if (laneCount > 0) dlg.SetLaneCount(laneCount);
        // The lane count has to be set first, because the gate table is accepted or refused by
        // comparing its size with it.
        dlg.SetGateInfo(t.gates);
        if (t.schedules.size() >= dlg.m_DefaultSchedules.size())
            std::copy_n(t.schedules.begin(), dlg.m_DefaultSchedules.size(), dlg.m_DefaultSchedules.begin());
        const intptr_t result = dlg.DoModal();
        if (result == ui::IDOK) {
            dlg.GetGateInfo(t.gates);
            // The smaller size bounds the copy, so neither vector is overrun when their lengths
            // differ.
            const size_t n = std::min(t.schedules.size(), dlg.m_DefaultSchedules.size());
            std::copy_n(dlg.m_DefaultSchedules.begin(), n, t.schedules.begin());
        }
        return result;
    }
};

TEST_F(GateCfgDlgTest, ShowsTheLanesAndStoresTheChosenOutputs) {
    GateTables t = ThreeGateLanes();
    const GateTables before = t;
    const auto result = Open(3, t, [](User& user) {
        CDataListCtrl& modules = ListOf(user, kGateModuleListId);
        CDataListCtrl& pins = ListOf(user, kGatePinListId);
        CDataListCtrl& schedules = ListOf(user, kGateScheduleListId);
        // A failed ASSERT leaves only this script, not the test body, which goes on with whatever
        // Open returns.
        ASSERT_EQ(modules.GetItemCount(), 3);
        EXPECT_EQ(modules.GetItemText(0, 0), L"Lane 1");
        EXPECT_EQ(modules.GetItemText(0, 1), L"Un Mapping");
        EXPECT_EQ(pins.GetItemText(0, 1), L"Un Mapping");
        EXPECT_EQ(modules.GetItemText(1, 1), L"Module 3");
        EXPECT_EQ(pins.GetItemText(1, 1), L"Pin 4");
        EXPECT_FALSE(modules.GetCheck(0));
        EXPECT_TRUE(modules.GetCheck(1));
        EXPECT_EQ(schedules.GetItemText(0, 0), L"256");
        EXPECT_EQ(schedules.GetItemText(1, 0), L"101");  // not among the choices, shown as it is

        // The choices are given as shown text and come back one lower: "Module 9" as 8, "Pin 16"
        // as 15 and schedule "32" as 31. The schedule list has its value in column 0, the other
        // two in column 1.
        Choose(user, kGateModuleListId, 1, 1, L"Module 9");
        Choose(user, kGatePinListId, 1, 1, L"Pin 16");
        Choose(user, kGateScheduleListId, 2, 0, L"32");
        // Only the check marks of lanes 1 and 3 are touched, so their outputs must survive the
        // change of EnGate.
        user.CheckRow(kGateModuleListId, 0, true);
        user.CheckRow(kGateModuleListId, 2, false);
        user.Click(ui::IDOK);
    });
    ASSERT_EQ(result, ui::IDOK);
    EXPECT_EQ(t.gates[0].EnGate, 1);
    EXPECT_EQ(t.gates[0].Sel_Output_Module, kGateOutputNotMapped);
    EXPECT_EQ(t.gates[0].Sel_Output_Pin, kGateOutputNotMapped);
    EXPECT_EQ(t.gates[1].Sel_Output_Module, 8);
    EXPECT_EQ(t.gates[1].Sel_Output_Pin, 15);
    EXPECT_EQ(t.gates[2].EnGate, 0);
    EXPECT_EQ(t.gates[2].Sel_Output_Module, 0);
    // None of the edits made here concerns the trigger text, so it has to pass through the dialog
    // unchanged.
    for (size_t i = 0; i < t.gates.size(); ++i)
        EXPECT_EQ(t.gates[i].Msg_Trigger, before.gates[i].Msg_Trigger);
    // 100 comes back although it is not among the choices, so an untouched row keeps its value
    // instead of falling back to a listed one.
    EXPECT_EQ(t.schedules, (std::vector<uint8_t>{255, 100, 31}));
}

TEST_F(GateCfgDlgTest, CancelChangesNothing) {
    GateTables t = ThreeGateLanes();
    const GateTables before = t;
    const auto result = Open(3, t, [](User& user) {
        // Both edits would show if they leaked out: "Module 1" would put 0 over the not-mapped
        // marker, and schedule "1" would put 0 over 255.
        Choose(user, kGateModuleListId, 0, 1, L"Module 1");
        Choose(user, kGateScheduleListId, 0, 0, L"1");
        user.Click(ui::IDCANCEL);
    });
    EXPECT_EQ(result, ui::IDCANCEL);
    EXPECT_TRUE(SameGates(t.gates, before.gates));
    EXPECT_EQ(t.schedules, before.schedules);
}

TEST_F(GateCfgDlgTest, NoLanesGiveEmptyListsAndOkChangesNothing) {
    GateTables t = ThreeGateLanes();
    const GateTables before = t;
    const auto result = Open(0, t, [](User& user) {
        for (ui::UINT id : {kGateModuleListId, kGatePinListId, kGateScheduleListId}) {
            EXPECT_EQ(ListOf(user, id).GetItemCount(), 0) << id;
            // The columns are built even without lanes, so an empty list still has its headings.
            EXPECT_GT(ListOf(user, id).GetColumnCount(), 0) << id;
        }
        // OK is still accepted, so the copy back in Open does run and must leave the three-row
        // tables alone.
        user.Click(ui::IDOK);
    });
    EXPECT_EQ(result, ui::IDOK);
    EXPECT_TRUE(SameGates(t.gates, before.gates));
    EXPECT_EQ(t.schedules, before.schedules);
}

TEST_F(GateCfgDlgTest, TablesThatDoNotFitAreNotExchanged) {
    CGateCfgDlg dlg;
    dlg.SetLaneCount(3);
    // Two rows cannot fill three lanes. The table is refused as a whole, so row 0 keeps the marker
    // instead of taking the 4.
    std::vector<tagLaneGateInfo> shorter(2, tagLaneGateInfo{1, 4, 4, "x"});
    dlg.SetGateInfo(shorter);
    EXPECT_EQ(dlg.m_GateInfo[0].Sel_Output_Module, kGateOutputNotMapped);
    std::vector<tagLaneGateInfo> longer(4, tagLaneGateInfo{1, 4, 4, "x"});
    // Nothing has been taken yet, so the dialog still holds unmapped rows. The 4 that stays in the
    // caller's row shows that a table longer than the lane count is not written to.
    dlg.GetGateInfo(longer);
    EXPECT_EQ(longer[0].Sel_Output_Module, 4);
    dlg.SetGateInfo(longer);  // more rows than lanes: the first three are taken
    EXPECT_EQ(dlg.m_GateInfo[2].Msg_Trigger, "x");
    dlg.GetGateInfo(shorter);  // fewer rows than lanes: filled from the first ones
    EXPECT_EQ(shorter[1].Sel_Output_Pin, 4);
}

}  // namespace
}  // namespace lanekeeper::testing
