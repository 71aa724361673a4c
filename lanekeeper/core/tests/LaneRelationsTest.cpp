// Lane relations: both rebuild forms, shared and PVD cameras, the video and decompressor sources with
// their frame sizes, the camera lookups, a slot emptied between two rebuilds, and the lane getters
// and setters.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "platform/base/debug.h"

namespace lanekeeper::testing {
namespace {

// A camera of the recorder's list, by the fields the relations read.
struct CamRow {
    int id = 0;
    uint16_t flags = 0;
    int w = 0, h = 0;
    // The second size. Zero means that the camera has none, and the frame size then comes from w
    // and h.
    int hwW = 0, hwH = 0;
    // The relations prefer codec and use streamCodec only when codec is 0.
    uint32_t codec = 0, streamCodec = 0;
};

// Each row becomes one recorder entry at the same index, so the position in the vector is the
// camera's local number. Ids and sizes are narrowed to 16 bits, so a test must stay within 0 to
// 65535.
std::vector<tagIPCCamInfo> Infos(const std::vector<CamRow>& rows) {
    std::vector<tagIPCCamInfo> out(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        IPC_CAM_RECORD& r = out[i].Info;
        r.DVRCamID = uint16_t(rows[i].id);
        r.wFlags = rows[i].flags;
        r.W = uint16_t(rows[i].w);
        r.H = uint16_t(rows[i].h);
        r.HW_W = uint16_t(rows[i].hwW);
        r.HW_H = uint16_t(rows[i].hwH);
        r.dwCodec = rows[i].codec;
        r.dwStreamCodec = rows[i].streamCodec;
    }
    return out;
}

// Gives each test a new core with its lane sections loaded. The tests then write the lane rows
// directly, call a rebuild and read the result through the lookups.
class LaneRelationsTest : public CoreFixture {
  protected:
    void SetUp() override {
        CoreFixture::SetUp();
        core_ = std::make_unique<CVCoreProc>();
        core_->InitLaneArrays();
        LoadLaneSections(*core_);
    }
    // The core goes first, so it never outlives what the base fixture has set up.
    void TearDown() override {
        core_.reset();
        CoreFixture::TearDown();
    }
    // Enables the lane and puts the cameras into its slots (-1 leaves a slot empty).
    void Lane(int lane, bool enabled, std::vector<int> slots) {
        core_->m_LaneBasicInfo[lane].EnLane = enabled ? 1 : 0;
        auto& row = core_->m_LaneCamInfo[lane];
        row.BCfg = 1;
        // Every slot is written, also those beyond the given vector. A second call for the same
        // lane therefore removes the cameras of the first one, which the test of an emptied slot
        // needs.
        for (int s = 0; s < kLaneCamSlots; ++s)
            row.RecogCamArray[s] = s < static_cast<int>(slots.size()) ? slots[s] : -1;
    }
    // The list must be set before the map is rebuilt from it. Setting the list alone leaves the
    // map with positions of the previous list.
    void Cameras(const std::vector<CamRow>& rows) {
        core_->m_pLPRIPC->SetCamInfoList(Infos(rows));
        core_->UpdateDVRCamIDMapping2LocalCamID();
    }
    // Answers -100 when the engine lane has no row, which differs from -1 for an empty slot and
    // from 0 for a PVD lane without a region.
    int CamOf(int engineLane) {
        tagFKLaneCamMapp2EngineLaneInfo row;
        return core_->GetFKLaneCamInfoByEngineLane(engineLane, row) ? row.CamID : -100;
    }
    // Only the first Count entries of the row are valid, so no more are copied. A camera without a
    // row gives an empty vector.
    std::vector<int> EngineLanesOf(int cam) {
        tagRecogCamMapp2EngineLane row;
        if (!core_->GetRecogCamEngineLanes(cam, row)) return {};
        return std::vector<int>(row.EngineLanes, row.EngineLanes + row.Count);
    }

