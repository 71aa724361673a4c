// The output item dialog: what OK writes to [ExportFile_Item], the time output mode a stored pair
// selects and the pair it saves back, the plate-zone mode without a matching entry, and "Select All".
#include "lanekeeper/export/COutputItemCfgDlg.h"
#include "lanekeeper/export/CUserDefFileName.h"
#include "lanekeeper/export/tests/ExportDialogTestSupport.h"

namespace lanekeeper::testing {
namespace {

// Each case stores keys in the settings, runs the dialog modally with a scripted user, and reads
// the keys back after it has closed. The script acts while the dialog is open, so checks on
// controls stand inside it and checks on saved keys follow it. Storing and reading go through the
// same section, and a key that was never stored shows what the dialog takes as its default.
constexpr wchar_t kItems[] = L"ExportFile_Item";
constexpr const wchar_t* kParts[] = {L"Year", L"Mon", L"Day", L"Hour", L"Min", L"Sec", L"ms"};

class OutputItemCfgDlgTest : public ExportDialogTest {
  protected:
    // The script is registered for the dialog class before DoModal, which returns the id of the
    // button the script closed it with.
    intptr_t Run(ui::testing::DialogScript script) {
        ui::testing::SetScriptForClass<COutputItemCfgDlg>(std::move(script));
        COutputItemCfgDlg dlg;
        return dlg.DoModal();
    }
    // An absent key reads as a marker text, so it can't be confused with a key stored as 0 or left
    // empty.
    std::wstring Item(const std::wstring& key) const { return Key(kItems, key).value_or(L"<missing>"); }
};

// Three keys are stored as 0 and the rest are absent. Absent ones show as checked and OK writes
// them as 1, so the section is complete afterwards.
TEST_F(OutputItemCfgDlgTest, OkWithoutAChangeWritesEveryKeyItShows) {
    Put(kItems, L"MessageID", L"0");
    Put(kItems, L"_RecogMsg_UnRecog_Export", L"0");
    Put(kItems, L"RecogEventLocalTime_Sec", L"0");
    EXPECT_EQ(Run([](User& user) {
                  auto& items = ListOf(user, kOutputItemListId);
                  ASSERT_EQ(items.GetItemCount(), 10);
                  EXPECT_EQ(items.GetItemText(4, 0), L"Messages");
                  // Row 4 is MessageID, stored as 0; row 0 has no stored key and is checked by
                  // default.
                  EXPECT_FALSE(items.GetCheck(4));
                  EXPECT_TRUE(items.GetCheck(0));
                  // Row 5 is Sec, counted from 0 in the order of kParts.
                  EXPECT_FALSE(ListOf(user, kOutputItemTimePartsId).GetCheck(5));
                  user.Click(ui::IDOK);
              }),
              ui::IDOK);
    for (const std::wstring& item : CUserDefFileName::AllItemNames())
        EXPECT_EQ(Item(item), item == L"MessageID" ? L"0" : L"1") << item;
    for (const wchar_t* kind : {L"_RecogMsg_RegisterVehicle", L"_RecogMsg_RegVehicle_SchDeny",
                                L"_RecogMsg_UnregisterVehicle", L"_RecogMsg_UnRegVehicle_SchDeny"})
        EXPECT_EQ(Item(std::wstring(kind) + L"_Export"), L"1") << kind;
    EXPECT_EQ(Item(L"_RecogMsg_UnRecog_Export"), L"0");
    for (const std::wstring time : {L"RecogEventUTCTime", L"RecogEventLocalTime"}) {
        // Only the local time's Sec was stored as 0, yet the UTC key becomes 0 too: one parts list
        // is saved to both times.
        for (const wchar_t* part : kParts)
            EXPECT_EQ(Item(time + L"_" + part), std::wstring(part) == L"Sec" ? L"0" : L"1") << time << part;
        EXPECT_EQ(Item(time + L"_DateMode"), L"3") << time;
        EXPECT_EQ(Item(time + L"_TimeMode"), L"3") << time;
    }
    EXPECT_EQ(Item(L"PlateZoneMode"), L"0");
}

// The saved pair belongs to the selected entry and may differ from the stored one: 4/3 and 2/6
// both select entry 0 and come back as 4/5, 1/1 selects entry 7 and comes back as 3/1, while 2/0
// stays as it is.
TEST_F(OutputItemCfgDlgTest, AStoredPairSelectsItsEntryAndOkSavesTheEntrysPair) {
    const struct {
        const wchar_t *date, *time;
        int entry;
        const wchar_t *savedDate, *savedTime;
    } cases[] = {
        {nullptr, nullptr, 8, L"3", L"3"}, {L"4", L"3", 0, L"4", L"5"}, {L"1", L"1", 7, L"3", L"1"},
        {L"2", L"0", 1, L"2", L"0"},       {L"0", L"3", 4, L"0", L"3"}, {L"2", L"6", 0, L"4", L"5"},
    };
    for (const auto& c : cases) {
        // Without this, the pairs saved by the case before would still be there.
        fs::remove(Settings());
        // A null date leaves both keys absent, which selects entry 8, the pair 3/3.
        if (c.date) {
            Put(kItems, L"RecogEventLocalTime_DateMode", c.date);
            Put(kItems, L"RecogEventLocalTime_TimeMode", c.time);
        }
        Run([&c](User& user) {
            auto& combo = *static_cast<ui::CComboBox*>(ui::FromHandle(user.Item(kOutputItemTimeModeId)));
            EXPECT_EQ(combo.GetCount(), 9);
            EXPECT_EQ(combo.GetCurSel(), c.entry) << c.entry;
            // The parts list is there only for the digit format.
            EXPECT_EQ(ui::IsWindowVisible(user.Item(kOutputItemTimePartsId)), c.entry == 0);
            user.Click(ui::IDOK);
        });
        // Only the local time's pair was stored, but OK writes the selected entry's pair to both
        // times.
        for (const wchar_t* time : {L"RecogEventUTCTime", L"RecogEventLocalTime"}) {
            EXPECT_EQ(Item(std::wstring(time) + L"_DateMode"), c.savedDate) << c.entry << time;
            EXPECT_EQ(Item(std::wstring(time) + L"_TimeMode"), c.savedTime) << c.entry << time;
        }
    }
}

TEST_F(OutputItemCfgDlgTest, TimePartsAreSavedForBothItemsAlsoWhileHidden) {
    Run([](User& user) {
        // With no stored pair the dialog opens on entry 8, where the parts list is hidden, so
        // entry 0 has to be selected before a part can be unchecked.
        user.Select(kOutputItemTimeModeId, 0);
        ASSERT_TRUE(ui::IsWindowVisible(user.Item(kOutputItemTimePartsId)));
        user.CheckRow(kOutputItemTimePartsId, 6, false);
        user.Select(kOutputItemTimeModeId, 5);
        EXPECT_FALSE(ui::IsWindowVisible(user.Item(kOutputItemTimePartsId)));
        user.Click(ui::IDOK);
    });
    for (const wchar_t* time : {L"RecogEventUTCTime_ms", L"RecogEventLocalTime_ms"})
        EXPECT_EQ(Item(time), L"0");
    // Entry 5 stands for the pair 2/1; the unchecked ms is saved along with it.
    EXPECT_EQ(Item(L"RecogEventUTCTime_DateMode"), L"2");
    EXPECT_EQ(Item(L"RecogEventUTCTime_TimeMode"), L"1");
}

// The combo box reports -1 when nothing is selected, and OK stores that in place of the 2.
TEST_F(OutputItemCfgDlgTest, APlateZoneModeWithoutAnEntryIsSavedAsMinusOne) {
    Put(kItems, L"PlateZoneMode", L"2");
    Run([](User& user) {
        EXPECT_EQ(ui::SendMessage(user.Item(kOutputItemZoneModeId), ui::CB_GETCURSEL), -1);
        user.Click(ui::IDOK);
    });
    EXPECT_EQ(Item(L"PlateZoneMode"), L"-1");
}

TEST_F(OutputItemCfgDlgTest, SelectAllFollowsTheRowsAndSetsThem) {
    Put(kItems, L"LaneID", L"0");
    EXPECT_EQ(Run([](User& user) {
                  auto isChecked = [&user] {
                      return ui::SendMessage(user.Item(kOutputItemSelectAllId), ui::BM_GETCHECK) ==
                             ui::BST_CHECKED;
                  };
                  EXPECT_FALSE(isChecked());
                  // Row 5 is LaneID, the one row not checked at the start, so checking it
                  // completes the list and the box follows.
                  user.CheckRow(kOutputItemListId, 5, true);
                  EXPECT_TRUE(isChecked());
                  user.CheckRow(kOutputItemListId, 0, false);
                  EXPECT_FALSE(isChecked());
                  user.Click(kOutputItemSelectAllId);
                  EXPECT_TRUE(isChecked());
                  auto& items = ListOf(user, kOutputItemListId);
                  for (int i = 0; i < items.GetItemCount(); ++i) EXPECT_TRUE(items.GetCheck(i)) << i;
                  user.Click(kOutputItemSelectAllId);
                  for (int i = 0; i < items.GetItemCount(); ++i) EXPECT_FALSE(items.GetCheck(i)) << i;
                  // Every row is unchecked by now, so a save would have written 0 for each item.
                  user.Click(ui::IDCANCEL);
              }),
              ui::IDCANCEL);
    // LaneID would read 0 after a save as well; the absent RecogPlateID is what proves that Cancel
    // wrote nothing.
    EXPECT_EQ(Item(L"LaneID"), L"0");
    EXPECT_EQ(Item(L"RecogPlateID"), L"<missing>") << "Cancel wrote a key";
}

}  // namespace
}  // namespace lanekeeper::testing
