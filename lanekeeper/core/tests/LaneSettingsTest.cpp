// Lane settings files: what each section loads into the core's rows (one small INI per section), the
// defaults without files, values cut by the read buffers, duplicate PVD regions, the choice of the
// core settings file, and the save operations that tests of other parts rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/paths.h"

namespace lanekeeper::testing {
namespace {

// Loading is a separate step and not part of the set-up, because each test first writes the INI
// files that the core shall read.
class LaneSettingsTest : public CoreFixture {
  protected:
    // The arrays are initialised before the sections are loaded, so that file values overwrite the
    // defaults and not the reverse. The caller owns the core.
    std::unique_ptr<CVCoreProc> Load() {
        auto core = std::make_unique<CVCoreProc>();
        core->InitLaneArrays();
        LoadLaneSections(*core);
        return core;
    }
};

TEST_F(LaneSettingsTest, WithoutFilesEveryLaneIsOffMotionTriggeredAndWithoutCamerasAndNothingIsWritten) {
    auto core = Load();
    core->LoadAllLaneSetting();
    core->LoadBKLogInfo();
    for (int lane = 0; lane < kCoreLaneCount; ++lane) {
        SCOPED_TRACE(lane);
        EXPECT_EQ(core->m_LaneBasicInfo[lane].EnLane, 0);
        tagLaneMapp2CamInfo row;
        // Every lane of the table answers with a row, also one without a section in any file.
        ASSERT_EQ(core->GetLaneCamInfo(lane, row), 1);
        // This default applies to a missing key only. A key that is present but holds no number
        // reads as 0, as the next test shows.
        EXPECT_EQ(row.Recog_TriggerMode, 1);
        EXPECT_EQ(row.RecogCam, -1);
        for (int cam : row.RecogCamArray) EXPECT_EQ(cam, -1);
        EXPECT_EQ(core->m_LaneCardReader[lane].ModuleId, -1);
        for (int cam : core->m_LaneOViewCams[lane].CamIDs) EXPECT_EQ(cam, -1);
    }
    EXPECT_EQ(core->m_pBKRecogLog->GetKeepDays(), 0);
    // Without a setting, the picture folder is LPR/RecogImg below the program path, and it exists
    // as a directory after loading.
    EXPECT_EQ(core->m_BKImageFolder, Exe() + L"LPR/RecogImg");
    EXPECT_TRUE(std::filesystem::is_directory(Path("LPR/RecogImg")));
    EXPECT_TRUE(core->m_PVDRegionKeys.empty());
    // Reading the defaults must not write them back, so neither INI file may appear.
    EXPECT_FALSE(std::filesystem::exists(Path("LPR/Lanekeeper.ini")));
    EXPECT_FALSE(std::filesystem::exists(Path("ZnPVDMappingLPRCam.ini")));
}

// One INI per section, each with the value that shows the read rule.
TEST_F(LaneSettingsTest, SectionsLoadTheirKeysByTheNumberRule) {
    // Each case has the lines to write, a reader for one field and the expected value. The readers
    // are lambdas without captures, so they convert to plain function pointers, and they take a
    // non-const core because one of them still has to load its section.
    struct Case {
        std::vector<IniLine> ini;
        int (*field)(CVCoreProc&);
        int expected;
    };
    // A number is read from the start of the text: leading blanks are skipped and reading stops at
    // the first other character, so "  -3xyz" gives -3. Text without digits gives 0, not the
    // default of the field. RecogCam also fills slot 0, IsPVD turns 7 into 1, and LaneDirection
    // keeps a 5 as it is.
    const Case cases[] = {
        {{{L"LocalLaneBasicWorkInfo_2", L"EnLane", L"1"}},
         [](CVCoreProc& c) { return c.m_LaneBasicInfo[2].EnLane; },
         1},
        {{{L"LocalLaneBasicWorkInfo_2", L"LaneDirection", L"5"}},
         [](CVCoreProc& c) { return c.m_LaneBasicInfo[2].LaneDirection; },
         5},
        {{{L"LocalLaneBasicWorkInfo_2", L"FaultTolerantNum", L"  -3xyz"}},
         [](CVCoreProc& c) { return c.m_LaneBasicInfo[2].FaultTolerantNum; },
         -3},
        {{{L"LocalLaneSrcInfo_2", L"RecogCam", L""}},
         [](CVCoreProc& c) { return c.m_LaneCamInfo[2].RecogCam; },
         0},
        {{{L"LocalLaneSrcInfo_2", L"RecogCam", L"7"}},
         [](CVCoreProc& c) { return c.m_LaneCamInfo[2].RecogCamArray[0]; },
         7},
        {{{L"LocalLaneSrcInfo_2", L"RecogCam_3", L"9"}},
         [](CVCoreProc& c) { return c.m_LaneCamInfo[2].RecogCamArray[3]; },
         9},
        {{{L"LocalLaneSrcInfo_2", L"IsPVD", L"7"}},
         [](CVCoreProc& c) { return c.m_LaneCamInfo[2].IsPVD; },
         1},
        {{{L"LocalLaneSrcInfo_2", L"Recog_TriggerMode", L"abc"}},
         [](CVCoreProc& c) { return c.m_LaneCamInfo[2].Recog_TriggerMode; },
         0},
        {{{L"LocalLaneSrcInfo_2", L"ParkingId", L"12"}},
         [](CVCoreProc& c) { return c.m_LaneCamInfo[2].ParkingId; },
         12},
        {{{L"LocalLaneSrcInfo_2", L"PVDCamID", L"4"}},
         [](CVCoreProc& c) { return c.m_LaneCamInfo[2].PVDCamID; },
         4},
        {{{L"Lane_2_CardReader_Info", L"CardReaderId", L"3"}},
         [](CVCoreProc& c) { return c.m_LaneCardReader[2].CardReaderId; },
         3},
        {{{L"General", L"KeepDays", L"30"}},
         [](CVCoreProc& c) { return c.m_pBKRecogLog->GetKeepDays(); },
         30},
        {{{L"BKLogInfo", L"Enable_UserBKImage", L"1"}},
         [](CVCoreProc& c) {
             // LoadBKLogInfo reads this section, so it has to run before the field is returned.
             c.LoadBKLogInfo();
             return c.m_Enable_UserBKImage;
         },
         1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Removes the keys of the previous case, which could otherwise affect this one. In the
        // first pass there is no file, and remove then just returns false.
        std::filesystem::remove(Path("LPR/Lanekeeper.ini"));
        WriteIni("LPR/Lanekeeper.ini", cases[i].ini);
        auto core = Load();
        EXPECT_EQ(cases[i].field(*core), cases[i].expected);
    }
}

TEST_F(LaneSettingsTest, FlowParametersGiveFourRowsPerLaneWithTheLaneValuesInEach) {
    // A key without a number belongs to camera 0 and a key with _N to camera N. The three motion
    // keys at the top have no camera number and apply to the whole lane.
    WriteIni("LPR/Lanekeeper.ini", {{L"Recog_Flow_Param_OfLane_1", L"Motion_Sensitivity", L"8"},
                                    {L"Recog_Flow_Param_OfLane_1", L"Motion_Detection_Module", L"2"},
                                    {L"Recog_Flow_Param_OfLane_1", L"Motion_Detection_Pin", L"6"},
                                    {L"Recog_Flow_Param_OfLane_1", L"Recog_Region", L"r0"},
                                    {L"Recog_Flow_Param_OfLane_1", L"Recog_Region_2", L"r2"},
                                    {L"Recog_Flow_Param_OfLane_1", L"Motion_DetectionLine_Type_3", L"4"},
                                    {L"Recog_Flow_Param_OfLane_1", L"Motion_DetectionLine_Offset_1", L"o1"}});
    auto core = Load();
    // Every lane gets its rows, also the lanes that have no section in the file.
    EXPECT_EQ(core->m_FKLaneCamMapp2EngineLane.size(), static_cast<size_t>(kCoreLaneCount * kLaneCamSlots));
    // Expected regions by camera: only cameras 0 and 2 have a key, and the others stay empty.
    const wchar_t* regions[] = {L"r0", L"", L"r2", L""};
    for (int c = 0; c < kLaneCamSlots; ++c) {
        SCOPED_TRACE(c);
        // Rows are keyed by lane * 1000 + camera, so lane 1 has 1000 to 1003. A missing row makes
        // at() throw and fails the test.
        const auto& row = core->m_FKLaneCamMapp2EngineLane.at(1000 + c);
        EXPECT_EQ(row.FKLane, 1);
        EXPECT_EQ(row.LocalCam, c);
        // Loading assigns no engine lane; the value stays -1 until the relations are rebuilt.
        EXPECT_EQ(row.EngineLane, -1);
        EXPECT_EQ(row.GeneralParam.Motion_Sensitivity, 8);
        EXPECT_EQ(row.GeneralParam.Motion_Detection_Module, 2);
        EXPECT_EQ(row.GeneralParam.Motion_Detection_Pin, 6);
        EXPECT_EQ(row.GeneralParam.Recog_Region, regions[c]);
        EXPECT_EQ(row.GeneralParam.Motion_DetectionLine_Type, c == 3 ? 4 : 0);
        EXPECT_EQ(row.GeneralParam.Motion_DetectionLine_Offset, c == 1 ? L"o1" : L"");
    }
    // Lane 0 has no section, so it shows the default sensitivity and proves that the 8 of lane 1
    // did not spread.
    EXPECT_EQ(core->m_FKLaneCamMapp2EngineLane.at(0).GeneralParam.Motion_Sensitivity, 5);
}

TEST_F(LaneSettingsTest, OverlongValuesAreCutByTheReadBuffers) {
    // Builds 144 bytes as 288 hex digits, 01 at even and a5 at odd positions. Byte 143 is odd, so
    // a5 there shows that decoding reached the end.
    std::wstring hex288;
    for (int i = 0; i < 144; ++i) hex288 += (i % 2) ? L"a5" : L"01";
    // The schedules have 287, 300 and 288 digits: one too few, twelve too many, and exactly
    // enough.
    WriteIni("LPR/Lanekeeper.ini",
             {{L"Recog_Flow_Param_OfLane_0", L"Recog_Region", std::wstring(1400, L'x')},
              {L"Recog_Flow_Param_OfLane_0", L"Motion_DetectionLine_Offset", std::wstring(300, L'y')},
              {L"Lane_4", L"Entry_AuthSchedule_3", hex288.substr(0, 287)},
              {L"Lane_4", L"Entry_AuthSchedule_5", hex288 + std::wstring(12, L'f')},
              {L"Lane_4", L"Entry_AuthSchedule_6", hex288}});
    auto core = Load();
    const auto& row = core->m_FKLaneCamMapp2EngineLane.at(0);
    // 1400 characters are cut to 1299 and, below, 300 to 259, which fits buffers of 1300 and 260
    // characters with one kept for the terminator.
    EXPECT_EQ(row.GeneralParam.Recog_Region, std::wstring(1299, L'x'));
    EXPECT_EQ(row.GeneralParam.Motion_DetectionLine_Offset, std::wstring(259, L'y'));
    const uint8_t(&day3)[kAuthScheduleEntryBytes] = core->m_AuthSchedule[4][3];
    // One missing digit discards the whole value. The day stays all zero and is not filled with
    // the bytes that could be decoded.
    EXPECT_TRUE(std::all_of(std::begin(day3), std::end(day3), [](uint8_t b) { return b == 0; }));
    // The surplus digits of day 5 are dropped, so it decodes to the same bytes as day 6.
    for (int day : {5, 6}) {
        SCOPED_TRACE(day);
        EXPECT_EQ(core->m_AuthSchedule[4][day][0], 0x01);
        EXPECT_EQ(core->m_AuthSchedule[4][day][1], 0xa5);
        EXPECT_EQ(core->m_AuthSchedule[4][day][143], 0xa5);
    }
}

TEST_F(LaneSettingsTest, DuplicateRegionKeyKeepsTheLastRegionAndBothKeysInFileOrder) {
    // Sections 0 and 1 both give the key 4 * 1000 + 1 = 4001. Section 2 has a negative camera id.
    WriteIni("ZnPVDMappingLPRCam.ini", {{L"RegionTotal", L"Total", L"3"},
                                        {L"RelatedLPRCamInfo 0", L"CamId", L"4"},
                                        {L"RelatedLPRCamInfo 0", L"RegionId", L"1"},
                                        {L"RelatedLPRCamInfo 0", L"Name", L"first"},
                                        {L"RelatedLPRCamInfo 1", L"CamId", L"4"},
                                        {L"RelatedLPRCamInfo 1", L"RegionId", L"1"},
                                        {L"RelatedLPRCamInfo 1", L"Name", L"second"},
                                        {L"RelatedLPRCamInfo 1", L"LPRCamId", L"2"},
                                        {L"RelatedLPRCamInfo 2", L"CamId", L"-1"},
                                        {L"RelatedLPRCamInfo 2", L"RegionId", L"3"}});
    auto core = Load();
    // The key list has one entry per section, duplicates included, so it can be longer than the
    // map. A camera id of -1 gives the key -1 and not -1 * 1000 + 3 = -997.
    EXPECT_EQ(core->m_PVDRegionKeys, (std::vector<int>{4001, 4001, -1}));
    ASSERT_EQ(core->m_PVDRegions.size(), 2u);
    EXPECT_EQ(core->m_PVDRegions.at(4001).Name, L"second");
    // The value comes from the second section, which replaced the first one as a whole.
    EXPECT_EQ(core->m_PVDRegions.at(4001).LPRCamId, 2);
    EXPECT_EQ(core->m_PVDRegions.at(-1).RegionId, 3);
}

// A damaged count (more than the sections present) reads the sections that the file holds, counted as
// they are, not by their highest number: a stray section number costs nothing and the log tells the
// count present. A count that the file holds as many sections for reads sections 0 .. count-1.
TEST_F(LaneSettingsTest, RegionCountBeyondTheSectionsReadsOnlyTheRegionsThatExist) {
    // Logging is switched on and initialised before the first load, so that the messages about the
    // count reach the daily log checked at the end.
    WriteIni("LPR/LPRConfig.ini", {{L"Debug", L"Log", L"1"}});
    InitLogAndConfig();
    // Three sections count as present: 0, 2 and 100000; "07" and "x" do not. A total above 3 reads
    // those of them with a number below it, so 100000 gives only 0 and 2. A total of 3 is not
    // above the count, so sections 0, 1 and 2 are read, and the absent section 1 gives the key -1.
    struct Case {
        const wchar_t* total;
        std::vector<int> keys;
    } cases[] = {{L"2147483647", {4001, 5002, 7007}},
                 {L"1000000", {4001, 5002, 7007}},
                 {L"99999999999", {4001, 5002, 7007}},
                 {L"100000", {4001, 5002}},
                 {L"3", {4001, -1, 5002}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.total));
        // The sections are the same in each pass; only the total changes.
        WriteIni("ZnPVDMappingLPRCam.ini", {{L"RegionTotal", L"Total", c.total},
                                            {L"RelatedLPRCamInfo 0", L"CamId", L"4"},
                                            {L"RelatedLPRCamInfo 0", L"RegionId", L"1"},
                                            {L"RelatedLPRCamInfo 2", L"CamId", L"5"},
                                            {L"RelatedLPRCamInfo 2", L"RegionId", L"2"},
                                            {L"RelatedLPRCamInfo 100000", L"CamId", L"7"},
                                            {L"RelatedLPRCamInfo 100000", L"RegionId", L"7"},
                                            {L"relatedlprcaminfo 07", L"CamId", L"9"},
                                            {L"RelatedLPRCamInfo x", L"CamId", L"9"}});
        auto core = Load();
        EXPECT_EQ(core->m_PVDRegionKeys, c.keys);
        // The map has one row per distinct key, including the key -1 of an absent section.
        EXPECT_EQ(core->m_PVDRegions.size(), std::set<int>(c.keys.begin(), c.keys.end()).size());
    }
    // Read once after all passes, so the text holds the messages of every load.
    const std::wstring log = DailyLogsText();
    EXPECT_NE(log.find(L"[RegionTotal] Total = 2147483647, but the file holds 3 regions; 3 are read"),
              std::wstring::npos);
    EXPECT_NE(log.find(L"[RegionTotal] Total = 100000, but the file holds 3 regions; 2 are read"),
              std::wstring::npos);
    // A total that the file can satisfy is not reported.
    EXPECT_EQ(log.find(L"[RegionTotal] Total = 3,"), std::wstring::npos);
}

TEST_F(LaneSettingsTest, RegionsOfSixCamerasAreSavedAndNoFurther) {
    auto core = Load();
    // Seven cameras are saved, one more than accepted. Camera 0 uses the key without a number, 1
    // to 5 their own number, and camera 6 must leave no key.
    for (int cam = 0; cam < 7; ++cam) core->SaveLaneRecogRegion(2, cam, L"r" + std::to_wstring(cam));
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"Recog_Flow_Param_OfLane_2", L"Recog_Region"), L"r0");
    for (int cam = 1; cam < 6; ++cam) {
        const std::wstring key = L"Recog_Region_" + std::to_wstring(cam);
        EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"Recog_Flow_Param_OfLane_2", key.c_str()),
                  L"r" + std::to_wstring(cam));
    }
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"Recog_Flow_Param_OfLane_2", L"Recog_Region_6"), L"<missing>");
}