    std::unique_ptr<CVCoreProc> core_;
};

// With at most one camera in each lane, the engine lane has the number of the access lane. Lane 2
// is disabled and still keeps its row.
TEST_F(LaneRelationsTest, OneCameraPerLaneBindsEngineLaneToAccessLaneEnabledOrNot) {
    Lane(0, true, {3});
    Lane(1, true, {5});
    Lane(2, false, {7});
    ASSERT_EQ(core_->UpdateRelationEngineLane_FKLane(), 1);
    EXPECT_EQ(CamOf(0), 3);
    EXPECT_EQ(CamOf(1), 5);
    EXPECT_EQ(CamOf(2), 7);
    EXPECT_EQ(core_->GetEngineLaneByFKLaneCam(2, 0), 2);
    EXPECT_EQ(CamOf(3), -100);
}

// Two cameras in lane 0 select the other numbering, which counts only filled slots of enabled
// lanes: lane 0 slot 0 gets 0, lane 0 slot 1 gets 1, lane 1 is skipped, and lane 2 slot 2 gets 2.
TEST_F(LaneRelationsTest, SeveralCamerasNumberEngineLanesOverEnabledLanesInLaneAndSlotOrder) {
    Lane(0, true, {3, 4});
    Lane(1, false, {6});
    Lane(2, true, {-1, -1, 5});
    // Must exist before the rebuild, because the total is printed during it.
    platform::DebugCapture capture;
    ASSERT_EQ(core_->UpdateRelationEngineLane_FKLane(), 1);
    EXPECT_EQ(core_->GetEngineLaneByFKLaneCam(0, 0), 0);
    EXPECT_EQ(core_->GetEngineLaneByFKLaneCam(0, 1), 1);
    EXPECT_EQ(core_->GetEngineLaneByFKLaneCam(2, 2), 2);
    EXPECT_EQ(core_->GetEngineLaneByFKLaneCam(1, 0), -1);
    EXPECT_EQ(CamOf(2), 5);
    EXPECT_TRUE(capture.Contains("[Total Use Engine Lane Cnt = 3]"));
}

// The first pass has one camera per lane, so camera 3 is read by engine lanes 0 and 4. In the
// second, lane 4 has two cameras and numbering is consecutive: camera 3 has 0 and 1, camera 8 has
// 2. Both passes use one core, so the rebuild must also drop the old list.
TEST_F(LaneRelationsTest, SharedCameraListsEveryEngineLaneThatReadsIt) {
    for (bool twoCams : {false, true}) {
        SCOPED_TRACE(twoCams);
        Lane(0, true, {3});
        Lane(4, true, twoCams ? std::vector<int>{3, 8} : std::vector<int>{3});
        ASSERT_EQ(core_->UpdateRelationEngineLane_FKLane(), 1);
        EXPECT_EQ(EngineLanesOf(3), twoCams ? (std::vector<int>{0, 1}) : (std::vector<int>{0, 4}));
    }
}

TEST_F(LaneRelationsTest, PvdLaneTakesItsRegionsCameraForEverySlot) {
    // The key is camera id times 1000 plus region id, here 4 * 1000 + 1, and must match PVDCamID
    // and RegionID of the lane row below.
    core_->m_PVDRegions[4001] = tagPVDRegionInfo{4, 1, L"gate", 4, 77};
    auto& row = core_->m_LaneCamInfo[6];
    row.BCfg = 1;
    row.IsPVD = 1;
    row.PVDCamID = 4;
    row.RegionID = 1;
    core_->m_LaneBasicInfo[6].EnLane = 1;
    ASSERT_EQ(core_->UpdateRelationEngineLane_FKLane(), 1);
    // The lane's camera is 5, one more than the 4 in the region's fourth field. Lane 6 appears
    // four times because each of its four slots refers to that camera.
    EXPECT_EQ(EngineLanesOf(5), (std::vector<int>{6, 6, 6, 6}));
    tagEngineLaneMapp2FKLane eng;
    ASSERT_EQ(core_->GetEngineLaneRow(6, eng), 1);
    EXPECT_EQ(eng.EventTypeID, 77);
    EXPECT_EQ(eng.IsPVD, 1);
}

// No region is stored under 9 * 1000 + 9 = 9009. The lane still gets a row, with camera 0, which
// the camera list does not hold.
TEST_F(LaneRelationsTest, PvdLaneWithoutRegionGetsCameraZeroAndNoVideo) {
    auto& row = core_->m_LaneCamInfo[1];
    row.BCfg = 1;
    row.IsPVD = 1;
    row.PVDCamID = 9;
    row.RegionID = 9;
    Cameras({{1, 0, 704, 480}});
    ASSERT_EQ(core_->UpdateRelationEngineLane_FKLane(), 1);
    EXPECT_EQ(CamOf(1), 0);
    // A camera that is not found does not fail the update; only the lane's own row is marked as
    // having no valid camera.
    ASSERT_EQ(core_->UpdateLaneRecogVideoSrcInfo(), 1);
    tagLaneVideoInfo video;
    ASSERT_EQ(core_->GetLaneVideoInfo(1, video), 1);
    EXPECT_EQ(video.bValidCam, 0);
    EXPECT_EQ(video.CamUseKind, 100);
}

TEST_F(LaneRelationsTest, FrameSizeAndHalfImageFollowTheCamerasSecondSize) {
    struct Case {
        CamRow cam;
        int w, h, half;
    };
    // The cases are a second size of half the height, no second size, and a second size equal to
    // the first. They also cover a codec, only a stream codec, and neither.
    const Case cases[] = {
        {{3, 0, 704, 480, 704, 240, 0x34363248, 0}, 704, 240, 1},
        {{3, 0, 720, 576, 0, 0, 0, 0x34363248}, 720, 576, 0},
        {{3, 0, 720, 576, 720, 576, 0, 0}, 720, 576, 0},
    };
    Lane(0, true, {3});
    ASSERT_EQ(core_->UpdateRelationEngineLane_FKLane(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cam.hwW);
        // Camera 3 stands at position 1, behind a camera of another size, so a mix-up of id and
        // position would show as a wrong frame size.
        Cameras({{1, 0, 320, 240}, c.cam});
        ASSERT_EQ(core_->UpdateLaneRecogVideoSrcInfo(), 1);
        ASSERT_EQ(core_->UpdateLaneCodecVideoSrcInfo(), 1);
        tagLaneVideoInfo video;
        ASSERT_EQ(core_->GetLaneVideoInfo(0, video), 1);
        EXPECT_EQ(video.bValidCam, 1);
        EXPECT_EQ(video.DVRCamID, 3);
        EXPECT_EQ(video.bih.width, c.w);
        EXPECT_EQ(video.bih.height, c.h);
        // Two bytes per pixel: 704 * 240 * 2 = 337920 in the first case and 720 * 576 * 2 = 829440
        // in the others.
        EXPECT_EQ(video.bih.sizeImage, static_cast<uint32_t>(c.w * c.h * 2));
        EXPECT_EQ(video.bHalfImg, c.half);
        // The buffer has 1024 bytes more than the image: 338944, then 830464.
        EXPECT_EQ(core_->m_nVideoBufSize, c.w * c.h * 2 + 1024);
        tagLaneCoedcInfo codec;
        ASSERT_EQ(core_->GetLaneCodecInfo(0, codec), 1);
        const uint32_t code = c.cam.codec ? c.cam.codec : c.cam.streamCodec;
        EXPECT_EQ(codec.bUsed, code != 0 ? 1 : 0);
        EXPECT_EQ(codec.bih.compression, code);
        EXPECT_EQ(codec.bih.bitCount, 24);
    }
}

TEST_F(LaneRelationsTest, LocalCameraLookupAnswersFoundMissingOrOutOfRange) {
    // The ids stand at positions 0 to 3. Id 0 is not entered in the map, so looking it up fails
    // although the list has such an entry.
    Cameras({{0, 0, 1, 1}, {7, 0, 1, 1}, {9, 0, 1, 1}, {7, 0, 1, 1}});
    int local = 5;
    EXPECT_EQ(core_->LookupLocalCamByDVRCamID(7, local), 0);
    EXPECT_EQ(local, 3);  // a later entry with the same id replaces the earlier one
    EXPECT_EQ(core_->LookupLocalCamByDVRCamID(0, local), -1);
    EXPECT_EQ(local, -1);
    EXPECT_EQ(core_->LookupLocalCamByDVRCamID(4, local), -1);
    // The list shrinks under the map: the entry now points past its end.
    core_->m_pLPRIPC->SetCamInfoList(Infos({{1, 0, 1, 1}}));
    // Id 9 was mapped to position 2, but the list now has one entry. This answers -2, apart from
    // the -1 of an unknown id.
    EXPECT_EQ(core_->LookupLocalCamByDVRCamID(9, local), -2);

    // A boundary error ends the video update.
    Lane(0, true, {9});
    // The relations are still rebuilt successfully; the stale position only matters to the two
    // video updates.
    ASSERT_EQ(core_->UpdateRelationEngineLane_FKLane(), 1);
    EXPECT_EQ(core_->UpdateLaneRecogVideoSrcInfo(), 0);
    EXPECT_EQ(core_->UpdateLaneCodecVideoSrcInfo(), 0);
}

TEST_F(LaneRelationsTest, SlotEmptiedBetweenRebuildsAnswersNoEngineLane) {
    Lane(0, true, {3, 4});
    Lane(1, true, {6});
    ASSERT_EQ(core_->UpdateRelationEngineLane_FKLane(), 1);
    ASSERT_EQ(core_->GetEngineLaneByFKLaneCam(0, 1), 1);
    ASSERT_EQ(core_->GetEngineLaneByFKLaneCam(1, 0), 2);

    // Both lanes now have one camera, so the rebuild changes to the form where engine lane equals
    // access lane. Lane 1 moves from engine lane 2 to 1, the number that lane 0 slot 1 had before.
    Lane(0, true, {3});
    ASSERT_EQ(core_->UpdateRelationEngineLane_FKLane(), 1);
    // A row left from the first rebuild would still answer 1 here, and two cameras would claim the
    // same engine lane.
    EXPECT_EQ(core_->GetEngineLaneByFKLaneCam(0, 1), -1);
    EXPECT_EQ(core_->GetEngineLaneByFKLaneCam(1, 0), 1);
    tagFKLaneCamMapp2EngineLaneInfo row;
    ASSERT_EQ(core_->GetFKLaneCamInfoByEngineLane(1, row), 1);
    EXPECT_EQ(row.FKLane, 1);
    EXPECT_EQ(row.CamID, 6);
}

TEST_F(LaneRelationsTest, LookupsWithoutARowAnswerNothing) {
    tagFKLaneCamMapp2EngineLaneInfo row;
    EXPECT_EQ(core_->GetEngineLaneByFKLaneCam(-1, 0), -1);
    EXPECT_EQ(core_->GetEngineLaneByFKLaneCam(0, -1), -1);
    EXPECT_EQ(core_->GetEngineLaneByFKLaneCam(99, 0), -1);
    EXPECT_EQ(core_->GetFKLaneCamInfoByEngineLane(-1, row), 0);
    EXPECT_EQ(core_->GetFKLaneCamInfoByEngineLane(0, row), 0);  // no rebuild yet
    ASSERT_EQ(core_->UpdateRelationEngineLane_FKLane(), 1);
    // 16 lanes of 4 slots would fill engine lanes 0 to 63, so 63 and 64 test both sides of that
    // limit.
    EXPECT_EQ(core_->GetFKLaneCamInfoByEngineLane(63, row), 0);
    EXPECT_EQ(core_->GetFKLaneCamInfoByEngineLane(64, row), 0);
}

TEST_F(LaneRelationsTest, LaneGettersAndSetters) {
    const struct { int mode, triggerable; } modes[] = {{0, 1}, {1, 0}, {2, 1}, {3, 0}, {-1, 0}};
    for (const auto& m : modes) {
        core_->m_LaneCamInfo[5].Recog_TriggerMode = m.mode;
        EXPECT_EQ(core_->IsLaneManualTriggerable(5), m.triggerable) << m.mode;
    }
    EXPECT_EQ(core_->IsLaneManualTriggerable(16), 0);

    // The row holds six cameras. In a longer vector the remaining entries become -1, replacing the
    // zeros that the caller put there.
    core_->m_LaneOViewCams[2].CamIDs = {1, 2, 3, 4, 5, 6};
    std::vector<int> eight(8, 0);
    ASSERT_EQ(core_->GetLaneOViewCams(2, eight), 1);
    EXPECT_EQ(eight, (std::vector<int>{1, 2, 3, 4, 5, 6, -1, -1}));

    // The setter stores direction 2 as 0 and keeps -1 and 1. The row and the INI file must agree
    // on the stored value.
    for (auto [given, stored] : {std::pair{2, 0}, std::pair{-1, -1}, std::pair{1, 1}}) {
        core_->SetLaneBasicWorkInfo(3, tagLane_BasicWorkInfo{1, given, 2});
        EXPECT_EQ(core_->m_LaneBasicInfo[3].LaneDirection, stored) << given;
        EXPECT_EQ(ReadIni("LPR/Lanekeeper.ini", L"LocalLaneBasicWorkInfo_3", L"LaneDirection"),
                  std::to_wstring(stored));
    }
    EXPECT_EQ(core_->GetLaneFaultTolerantNum(3), 2);
    core_->SetLaneFaultTolerantNum(3, 4);
    EXPECT_EQ(core_->GetLaneFaultTolerantNum(3), 4);
    EXPECT_EQ(core_->GetLaneFaultTolerantNum(-1), 0);
}

TEST_F(LaneRelationsTest, PendingLaneCameraRowIsReadUnderTheCallersLockAndReleased) {
    tagLaneMapp2CamInfo row;
    row.RecogCamArray[1] = 12;
    row.ParkingId = 3;
    core_->m_LaneCamInfoAccess.SetRow(4, row);
    core_->m_LaneCamInfoAccess.SetRow(16, row);  // outside: nothing

    tagLaneMapp2CamInfo out;
    // GetRow expects the caller to hold the lock and releases it itself, so each Enter is paired
    // with one GetRow and no Leave follows.
    core_->m_LaneCamInfoAccess.Enter();
    ASSERT_EQ(core_->m_LaneCamInfoAccess.GetRow(4, out), 1);
    // The test does not set BCfg in the row it passes in, yet the row that comes back has it set.
    EXPECT_EQ(out.BCfg, 1);
    EXPECT_EQ(out.RecogCamArray[1], 12);
    EXPECT_EQ(out.ParkingId, 3);
    core_->m_LaneCamInfoAccess.Enter();
    EXPECT_EQ(core_->m_LaneCamInfoAccess.GetRow(16, out), 0);
    // Released on both paths: another thread can take the lock now.
    bool taken = false;
    // The attempt needs another thread, because a lock that admits its owner again would let this
    // thread in even while still held.
    std::thread other([&] {
        taken = core_->m_LaneCamInfoAccess.TryEnter();
        if (taken) core_->m_LaneCamInfoAccess.Leave();
    });
    // Joining before the check makes the plain bool readable here without a race.
    other.join();
    EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace lanekeeper::testing
