// Configuration changes on the UI thread: the main window turns its messages and timer expiries into
// change names and calls DispatchRegisteredMessage, which runs the handler registered under the name.
// Also the picture-backup and export dialogs that the maintenance window opens through the core.
#include "lanekeeper/core/ExportActionProvider.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/shell/CRecogImgCfgDlg.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"

namespace lanekeeper {

namespace {

using CfgHold = platform::ScopedLock<platform::CriticalSection>;

// The recognition camera fields of a lane row, each with the word its change line names it by.
struct CamRowField {
    const char* word;
    int tagLaneMapp2CamInfo::*field;
};
constexpr CamRowField kCamRowFields[] = {
    {"bNotRecordUnrecognized", &tagLaneMapp2CamInfo::NotRecord_Unrecognized},
    {"RecogTriggerMode", &tagLaneMapp2CamInfo::Recog_TriggerMode},
    {"RecogCam", &tagLaneMapp2CamInfo::RecogCam},
    {"textOverlayMask", &tagLaneMapp2CamInfo::TextOverlayMask},
    {"bIsPVD", &tagLaneMapp2CamInfo::IsPVD},
    {"nPVDCamID", &tagLaneMapp2CamInfo::PVDCamID},
    {"nRegionID", &tagLaneMapp2CamInfo::RegionID},
};

// The current UTC time from the clock in force, as an OLE date with its status.
LaneTimeStamp CfgNowUtc() {
    LaneTimeStamp stamp;
    stamp.status = platform::SystemTimeToOleDate(platform::ClockNowUtc(), stamp.date) ? 0 : 1;
    return stamp;
}

}  // namespace

void CVCoreProc::BuildRegisteredMessageMap() {
    m_RegisteredMsgMap.clear();
    m_RegisteredMsgMap[L"WM_RegPlateCnt"] = [this](const std::wstring&, uintptr_t w, intptr_t) {
        OnRegPlateCnt(w);
    };
    m_RegisteredMsgMap[L"WM_DVRCameraInfoChange"] = [this](const std::wstring&, uintptr_t, intptr_t) {
        OnDVRCameraInfoChangeMsg();
    };
    m_RegisteredMsgMap[L"WM_LPRLaneRecogCamCfgChange"] = [this](const std::wstring&, uintptr_t, intptr_t) {
        CMD_LaneRecogCamCfgUpdate();
    };
    m_RegisteredMsgMap[L"WM_LPRLaneInIOCfgChange"] = [this](const std::wstring&, uintptr_t w, intptr_t) {
        OnLPRLaneInIOCfgChange(w);
    };
    m_RegisteredMsgMap[L"WM_Export232CfgChange"] = [this](const std::wstring&, uintptr_t, intptr_t) {
        OnExport232CfgChange();
    };
    m_RegisteredMsgMap[L"WM_ExportFileCfgChange"] = [this](const std::wstring&, uintptr_t, intptr_t) {
        OnExportFileCfgChange();
    };
    m_RegisteredMsgMap[L"WM_DVRCamVideoStatusChange"] = [this](const std::wstring&, uintptr_t w, intptr_t l) {
        OnDVRCamVideoStatusChange(w, l);
    };
    m_RegisteredMsgMap[L"WM_LaneVideoStatusChange"] = [](const std::wstring&, uintptr_t, intptr_t) {};
    m_RegisteredMsgMap[L"WM_DVRIOMuduleLostUpdate"] = [this](const std::wstring&, uintptr_t, intptr_t) {
        OnDVRIOMuduleLostUpdate();
    };
}

void CVCoreProc::OnRegPlateCnt(uintptr_t count) { m_pRemote->FirePlateCount(static_cast<int>(count)); }

void CVCoreProc::OnDVRCameraInfoChangeMsg() { DVRCam_Or_LaneCfg_Change_CoreReProc(2); }

void CVCoreProc::OnDVRCamVideoStatusChange(uintptr_t status, intptr_t dvrCamId) {
    m_pRemote->FireVideoStatus(static_cast<int>(status), static_cast<int>(dvrCamId));
}

void CVCoreProc::OnDVRIOMuduleLostUpdate() { m_pRemote->FireNotifyStatusToManager(); }

void CVCoreProc::CMD_LaneRecogCamCfgUpdate() {
    int count = 0;
    {
        CfgHold hold(m_csLaneCfg);
        count = static_cast<int>(m_LaneCamInfo.size());
    }
    for (int lane = 0; lane < count; ++lane) {
        tagLaneMapp2CamInfo buffered;
        m_LaneCamInfoAccess.Enter();
        if (!m_LaneCamInfoAccess.GetRow(lane, buffered)) continue;  // GetRow left the lock
        // Only rows a remote command set are in the buffer; every other lane keeps the camera it has.
        tagLaneMapp2CamInfo current;
        GetLaneCamInfo(lane, current);
        m_pRemote->FireLaneRecogCamera(lane, (buffered.BCfg ? buffered.RecogCam : current.RecogCam) - 1);
        if (!buffered.BCfg) continue;

        for (const CamRowField& f : kCamRowFields)
            if (buffered.*f.field != current.*f.field)
                platform::DebugPrintf(
                    "\n ------ CMD_LaneRecogCamCfgUpdate : SettingChange [%s] [Lane = %d]------ \n", f.word,
                    lane);
        for (int slot = 0; slot < kLaneCamSlots; ++slot)
            if (buffered.RecogCamArray[slot] != current.RecogCamArray[slot])
                platform::DebugPrintf(
                    "\n ------ CMD_LaneRecogCamCfgUpdate : SettingChange [RecogCam] [FKLane = %d] [LocalCam "
                    "= %d]------ \n",
                    lane, slot);
        // The buffer carries no parking stamp: the lane keeps its own unless it just became a parking lane.
        buffered.ParkingTime = current.ParkingTime;
        if (buffered.ParkingId != current.ParkingId) {
            const int becameParking = current.ParkingId == 0 && buffered.ParkingId > 0 ? 1 : 0;
            if (becameParking) buffered.ParkingTime = CfgNowUtc();
            platform::DebugPrintf(
                "\n ------ CMD_LaneRecogCamCfgUpdate : SettingChange [RecogTriggerMode] [Lane = %d] "
                "[bParkingTime = "
                "%d]------ \n",
                lane, becameParking);
        }
        SetLaneCamInfo(lane, buffered);
    }
    {
        CfgHold hold(m_LaneCamInfoAccess);
        for (auto& row : m_LaneCamInfoAccess.m_Rows) row.BCfg = 0;
    }
    DVRCam_Or_LaneCfg_Change_CoreReProc(1);
}

void CVCoreProc::OnLPRLaneInIOCfgChange(uintptr_t wParam) {
    // No part of the core sets the pending flag, so a change sent with wParam 1 is always dropped; the
    // remote command that configures lane inputs applies its rows itself.
    const bool pending = m_bIOCfgPending != 0;
    m_bIOCfgPending = 0;
    if (wParam == 1 && !pending) return;

    bool applied = false;
    const int lanes = m_IORecogCtrlManager.GetLaneCount();
    for (int lane = 0; lane < lanes; ++lane) {
        LaneIOMapp2DVRIO mapping;
        tagLaneInIOTriggerInfo trigger;
        bool haveMapping = false, haveTrigger = false;
        {
            CfgHold hold(m_LaneInIOTriggerAccess);
            if (lane < static_cast<int>(m_LaneInIOTriggerAccess.m_IOMapping.size()) &&
                m_LaneInIOTriggerAccess.m_IOMapping[lane].bSet) {
                mapping = m_LaneInIOTriggerAccess.m_IOMapping[lane];
                haveMapping = true;
            }
            if (lane < static_cast<int>(m_LaneInIOTriggerAccess.m_TriggerInfo.size()) &&
                m_LaneInIOTriggerAccess.m_TriggerInfo[lane].Reserved) {
                trigger = m_LaneInIOTriggerAccess.m_TriggerInfo[lane];
                haveTrigger = true;
            }
        }
        if (haveMapping) m_IORecogCtrlManager.SetLaneInIOMapping(lane, mapping);
        if (haveTrigger) m_IORecogCtrlManager.SetLaneInIOTrigger(lane, trigger);
        applied = applied || haveMapping || haveTrigger;
    }
    if (!applied) return;
    platform::DebugPrintf("\n ===== CMD_Lane Input IO Cfg Update [Buffer-->Main Mem] ===== \n");
    m_IORecogCtrlManager.SaveAllSetting();
    m_IORecogCtrlManager.RebuildAllIOCheckOrder();
    m_IORecogCtrlManager.RebuildDVRIOLookup();
    m_IORecogCtrlManager.RefineLaneModuleIOLost();
    PostToMainDlg(kMsgIOModuleLostUpdate, 0, 0);
}

int CVCoreProc::ShowRecogImgCfgDlg(void* parent) {
    CRecogImgCfgDlg dlg(static_cast<platform::ui::CWnd*>(parent));
    {
        CfgHold hold(m_csBKLog);
        dlg.m_nEnable = m_Enable_UserBKImage;
        dlg.m_strFolder = m_BKImageFolder;
    }
    const intptr_t result = dlg.DoModal();
    if (result == platform::ui::IDOK) {
        {
            CfgHold hold(m_csBKLog);
            m_Enable_UserBKImage = dlg.m_nEnable;
            m_BKImageFolder = dlg.m_strFolder;
        }
        SaveBKLogInfo();
        if (m_pRecogCBDataBackup) m_pRecogCBDataBackup->SetUserBackupImage(dlg.m_strFolder, dlg.m_nEnable);
    }
    return static_cast<int>(result);
}

int CVCoreProc::ShowExportCfgDlg() {
    ExportActionProvider* provider = GetExportActionProvider();
    return provider ? provider->ShowExportCfgDlg() : static_cast<int>(platform::ui::IDCANCEL);
}

}  // namespace lanekeeper
