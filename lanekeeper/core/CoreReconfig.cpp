// The lane reconfiguration: whenever lanes or recorder cameras change (and once at the core's start)
// recognition and the decompressors stop, the relations and video sources are rebuilt, the engine
// lanes reopen with their switches, flow parameters and engine texts, and recognition, the
// decompressors and the sync-video requests start again. Runs on the main window's thread.
//
// The recorder's camera list is read before the lane configuration lock is taken: its retries can
// last minutes, and frame routing, result checks and lookups of other threads must not wait for them.
#include "lanekeeper/core/VCoreProc.h"
#include "platform/base/debug.h"

namespace lanekeeper {

namespace {
using Hold = platform::ScopedLock<platform::CriticalSection>;
constexpr int kSmallFramePixels = 153600;
}  // namespace

int CVCoreProc::DVRCam_Or_LaneCfg_Change_CoreReProc(int changeType) {
    platform::DebugPrintf(
        "\n[Vard][LPR] ===== [DVRCam_Or_LaneCfg_Change_CoreReProc] [change type = %d] ===== \n", changeType);
    // 2. No sync-video requests while the lanes are rebuilt.
    m_pLPRIPC->EnableSyncVideoRequest(0);
    m_pLPRIPC->ResetCameraRequests();
    // 3. Recognition off.
    m_pRecogCtrl->ResetAllRecogFlags();
    m_pRecogCtrl->EngineRecogStop();

    // The camera list, with the link's own retries, outside the lane configuration lock.
    bool listRead = true;
    std::vector<tagIPCCamInfo> cams;
    if (changeType != 1) listRead = m_pLPRIPC->GetDVRInfoList(cams) == 1;

    int result = 0;
    {
        Hold lane(m_csLaneCfg);
        if (!RebuildLanesLocked(changeType, listRead, cams, result)) return 0;
    }
    // 20. Requests on again.
    m_pLPRIPC->EnableSyncVideoRequest(1);
    return result;
}

bool CVCoreProc::RebuildLanesLocked(int changeType, bool listRead, const std::vector<tagIPCCamInfo>& cams,
                                    int& started) {
    // 5. Lanes and decompressors closed.
    m_pRecogCtrl->CloseAllLane();
    m_pCodecCtrl->AllDecompressEnd();
    m_pCodecCtrl->CloseAllCodec();
    // 6.
    platform::DebugPrintf("\n[Vard][LPR] ===== [Update] [01] ===== \n");
    m_pLPRIPC->ResetCameraRequests();
    // 7.
    if (changeType != 1) {
        if (!listRead) return false;
        m_DVRCamTable = cams;
        UpdateDVRCamIDMapping2LocalCamID();
    }
    // 8.
    platform::DebugPrintf("\n[Vard][LPR] ===== [Update] [02] ===== \n");
    const int camCount = m_pLPRIPC->GetCamInfoCount();
    if (camCount <= 0) {
        ClearLocalCamVideoStatus();
    } else {
        ResetLocalCamVideoStatus(camCount);
    }
    // 9.
    platform::DebugPrintf("\n ===== [Update] [03] [Ready go EngineLane_FKLane] ===== \n");
    UpdateRelationEngineLane_FKLane();
    // 10.
    platform::DebugPrintf("\n ===== [Update] [04] [Ready go LaneRecogVideoSrcInfo] ===== \n");
    if (UpdateLaneRecogVideoSrcInfo() == 0) return false;
    // 11.
    platform::DebugPrintf("\n[Vard][LPR] ===== [Update] [05] [Ready go LaneCoedcVideoSrcInfo] ===== \n");
    if (UpdateLaneCodecVideoSrcInfo() == 0) return false;
    // The link fetches frames of the cameras that a lane reads.
    for (const auto& video : m_LaneVideoInfo) {
        int local = -1;
        if (video.bValidCam && LookupLocalCamByDVRCamID(video.DVRCamID, local) == 0) {
            m_pLPRIPC->SetValidDVRCamera(local, 1);
        }
    }
    // 12.
    platform::DebugPrintf("\n[Vard][LPR] ===== [Update] [Done] ===== \n");
    TellTriggerMode2RecogCtrl();
    UpdateLaneVideoValidStatus();
    // 13.
    if (changeType == 0) {
        for (int l = 0; l < kCoreLaneCount; ++l) {
            for (int s = 0; s < kLaneCamSlots; ++s) {
                auto it = m_FKLaneCamMapp2EngineLane.find(l * 1000 + s);
                if (it == m_FKLaneCamMapp2EngineLane.end()) continue;
                m_pRecogCtrl->CopyLaneRecogFlowParam(it->second.EngineLane, it->second.GeneralParam);
            }
        }
    }
    // 14 - 16.
    m_pRecogCtrl->OpenAllLane(m_LaneVideoInfo);
    if (changeType == 0) m_pRecogCtrl->LoadEngineParam();
    m_pRecogCtrl->WriteEngineParam();
    for (int e = 0; e < kCoreLaneCount; ++e) m_pRecogCtrl->ResetRcgFlowParam2ZNProc_NonRecogEndPart(e);
    // 17.
    started = m_pRecogCtrl->EngineRecogStart();
    if (started) {
        ResetAllRecogFlag_BySetting();
    } else {
        m_pRecogCtrl->CloseAllLane();
    }
    // 18.
    m_pCodecCtrl->OpenAllCodec(m_LaneCodecInfo);
    m_pCodecCtrl->AllDecompressBegin();
    return true;
}

}  // namespace lanekeeper

