// Lane state and the relations between access lanes, camera slots, engine lanes, recorder cameras and
// video sources: the rebuilds, the lookups used on every frame and result, the video and decompressor
// sources of the engine lanes, and the getters and setters of the lane rows. Everything here runs
// under the lane configuration lock; rows are copied out, never referenced after the lock is left.
#include <string>

#include "lanekeeper/core/VCoreProc.h"
#include "platform/base/debug.h"
#include "platform/base/time.h"

namespace lanekeeper {

namespace {

using Hold = platform::ScopedLock<platform::CriticalSection>;

// Lane 3, slot 2 gives 3002. Keys stay unique only while the slot is in 0..999: slot 1000 of lane
// 0 would collide with slot 0 of lane 1.
int FKLaneCamKey(int lane, int slot) { return lane * 1000 + slot; }

// A fresh engine-lane table of kRelationEngineLanes empty rows, and an empty camera table.
void ResetEngineTables(EngineLaneTable& engine, std::unordered_map<int, tagRecogCamMapp2EngineLane>& cams) {
    // Both tables are emptied together because the camera rows name engine lanes by number and
    // would be stale against a new numbering. Since every engine lane gets a row here, finding a
    // row does not prove that the lane is used; readers must look at its fields.
    engine.clear();
    cams.clear();
    for (int e = 0; e < kRelationEngineLanes; ++e) engine.set(e, tagEngineLaneMapp2FKLane{});
}

// Back to the empty relation fields; the lane, the slot and the flow parameters stay as loaded.
void ResetRelationFields(tagFKLaneCamMapp2EngineLaneInfo& row) {
    // A default-constructed row supplies the empty values, so they are defined in the struct
    // alone.
    const tagFKLaneCamMapp2EngineLaneInfo empty;
    row.EngineLane = empty.EngineLane;
    row.CamID = empty.CamID;
    row.SwitchParam = empty.SwitchParam;
    row.ParkingId = empty.ParkingId;
    row.ParkingTime = empty.ParkingTime;
    row.TextOverlayMask = empty.TextOverlayMask;
    row.IsPVD = empty.IsPVD;
    row.PVDCamID = empty.PVDCamID;
    row.RegionID = empty.RegionID;
    row.EventTypeID = empty.EventTypeID;
}

}  // namespace

// Copies the access lane's settings into the row and returns the camera ID for the slot, negative
// when the slot is empty. It takes no lock itself, so the caller must hold m_csLaneCfg, and the
// slot must be a valid index of RecogCamArray. Callers pass a copy of the stored row, so a
// negative result leaves the table unchanged.
int CVCoreProc::FillRelationFields(int lane, int slot, tagFKLaneCamMapp2EngineLaneInfo& row) {
    if (lane < 0 || lane >= static_cast<int>(m_LaneCamInfo.size())) return -1;
    const tagLaneMapp2CamInfo& cam = m_LaneCamInfo[lane];
    row.SwitchParam.NotRecord_Unrecognized = cam.NotRecord_Unrecognized;
    row.SwitchParam.Recog_TriggerMode = cam.Recog_TriggerMode;
    row.ParkingId = cam.ParkingId;
    row.ParkingTime = cam.ParkingTime;
    row.TextOverlayMask = cam.TextOverlayMask;
    row.IsPVD = cam.IsPVD;
    row.PVDCamID = cam.PVDCamID;
    row.RegionID = cam.RegionID;
    // With IsPVD set the camera comes from the region table and RecogCamArray is not read, so the
    // slot number has no influence on the result.
    if (cam.IsPVD != 0) {
        // Camera 12 with region 3 looks up 12003. A negative part is replaced by -1 as a whole,
        // because 12 with region -1 would otherwise give 11999, a key that belongs to camera 11.
        const int key = (cam.PVDCamID >= 0 && cam.RegionID >= 0) ? cam.PVDCamID * 1000 + cam.RegionID : -1;
        auto it = m_PVDRegions.find(key);
        if (it == m_PVDRegions.end()) {
            // An unknown region returns 0, not a negative value, so the slot still receives an
            // engine lane. The two source updates later pass over that lane because they require a
            // CamID of at least 1.
            row.EventTypeID = -1;
            return 0;
        }
        row.EventTypeID = it->second.EventTypeID;
        // The region row counts cameras from 0 while camera IDs here start at 1: LPRCamId 4
        // becomes 5, and -1 becomes 0, which the source updates pass over.
        return it->second.LPRCamId + 1;
    }
    return cam.RecogCamArray[slot];
}

// Rebuilds the slot, engine lane and camera tables from the current lane rows. It first tries the
// direct numbering, where the engine lane equals the access lane; when some lane has several
// cameras it numbers the used slots consecutively instead. Both source updates read the engine
// lane table, so they must run after this.
int CVCoreProc::UpdateRelationEngineLane_FKLane() {
    // The enable flags are copied out first and m_csBasicInfo is released before m_csLaneCfg is
    // taken, so the two locks are not nested here. Lanes beyond the end of m_LaneBasicInfo keep 0
    // and count as disabled.
    int enLane[kCoreLaneCount] = {};
    {
        Hold basic(m_csBasicInfo);
        for (int i = 0; i < kCoreLaneCount && i < static_cast<int>(m_LaneBasicInfo.size()); ++i) {
            enLane[i] = m_LaneBasicInfo[i].EnLane;
        }
    }
    Hold lane(m_csLaneCfg);
    // A slot emptied since the last rebuild must not keep its old engine lane: every row starts
    // without relations, and only the slots used now get them back.
    for (auto& [key, row] : m_FKLaneCamMapp2EngineLane) ResetRelationFields(row);

    // The callee locks m_csLaneCfg again while it is held here, so the lock has to be re-entrant.
    // A result of 0 means it left the tables alone and the consecutive numbering below must fill
    // them.
    if (UpdateRelationEngineLane_OneCamPerLane() == 1) return 1;

    ResetEngineTables(m_EngineLaneMapp2FKLane, m_RecogCamMapp2EngineLane);
    // Engine lanes are handed out without gaps. If lane 0 uses two slots, lane 1 is disabled and
    // lane 2 uses one slot, they get 0, 1 and 2. Enabling lane 1 with one camera would move lane 2
    // to 3, so engine lane numbers must not be kept across a rebuild.
    int next = 0;
    for (int l = 0; l < kCoreLaneCount; ++l) {
        if (enLane[l] == 0) continue;
        for (int s = 0; s < kLaneCamSlots; ++s) {
            auto it = m_FKLaneCamMapp2EngineLane.find(FKLaneCamKey(l, s));
            tagFKLaneCamMapp2EngineLaneInfo row;
            if (it != m_FKLaneCamMapp2EngineLane.end()) {
                // Starting from the stored row preserves the flow parameters loaded with it; a
                // slot seen for the first time only gets its lane and slot number.
                row = it->second;
            } else {
                row.FKLane = l;
                row.LocalCam = s;
            }
            const int cam = FillRelationFields(l, s, row);
            // Nothing is written back for an empty slot, so an existing row stays in the reset
            // state given to it above.
            if (cam < 0) continue;
            row.EngineLane = next;
            row.CamID = cam;
            // Past the table size the slot row still records its number and the count goes on, but
            // no engine lane or camera row is made for it.
            if (next < kRelationEngineLanes) {
                m_EngineLaneMapp2FKLane.set(next, tagEngineLaneMapp2FKLane{l, cam, s, row.IsPVD, row.PVDCamID,
                                                                           row.RegionID, row.EventTypeID});
                // One camera can feed several engine lanes, so the number is appended; the first
                // use of a camera creates its row.
                m_RecogCamMapp2EngineLane[cam].Append(next);
            }
            // The row is moved from here, so every read of it has to come before this line.
            m_FKLaneCamMapp2EngineLane[FKLaneCamKey(l, s)] = std::move(row);
            ++next;
        }
    }
    platform::DebugPrintf(
        "\n --------- [Update Relation EngineLane_FKLane] [Total Use Engine Lane Cnt = %d] --------- \n",
        next);
    return 1;
}

// Builds the tables with engine lane equal to access lane, which works only while no lane has two
// cameras. It returns 0 before changing anything when one does, and 1 after building. The enable
// flags are not consulted. Old relation fields are not cleared here:
// UpdateRelationEngineLane_FKLane does that beforehand, and without it an emptied slot would keep
// its former engine lane.
int CVCoreProc::UpdateRelationEngineLane_OneCamPerLane() {
    Hold lane(m_csLaneCfg);
    for (const auto& row : m_LaneCamInfo) {
        int used = 0;
        // Any ID from 0 up counts as a camera. Entries 5 and 7 in one lane give 2 and rule out the
        // direct numbering for all lanes.
        for (int cam : row.RecogCamArray) used += cam >= 0 ? 1 : 0;
        if (used >= 2) return 0;
    }
    ResetEngineTables(m_EngineLaneMapp2FKLane, m_RecogCamMapp2EngineLane);
    for (int l = 0; l < kCoreLaneCount; ++l) {
        for (int s = 0; s < kLaneCamSlots; ++s) {
            auto it = m_FKLaneCamMapp2EngineLane.find(FKLaneCamKey(l, s));
            tagFKLaneCamMapp2EngineLaneInfo row;
            if (it != m_FKLaneCamMapp2EngineLane.end()) {
                row = it->second;
            } else {
                row.FKLane = l;
                row.LocalCam = s;
            }
            const int cam = FillRelationFields(l, s, row);
            if (cam < 0) continue;
            // The slot does not affect the number: a camera in slot 1 of lane 4 gets engine lane
            // 4, with the slot kept as LocalCam.
            row.EngineLane = l;
            row.CamID = cam;
            m_EngineLaneMapp2FKLane.set(l, tagEngineLaneMapp2FKLane{l, cam, s, row.IsPVD, row.PVDCamID,
                                                                    row.RegionID, row.EventTypeID});
            m_RecogCamMapp2EngineLane[cam].Append(l);
            m_FKLaneCamMapp2EngineLane[FKLaneCamKey(l, s)] = std::move(row);
        }
    }
    return 1;
}

// Prefers the HW size when it differs from W and H and both its parts are set. 1920x1080 with HW
// 1280x720 gives 1280x720, but with HW 1280x0 it stays 1920x1080. The result can be zero, which
// callers treat as no usable video.
void CVCoreProc::FrameSizeOf(const tagIPCCamInfo& cam, int& w, int& h) const {
    const IPC_CAM_RECORD& r = cam.Info;
    const bool differ = r.W != r.HW_W || r.H != r.HW_H;
    if (differ && r.HW_W != 0 && r.HW_H != 0) {
        w = r.HW_W;
        h = r.HW_H;
    } else {
        w = r.W;
        h = r.H;
    }
}

// Fills the video row of each engine lane and finds the largest image size. It depends on the
// engine lane table and on the map made by UpdateDVRCamIDMapping2LocalCamID, so both must be
// current.
int CVCoreProc::UpdateLaneRecogVideoSrcInfo() {
    Hold lane(m_csLaneCfg);
    const std::vector<tagIPCCamInfo> cams = m_pLPRIPC->GetCamInfoList();
    // Starting from 0 lets the sizes go down again once the largest camera is no longer used.
    m_nMaxImageSize = 0;
    m_nVideoBufSize = 0;
    const int rows = std::min<int>(kCoreLaneCount, static_cast<int>(m_LaneVideoInfo.size()));
    for (int e = 0; e < rows; ++e) {
        tagLaneVideoInfo& video = m_LaneVideoInfo[e];
        // The reset precedes every check, so a lane skipped below does not go on showing its
        // previous source.
        video.Reset();
        const tagEngineLaneMapp2FKLane* engRow = m_EngineLaneMapp2FKLane.find(e);
        if (!engRow) {
            platform::DebugPrintf(
                "\n !!!!! [CVCoreProc] [Update Lane Recog Video SrcInfo] [Engine LaneID = %d, Lookup "
                "Engine2FKLane "
                "Fail] [this Engine Lane is not used  ??] !!!!! \n",
                e);
            continue;
        }
        const tagEngineLaneMapp2FKLane& eng = *engRow;
        // The range tests on FKLane must stay ahead of the BCfg test, which uses it as an index.
        // They also catch the empty rows of unused engine lanes.
        if (eng.FKLane < 0 || eng.FKLane >= kCoreLaneCount ||
            eng.FKLane >= static_cast<int>(m_LaneCamInfo.size()) || m_LaneCamInfo[eng.FKLane].BCfg == 0 ||
            eng.CamID < 1) {
            continue;
        }
        int local = -1;
        const int found = LookupLocalCamByDVRCamID(eng.CamID, local);
        if (found == -1) {
            platform::DebugPrintf(
                "\n !!!!! [CVCoreProc] [Update Lane Recog Video SrcInfo] [Engine LaneID = %d, Map not Find "
                "for "
                "DVRCamID = %d] !!!!! \n",
                e, eng.CamID);
            continue;
        }
        if (found == -2) {
            platform::DebugPrintf(
                "\n !! [Update Lane Recog Video SrcInfo] [Engine LaneID = %d Boundary Error!!!] [DVRCamID = "
                "%d] [DVR "
                "Local Cam = %d] [DVR Cam Info Cnt =%d (array)] !! \n",
                e, eng.CamID, local, static_cast<int>(cams.size()));
            // An index outside the camera list ends the whole update, unlike the other failures,
            // which skip one lane. Lanes after this one are not visited.
            return 0;
        }
        platform::DebugPrintf(
            "\n !!!!! [CVCoreProc] [Update Lane Recog Video SrcInfo] [Engine LaneID = %d, Lookup Map "
            "DVRCamID = %d, "
            "DVR LocalCamID = %d] !!!!! \n",
            e, eng.CamID, local);
        int w = 0, h = 0;
        FrameSizeOf(cams[local], w, h);
        platform::DebugPrintf(
            "\n [CVCoreProc] [Update Lane Recog Video SrcInfo] [Engine LaneID = %d,W=%d,H=%d] [Src Cam = %d] "
            "[FKLane = "
            "%d] [FK Localcam idx = %d] ===== \n",
            e, w, h, eng.CamID, eng.FKLane, eng.LocalCam);
        // Besides dropping cameras without a size, this keeps the division by h below from
        // dividing by zero.
        if (w == 0 || h == 0) continue;
        video.CamUseKind = 0;
        video.FKLane = eng.FKLane;
        video.IsPVD = eng.IsPVD;
        video.PVDCamID = eng.PVDCamID;
        video.EventTypeID = eng.EventTypeID;
        video.bValidCam = 1;
        video.SetCount += 1;
        video.DVRCamID = eng.CamID;
        // Integer division means the flag needs a width of at least twice the height: 1920x1080
        // gives 1 and leaves it 0, while 704x240 gives 2 and sets it.
        video.bHalfImg = (w / h) > 1 ? 1 : 0;
        video.bih = LaneBitmapInfoHeader{};
        video.bih.size = sizeof(LaneBitmapInfoHeader);
        video.bih.width = w;
        video.bih.height = h;
        video.bih.planes = 1;
        video.bih.bitCount = 16;
        video.bih.sizeImage = static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 2;
        // Two bytes a pixel, so 1920x1080 needs 4147200 bytes; as the largest image it makes
        // m_nVideoBufSize 4148224.
        const int size = w * h * 2;
        if (size > m_nMaxImageSize) {
            m_nMaxImageSize = size;
            m_nVideoBufSize = size + 1024;
        }
    }
    return 1;
}

// Follows the same path as UpdateLaneRecogVideoSrcInfo for the decompressor rows and needs the
// same tables beforehand. The rows are not reset: a skipped lane only has bUsed cleared and may
// keep an older header, so bUsed must be tested before the rest is read.
int CVCoreProc::UpdateLaneCodecVideoSrcInfo() {
    Hold lane(m_csLaneCfg);
    const std::vector<tagIPCCamInfo> cams = m_pLPRIPC->GetCamInfoList();
    const int rows = std::min<int>(kCoreLaneCount, static_cast<int>(m_LaneCodecInfo.size()));
    for (int e = 0; e < rows; ++e) {
        tagLaneCoedcInfo& codec = m_LaneCodecInfo[e];
        const tagEngineLaneMapp2FKLane* engRow = m_EngineLaneMapp2FKLane.find(e);
        if (!engRow) {
            platform::DebugPrintf(
                "\n !!!!! [CVCoreProc] [Update Lane Codec Video SrcInfo] [Engine LaneID = %d, Lookup "
                "Engine2FKLane "
                "Fail] [this Engine Lane is not used  ??] !!!!! \n",
                e);
            codec.bUsed = 0;
            continue;
        }
        const tagEngineLaneMapp2FKLane& eng = *engRow;
        if (eng.FKLane < 0 || eng.FKLane >= kCoreLaneCount ||
            eng.FKLane >= static_cast<int>(m_LaneCamInfo.size()) || m_LaneCamInfo[eng.FKLane].BCfg == 0 ||
            eng.CamID < 1) {
            codec.bUsed = 0;
            continue;
        }
        int local = -1;
        const int found = LookupLocalCamByDVRCamID(eng.CamID, local);
        if (found == -1) {
            platform::DebugPrintf(
                "\n !!!!! [CVCoreProc] [Update Lane Codec Video SrcInfo] [Engine LaneID = %d, Map not Find "
                "for "
                "DVRCamID = %d] !!!!! \n",
                e, eng.CamID);
            codec.bUsed = 0;
            continue;
        }
        if (found == -2) {
            platform::DebugPrintf(
                "\n !! [Update Lane Codec Video SrcInfo] [Engine LaneID = %d,Boundary Error!!] [DVRCamID = "
                "%d] [DVR "
                "Local Cam = %d] [DVR Cam Info Cnt =%d (array)] !! \n",
                e, eng.CamID, local, static_cast<int>(cams.size()));
            return 0;
        }
        platform::DebugPrintf(
            "\n !!!!! [CVCoreProc] [Update Lane Codec Video SrcInfo] [Engine LaneID = %d, Lookup Map "
            "DVRCamID = "
            "%d,DVR LocalCamID = %d] !!!!! \n",
            e, eng.CamID, local);
        int w = 0, h = 0;
        FrameSizeOf(cams[local], w, h);
        if (w == 0 || h == 0) {
            codec.bUsed = 0;
            continue;
        }
        codec.bUsed = 1;
        // Recognition reads packed YUV only, so every decompressed lane asks for it.
        codec.bYUV = 1;
        codec.bih = LaneBitmapInfoHeader{};
        codec.bih.size = sizeof(LaneBitmapInfoHeader);
        codec.bih.width = w;
        codec.bih.height = h;
        codec.bih.planes = 1;
        codec.bih.bitCount = 24;
        codec.bih.sizeImage = static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 2;
        codec.bih.clrImportant = 5;
        // dwCodec takes precedence, and dwStreamCodec is used only when it is 0.
        const uint32_t code =
            cams[local].Info.dwCodec != 0 ? cams[local].Info.dwCodec : cams[local].Info.dwStreamCodec;
        codec.bih.compression = code;
        // With neither code set the lane is taken out of use again, although its header has been
        // filled in.
        if (code == 0) codec.bUsed = 0;
    }
    return 1;
}

// Maps recorder camera IDs to positions in the camera list. The values are positions, so the map
// has to be rebuilt whenever that list changes.
void CVCoreProc::UpdateDVRCamIDMapping2LocalCamID() {
    Hold lane(m_csLaneCfg);
    m_DVRCamIDMap.clear();
    const std::vector<tagIPCCamInfo> cams = m_pLPRIPC->GetCamInfoList();
    for (int i = 0; i < static_cast<int>(cams.size()); ++i) {
        // ID 0 marks an entry without a recorder camera; mapping it would let a lookup of 0
        // succeed.
        if (cams[i].Info.DVRCamID == 0) continue;
        // If two entries share an ID, the later one wins.
        m_DVRCamIDMap[cams[i].Info.DVRCamID] = i;
        platform::DebugPrintf(
            "\n !!!!! [CVCoreProc] [Update DVR CamID Mapping 2 Local CamID] [Map DVRCamID = %d, LocalCamID = "
            "%d] "
            "!!!!! \n",
            cams[i].Info.DVRCamID, i);
    }
}

// Returns 0 when found, -1 for an unknown camera and -2 when the mapped position is outside the
// list. On -2 localCam still holds the bad position, which the callers print.
int CVCoreProc::LookupLocalCamByDVRCamID(int dvrCamId, int& localCam) {
    Hold lane(m_csLaneCfg);
    localCam = -1;
    auto it = m_DVRCamIDMap.find(dvrCamId);
    if (it == m_DVRCamIDMap.end()) return -1;
    localCam = it->second;
    // The count is read at lookup time, so a list that has shrunk since the map was built gives -2
    // instead of an index past its end.
    if (localCam < 0 || localCam >= m_pLPRIPC->GetCamInfoCount()) return -2;
    return 0;
}

void CVCoreProc::ResetLocalCamVideoStatus(int count) {
    Hold lane(m_csLaneCfg);
    // A negative count is turned into 0, since assign would convert it to a huge unsigned size.
    m_LocalCamVideoStatus.assign(count > 0 ? count : 0, 0);
}

void CVCoreProc::ClearLocalCamVideoStatus() {
    Hold lane(m_csLaneCfg);
    m_LocalCamVideoStatus.clear();
}

int CVCoreProc::GetEngineLaneByFKLaneCam(int fkLane, int localCam) {
    // Negative parts must be refused before the key is made: lane 1 with slot -1 would give 999,
    // which lies in the key range of lane 0.
    if (fkLane < 0 || localCam < 0) return -1;
    Hold lane(m_csLaneCfg);
    auto it = m_FKLaneCamMapp2EngineLane.find(FKLaneCamKey(fkLane, localCam));
    return it == m_FKLaneCamMapp2EngineLane.end() ? -1 : it->second.EngineLane;
}

// Goes from the engine lane to its access lane and slot, then to the full row of that slot. On 0
// the output is left untouched.
int CVCoreProc::GetFKLaneCamInfoByEngineLane(int engineLane, tagFKLaneCamMapp2EngineLaneInfo& out) {
    if (engineLane < 0) return 0;
    Hold lane(m_csLaneCfg);
    const tagEngineLaneMapp2FKLane* eng = m_EngineLaneMapp2FKLane.find(engineLane);
    // Unused engine lanes have rows too, so the lookup alone is not enough and the fields have to
    // be checked.
    if (!eng || eng->FKLane < 0 || eng->LocalCam < 0) return 0;
    auto row = m_FKLaneCamMapp2EngineLane.find(FKLaneCamKey(eng->FKLane, eng->LocalCam));
    if (row == m_FKLaneCamMapp2EngineLane.end()) return 0;
    out = row->second;
    return 1;
}

int CVCoreProc::GetRecogCamEngineLanes(int dvrCamId, tagRecogCamMapp2EngineLane& out) {
    Hold lane(m_csLaneCfg);
    auto it = m_RecogCamMapp2EngineLane.find(dvrCamId);
    if (it == m_RecogCamMapp2EngineLane.end()) return 0;
    out = it->second;
    return 1;
}

// A result of 1 means only that a row exists; for an unused engine lane it is the empty row from
// ResetEngineTables.
int CVCoreProc::GetEngineLaneRow(int engineLane, tagEngineLaneMapp2FKLane& out) {
    Hold lane(m_csLaneCfg);
    const tagEngineLaneMapp2FKLane* row = m_EngineLaneMapp2FKLane.find(engineLane);
    if (!row) return 0;
    out = *row;
    return 1;
}

int CVCoreProc::GetLaneVideoInfo(int engineLane, tagLaneVideoInfo& out) {
    Hold lane(m_csLaneCfg);
    if (engineLane < 0 || engineLane >= static_cast<int>(m_LaneVideoInfo.size())) return 0;
    out = m_LaneVideoInfo[engineLane];
    return 1;
}

int CVCoreProc::GetLaneCodecInfo(int engineLane, tagLaneCoedcInfo& out) {
    Hold lane(m_csLaneCfg);
    if (engineLane < 0 || engineLane >= static_cast<int>(m_LaneCodecInfo.size())) return 0;
    out = m_LaneCodecInfo[engineLane];
    return 1;
}

// A lane out of range gives 0, which a caller cannot tell from a stored 0. The basic rows are
// guarded by m_csBasicInfo, not by the lane configuration lock.
int CVCoreProc::GetLaneFaultTolerantNum(int lane) {
    Hold basic(m_csBasicInfo);
    if (lane < 0 || lane >= static_cast<int>(m_LaneBasicInfo.size())) return 0;
    return m_LaneBasicInfo[lane].FaultTolerantNum;
}

void CVCoreProc::SetLaneFaultTolerantNum(int lane, int value) {
    {
        Hold basic(m_csBasicInfo);
        if (lane < 0 || lane >= static_cast<int>(m_LaneBasicInfo.size())) return;
        m_LaneBasicInfo[lane].FaultTolerantNum = value;
    }
    // Saving waits until the inner block has released the lock, so m_csBasicInfo is not held by
    // this method during the save.
    SaveLaneBasicWorkInfo(lane);
}

// Takes over three fields and leaves the others of the row as they were, then saves and passes the
// enable flag to the lane's engine lanes.
void CVCoreProc::SetLaneBasicWorkInfo(int lane, const tagLane_BasicWorkInfo& info) {
    {
        Hold basic(m_csBasicInfo);
        if (lane < 0 || lane >= static_cast<int>(m_LaneBasicInfo.size())) return;
        tagLane_BasicWorkInfo& row = m_LaneBasicInfo[lane];
        row.EnLane = info.EnLane;
        // Directions above 1 are stored as 0, so a given 2 becomes 0.
        row.LaneDirection = info.LaneDirection > 1 ? 0 : info.LaneDirection;
        row.FaultTolerantNum = info.FaultTolerantNum;
    }
    SaveLaneBasicWorkInfo(lane);
    for (int s = 0; s < kLaneCamSlots; ++s) {
        // The engine lanes are those of the last rebuild; slots without one are passed over. This
        // lookup takes m_csLaneCfg, and by now m_csBasicInfo has been released.
        const int engine = GetEngineLaneByFKLaneCam(lane, s);
        if (engine >= 0) m_pRecogCtrl->SetLaneRecogFlag(engine, info.EnLane);
    }
}

int CVCoreProc::GetLaneCamInfo(int lane, tagLaneMapp2CamInfo& out) {
    Hold hold(m_csLaneCfg);
    if (lane < 0 || lane >= static_cast<int>(m_LaneCamInfo.size())) return 0;
    out = m_LaneCamInfo[lane];
    return 1;
}

void CVCoreProc::SetLaneCamInfo(int lane, const tagLaneMapp2CamInfo& given) {
    {
        Hold hold(m_csLaneCfg);
        if (lane < 0 || lane >= static_cast<int>(m_LaneCamInfo.size())) return;
        tagLaneMapp2CamInfo& row = m_LaneCamInfo[lane];
        row = given;
        // Set whatever the given row says, because both source updates ignore a lane whose BCfg is
        // 0.
        row.BCfg = 1;
    }
    SaveLaneSrcInfoFromTable(lane);
}

int CVCoreProc::GetLaneOViewCams(int lane, std::vector<int>& cams) {
    Hold hold(m_csLaneCfg);
    if (lane < 0 || lane >= static_cast<int>(m_LaneOViewCams.size())) return 0;
    const std::vector<int>& mine = m_LaneOViewCams[lane].CamIDs;
    // The size of the caller's vector decides how many entries are filled; an empty vector
    // receives nothing. Positions beyond the stored cameras become -1.
    for (size_t k = 0; k < cams.size(); ++k) cams[k] = (k < mine.size() && k < kOViewCamCount) ? mine[k] : -1;
    return 1;
}

void CVCoreProc::SetLaneOViewCams(int lane, const std::vector<int>& cams) {
    {
        Hold hold(m_csLaneCfg);
        if (lane < 0 || lane >= static_cast<int>(m_LaneOViewCams.size())) return;
        std::vector<int>& mine = m_LaneOViewCams[lane].CamIDs;
        // The stored list has a fixed length: a shorter input is filled up with -1 and a longer
        // one is cut.
        mine.resize(kOViewCamCount);
        for (size_t k = 0; k < mine.size(); ++k) mine[k] = k < cams.size() ? cams[k] : -1;
    }
    SaveLaneOViewCam(lane);
}

int CVCoreProc::IsLaneManualTriggerable(int lane) {
    Hold hold(m_csLaneCfg);
    if (lane < 0 || lane >= static_cast<int>(m_LaneCamInfo.size())) return 0;
    const int mode = m_LaneCamInfo[lane].Recog_TriggerMode;
    // Only modes 0 and 2 allow a manual trigger; other modes and lanes out of range give 0.
    return (mode == 0 || mode == 2) ? 1 : 0;
}

// The argument is changed as well as read: both receive times are stamped before the plate is
// added. The three texts are cleared only after that call, which needs them, and the caller must
// not expect them back.
void CVCoreProc::AddRegisteredPlate(tagRegistered_Info_inner& info) {
    info.RegDataLocalRxTime = platform::NowLocal();
    info.RegDataUTCRxTime = platform::NowUtc();
    m_RegInfoAccess.AddRegPlate(info);
    info.RegPlateID.clear();
    info.CardNo.clear();
    info.CardNoIntCode.clear();
}

}  // namespace lanekeeper
