// The file name dialog: the preview of the sample record, when it refreshes, time parts without a
// doubled separator, the sample column, the plate-zone mode without an entry, and Cancel.
#include "lanekeeper/export/CUserDefNameCfgDlg.h"
#include "lanekeeper/export/tests/ExportDialogTestSupport.h"
#include "platform/base/text.h"

namespace lanekeeper::testing {
namespace {

constexpr wchar_t kNames[] = L"ExportFile_FileName";

// Four year digits, five two-digit parts and three for the milliseconds make 17, the form the name
// uses when every time part is on.
std::wstring Digits(const SYSTEMTIME& t) {
    return platform::FormatW(L"%04d%02d%02d%02d%02d%02d%03d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                             t.wSecond, t.wMilliseconds);
}

class UserDefNameCfgDlgTest : public ExportDialogTest {
  protected:
    // The script is registered before the dialog is opened, because DoModal returns only once the
    // script has closed it.
    intptr_t Run(ui::testing::DialogScript script) {
        ui::testing::SetScriptForClass<CUserDefNameCfgDlg>(std::move(script));
        CUserDefNameCfgDlg dlg;
        // Must be stored before DoModal: the scripts compare against it while the dialog is still
        // running.
        sampleTime_ = dlg.m_SampleLog.RecogEventLocalTime;
        return dlg.DoModal();
    }
    static std::wstring Preview(User& user) { return ui::GetWindowText(user.Item(kFileNamePreviewId)); }
    SYSTEMTIME sampleTime_{};
};

// The sample record supplies VYR789 as recognised plate, VYR689 as matched plate, lane 2 and its
// own event time.
TEST_F(UserDefNameCfgDlgTest, ThePreviewNamesTheSampleRecord) {
    Run([this](User& user) {
        EXPECT_EQ(Preview(user), L"EVENT_VYR789_VYR689_2_" + Digits(sampleTime_));
        EXPECT_EQ(Digits(sampleTime_).size(), 17u);
        // Every item off leaves the prefix, then nothing.
        for (int i = 0; i < 10; ++i) user.CheckRow(kFileNameItemListId, i, false);
        EXPECT_EQ(Preview(user), L"EVENT_");
        user.Check(kFileNamePrefixCheckId, false);
        EXPECT_EQ(Preview(user), L"");
        user.Click(ui::IDCANCEL);
    });
}

// Typing alone does not rebuild the preview. Ticking a box, changing a list row or leaving the
// prefix field does, and the rebuild then picks up all the text typed so far.
TEST_F(UserDefNameCfgDlgTest, ATypedSuffixShowsOnlyAtTheNextRefresh) {
    Run([](User& user) {
        user.Check(kFileNameSuffixCheckId, true);
        const std::wstring before = Preview(user);
        user.Type(kFileNameSuffixId, L"_END");
        EXPECT_EQ(Preview(user), before);
        // Text typed into the preview goes at the next refresh.
        user.Type(kFileNamePreviewId, L"typed");
        // Row 1 is the matched plate, so VYR689 drops out of the name and its key is saved as 0
        // below.
        user.CheckRow(kFileNameItemListId, 1, false);
        // Cutting the known beginning off the earlier preview leaves just the time digits.
        EXPECT_EQ(Preview(user), L"EVENT_VYR789_2_" +
                                     before.substr(std::wstring(L"EVENT_VYR789_VYR689_2_").size()) + L"_END");
        // Leaving the prefix box refreshes too.
        user.Type(kFileNamePrefixId, L"P-");
        // Moving the focus away makes the prefix field lose it, and that triggers the refresh.
        user.Focus(kFileNameSeparationId);
        // Eleven characters cover P-VYR789_2_ and stop before the time.
        EXPECT_EQ(Preview(user).substr(0, 11), L"P-VYR789_2_");
        user.Click(ui::IDOK);
    });
    EXPECT_EQ(Key(kNames, L"SuffixContent"), L"_END");
    EXPECT_EQ(Key(kNames, L"EnSuffix"), L"1");
    EXPECT_EQ(Key(kNames, L"PrefixContent"), L"P-");
    EXPECT_EQ(Key(kNames, L"MatchPlateID"), L"0");
    EXPECT_EQ(Key(kNames, L"PlateIDZone"), L"0");
    EXPECT_EQ(Key(kNames, L"RecogPlateID"), L"1");
}

TEST_F(UserDefNameCfgDlgTest, TimeWithoutPartsLeavesNoDoubleSeparatorAndBothItemsGetTheParts) {
    // This item stands after the time, so an empty time lies between two filled items: the name
    // must read 2_1, not 2__1.
    Put(kNames, L"RecogFKLocalCamID", L"1");
    Run([](User& user) {
        for (int part = 0; part < 7; ++part) user.CheckRow(kFileNameTimePartsId, part, false);
        EXPECT_EQ(Preview(user), L"EVENT_VYR789_VYR689_2_1");
        // Part 3 is the hour.
        user.CheckRow(kFileNameTimePartsId, 3, true);
        EXPECT_EQ(Preview(user).find(L"__"), std::wstring::npos) << Preview(user);
        user.Click(ui::IDOK);
    });
    // The dialog has one list of parts, and OK writes it to both the UTC and the local time.
    for (const std::wstring time : {L"RecogEventUTCTime", L"RecogEventLocalTime"}) {
        EXPECT_EQ(Key(kNames, time + L"_Hour"), L"1") << time;
        EXPECT_EQ(Key(kNames, time + L"_Min"), L"0") << time;
    }
}

// The zone mode and the missing year are set beforehand to show that the column ignores them: row
// 3 still has its 18 digits and row 8 the full time. Rows marked null are skipped in the loop.
TEST_F(UserDefNameCfgDlgTest, TheSampleColumnKeepsItsOwnFormat) {
    Put(kNames, L"PlateZoneMode", L"1");
    Put(kNames, L"RecogEventLocalTime_Year", L"0");
    Run([this](User& user) {
        auto& items = ListOf(user, kFileNameItemListId);
        const wchar_t* expected[] = {L"VYR789", L"VYR689", L"160147", L"099098097096095094",
                                     L"21",     L"2",      L"0",      nullptr,
                                     nullptr,   L"1"};
        for (int i = 0; i < 10; ++i) {
            if (!expected[i]) continue;
            EXPECT_EQ(items.GetItemText(i, 1), expected[i]) << i;
        }
        EXPECT_EQ(items.GetItemText(8, 1), Digits(sampleTime_));
        EXPECT_EQ(items.GetItemText(2, 0), L"Plate Region");
        user.Click(ui::IDCANCEL);
    });
}

TEST_F(UserDefNameCfgDlgTest, APlateZoneModeWithoutAnEntryIsSavedAsMinusOne) {
    Put(kNames, L"PlateZoneMode", L"2");
    Put(kNames, L"PlateIDZone", L"1");
    Run([](User& user) {
        // The box has no entry for mode 2, so nothing is selected, and OK saves that -1 in place
        // of the 2.
        EXPECT_EQ(ui::SendMessage(user.Item(kFileNameZoneModeId), ui::CB_GETCURSEL), -1);
        // Any mode but 0 writes the four corners.
        EXPECT_NE(Preview(user).find(L"_0555032207150469_"), std::wstring::npos) << Preview(user);
        user.Click(ui::IDOK);
    });
    EXPECT_EQ(Key(kNames, L"PlateZoneMode"), L"-1");
}

// One control of each kind is changed before Cancel, and the whole settings text is compared, so a
// handler that saved at once would be noticed.
TEST_F(UserDefNameCfgDlgTest, CancelLeavesTheSectionAlone) {
    Put(kNames, L"PrefixContent", L"KEEP_");
    const std::string before = SettingsText();
    EXPECT_EQ(Run([](User& user) {
                  user.Type(kFileNamePrefixId, L"NEW_");
                  user.Check(kFileNameSuffixCheckId, true);
                  user.CheckRow(kFileNameItemListId, 0, false);
                  user.CheckRow(kFileNameTimePartsId, 0, false);
                  user.Select(kFileNameZoneModeId, 1);
                  user.Click(ui::IDCANCEL);
              }),
              ui::IDCANCEL);
    EXPECT_EQ(SettingsText(), before);
}

}  // namespace
}  // namespace lanekeeper::testing