TEST_F(LaneSettingsTest, LocalSettingMovesLaneSectionsButNotTheOverviewCameras) {
    // Both files set EnLane for lane 0, to different values, so the loaded value shows which file
    // was read. LocalSetting is in the file that it selects.
    WriteIni("LPR/LanefaceCore.ini",
             {{L"Common", L"LocalSetting", L"1"}, {L"LocalLaneBasicWorkInfo_0", L"EnLane", L"1"}});
    WriteIni("LPR/Lanekeeper.ini",
             {{L"LocalLaneBasicWorkInfo_0", L"EnLane", L"0"}, {L"Lane_3", L"SrcOViewCam_1", L"8"}});
    auto core = Load();
    EXPECT_EQ(core->m_strCoreIniPath, Exe() + L"LPR/LanefaceCore.ini");
    EXPECT_EQ(core->m_LaneBasicInfo[0].EnLane, 1);
    // The overview cameras come from Lanekeeper.ini although the lane sections now come from the
    // other file.
    EXPECT_EQ(core->m_LaneOViewCams[3].CamIDs[1], 8);

    // Two cameras are given for six places. The saved count is still 6 and the places without a
    // camera are written as -1, so that no older id remains in the file.
    core->SetLaneOViewCams(3, {5, 6});
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"General", L"OViewMaxCamCount"), L"6");
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"Lane_3", L"SrcOViewCam_1"), L"6");
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"Lane_3", L"SrcOViewCam_2"), L"-1");
    EXPECT_EQ(ReadIni("LPR/LanefaceCore.ini", L"Lane_3", L"SrcOViewCam_1"), L"<missing>");

    // The days to keep follow the chosen core file, and the log object takes the new value at
    // once, without a reload.
    core->SetKeepDays(9);
    EXPECT_EQ(ReadIni("LPR/LanefaceCore.ini", L"General", L"KeepDays"), L"9");
    EXPECT_EQ(core->m_pBKRecogLog->GetKeepDays(), 9);
}