namespace lanekeeper {

void CVCoreProc::TellTriggerMode2RecogCtrl() {
    int laneCount = 0;
    {
        Hold hold(m_LaneNotifyStatus.lock);
        laneCount = m_LaneNotifyStatus.nLaneCount;
    }
    Hold lane(m_csLaneCfg);
    for (int e = 0; e < laneCount; ++e) {
        platform::DebugPrintf("\n !! [TellTriggerMode2RecogCtrl] [Check Engine Lane = %d] !! \n", e);
        const tagEngineLaneMapp2FKLane* row = m_EngineLaneMapp2FKLane.find(e);
        if (!row || row->FKLane < 0 || row->LocalCam < 0) continue;
        auto it = m_FKLaneCamMapp2EngineLane.find(row->FKLane * 1000 + row->LocalCam);
        if (it == m_FKLaneCamMapp2EngineLane.end()) continue;
        const tagLane_RecogFlow_SwitchParemeter& sw = it->second.SwitchParam;
        if (!m_pRecogCtrl->SetLaneSwitchParam(e, sw)) continue;
        platform::DebugPrintf(
            "\n !! [TellTriggerMode2RecogCtrl] [Engine Lane = %d] [FKLaneID = %d] [FK LocalCam = %d] "
            "[DVRCamID = %d] "
            "[TriggerMode = %d] [NotRecordUnrecognized = %d] !! \n",
            e, row->FKLane, row->LocalCam, row->CamID, sw.Recog_TriggerMode, sw.NotRecord_Unrecognized);
    }
}

void CVCoreProc::UpdateLaneVideoValidStatus() {
    int enLane[kCoreLaneCount] = {};
    {
        Hold basic(m_csBasicInfo);
        for (int i = 0; i < kCoreLaneCount && i < static_cast<int>(m_LaneBasicInfo.size()); ++i) {
            enLane[i] = m_LaneBasicInfo[i].EnLane;
        }
    }
    bool changed = false;
    bool allValid = true;
    {
        Hold lane(m_csLaneCfg);
        const int rows = std::min<int>(kCoreLaneCount, static_cast<int>(m_LaneVideoInfo.size()));
        for (int i = 0; i < rows; ++i) {
            const tagLaneVideoInfo& row = m_LaneVideoInfo[i];
            int status = 1;
            if (row.bValidCam && enLane[i] != 0 &&
                static_cast<long long>(row.bih.width) * row.bih.height < kSmallFramePixels) {
                status = 2;
            }
            if (status == 2) allValid = false;
            Hold notify(m_LaneNotifyStatus.lock);
            if (m_LaneNotifyStatus.VideoSrcStatus[i] != status) changed = true;
            m_LaneNotifyStatus.VideoSrcStatus[i] = status;
        }
    }
    if (!changed) return;
    m_pRemote->FireNotifyStatusToManager();
    PostToMainDlg(kMsgActionNotify, 2, allValid ? 0 : 1);
}

void CVCoreProc::ResetAllRecogFlag_BySetting() {
    int enable[kCoreLaneCount] = {};
    int fkLane[kCoreLaneCount];
    {
        // Lane configuration before basic information, as everywhere.
        Hold lane(m_csLaneCfg);
        Hold basic(m_csBasicInfo);
        for (int e = 0; e < kCoreLaneCount; ++e) {
            fkLane[e] = -1;
            tagFKLaneCamMapp2EngineLaneInfo row;
            if (GetFKLaneCamInfoByEngineLane(e, row) && row.FKLane >= 0 && row.FKLane < kCoreLaneCount &&
                row.FKLane < static_cast<int>(m_LaneBasicInfo.size())) {
                enable[e] = m_LaneBasicInfo[row.FKLane].EnLane;
                fkLane[e] = row.FKLane;
            }
        }
    }
    for (int e = 0; e < kCoreLaneCount; ++e) {
        platform::DebugPrintf(
            "\n -- ResetAllRecogFlag_BySetting [EngineLane = %d] [FKLane = %d] [En = %d] -- \n ", e,
            fkLane[e], enable[e]);
        m_pRecogCtrl->SetLaneRecogFlag(e, enable[e] != 0);
    }
}

}  // namespace lanekeeper