TEST_F(LaneSettingsTest, SavingAReceivedCameraRowLeavesRecogCamUntilTheRowIsSet) {
    WriteIni("LPR/Lanekeeper.ini", {{L"LocalLaneSrcInfo_1", L"RecogCam", L"1"}});
    auto core = Load();
    // RecogCam of this row is left alone on purpose, so that the slots and RecogCam can be told
    // apart below.
    tagLaneMapp2CamInfo given;
    given.BCfg = 1;
    given.RecogCamArray[0] = 2;
    given.RecogCamArray[2] = 4;
    // The file key RecogCam is written from slot 0, hence the 2. In memory the slots are updated,
    // but the row's RecogCam keeps the 1 that was loaded.
    core->SaveLaneSrcInfo(1, given);
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"LocalLaneSrcInfo_1", L"RecogCam"), L"2");
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"LocalLaneSrcInfo_1", L"RecogCam_2"), L"4");
    EXPECT_EQ(core->m_LaneCamInfo[1].RecogCamArray[0], 2);
    EXPECT_EQ(core->m_LaneCamInfo[1].RecogCam, 1);

    given.RecogCam = 2;
    // Setting the row does take over RecogCam, so memory now agrees with slot 0.
    core->SetLaneCamInfo(1, given);
    EXPECT_EQ(core->m_LaneCamInfo[1].RecogCam, 2);

    // A lane outside the table writes nothing.
    core->SaveLaneSrcInfo(16, given);
    EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"LocalLaneSrcInfo_16", L"BCfg"), L"<missing>");
}

}  // namespace
}  // namespace lanekeeper::testing
