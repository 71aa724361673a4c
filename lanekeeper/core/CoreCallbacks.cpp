// What the core does when the recorder link, the IO-module library and the IO manager call it on
// their threads: frames routed to every engine lane that reads their camera (decompressed or copied,
// de-interlaced when needed) and handed to the frame controllers, the recognition control and the
// viewer; video-status, IO-input, module-lost, camera-change, restart and failed-request notices turned
// into table updates and window messages. Configuration work is never done here: the main window gets
// a message and calls the core back on its own thread.
#include <cstring>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"

namespace lanekeeper {

namespace {

using Hold = platform::ScopedLock<platform::CriticalSection>;

constexpr int kMaxRoutedLanes = 64;
constexpr int kFirstSyncBufferBytes = 50001024;
constexpr uint16_t kNoDeinterlaceFlag = 4;

// The recorder's no-frame states in the year field carry no time.
bool CarriesTime(uint16_t year) {
    const int16_t y = static_cast<int16_t>(year);
    return !(y == 0 || y == -1 || y == -2 || y == -3 || y == -4);
}

}  // namespace

// The recorder stamps a frame with its own clock, a little before or after ours; only its second and
// millisecond are taken. Of the three candidate minutes (the clock's, the one before and the one after)
// the frame belongs to the one that puts it nearest to the clock: a frame stamped :58 that arrives at
// :02 is four seconds old, not fifty-six seconds ahead, and one stamped :01 that arrives at :59 is two
// seconds ahead, not a minute behind.
platform::SystemTime FrameTimeNearClock(const platform::SystemTime& now, int second, int millisecond) {
    platform::SystemTime t = now;
    t.wSecond = static_cast<uint16_t>(second);
    t.wMilliseconds = static_cast<uint16_t>(millisecond);
    constexpr long long kMinuteMs = 60000;
    const long long offsetMs = (static_cast<long long>(second) * 1000 + millisecond) -
                               (static_cast<long long>(now.wSecond) * 1000 + now.wMilliseconds);
    long long shiftMs = 0;
    if (offsetMs > kMinuteMs / 2) shiftMs = -kMinuteMs;
    if (offsetMs < -kMinuteMs / 2) shiftMs = kMinuteMs;
    if (shiftMs == 0) return t;
    platform::FileTime ft = 0;
    platform::SystemTime moved;
    if (!platform::SystemTimeToFileTime(t, ft)) return t;
    const platform::FileTime shifted = shiftMs < 0 ? ft - static_cast<platform::FileTime>(-shiftMs) * 10000u
                                                   : ft + static_cast<platform::FileTime>(shiftMs) * 10000u;
    if (!platform::FileTimeToSystemTime(shifted, moved)) return t;
    return moved;
}

namespace {

// The frame's time: the clock's, with the record's second and millisecond in the nearest minute.
platform::SystemTime FrameTimeOf(const IPC_RPY_CAM_EXT& record) {
    const platform::SystemTime now = platform::ClockNowUtc();
    if (!CarriesTime(record.stTime.wYear)) return now;
    return FrameTimeNearClock(now, record.stTime.wSecond % 60, record.stTime.wMilliseconds % 1000);
}

bool DeinterlaceWidth(int w) { return w == 352 || w == 640 || w == 704 || w == 720; }

// Every odd line becomes the rounded mean of its neighbours; a last odd line takes its upper one.
void Deinterlace(uint8_t* frame, int width, int height) {
    const size_t row = static_cast<size_t>(width) * 2;
    for (int y = 1; y < height; y += 2) {
        const uint8_t* above = frame + static_cast<size_t>(y - 1) * row;
        const uint8_t* below = y + 1 < height ? frame + static_cast<size_t>(y + 1) * row : above;
        uint8_t* line = frame + static_cast<size_t>(y) * row;
        for (size_t i = 0; i < row; ++i) line[i] = static_cast<uint8_t>((above[i] + below[i] + 1) / 2);
    }
}

}  // namespace

int CVCoreProc::PrepareSyncVideoBuffs(const LaneBitmapInfoHeader& header) {
    static std::atomic<bool> first{true};
    const long long frameBytes = static_cast<long long>(header.width) * header.height * 2 + 1024;
    int needed = 0;
    if (first.exchange(false)) {
        needed = kFirstSyncBufferBytes;
        if (frameBytes > needed && frameBytes < INT32_MAX) needed = static_cast<int>(frameBytes);
    } else {
        if (frameBytes <= 0 || frameBytes >= INT32_MAX) return 0;
        needed = static_cast<int>(frameBytes);
    }
    if (!VCoreAllocLongVideoBuff(m_SyncDecompressBuf, needed)) return 0;
    return VCoreAllocLongVideoBuff(m_SyncLastImageBuf, needed);
}

void CVCoreProc::RouteOfLocalCam(int localCam, int w, int h, int& dvrCamId, bool& deinterlace,
                                 tagRecogCamMapp2EngineLane& lanes) {
    Hold hold(m_csLaneCfg);
    if (localCam >= 0 && localCam < static_cast<int>(m_DVRCamTable.size())) {
        const IPC_CAM_RECORD& cam = m_DVRCamTable[localCam].Info;
        dvrCamId = cam.DVRCamID;
        deinterlace = (cam.wFlags & kNoDeinterlaceFlag) == 0 && DeinterlaceWidth(w) && w <= 2 * h;
    }
    GetRecogCamEngineLanes(dvrCamId, lanes);
}

void CVCoreProc::OnForwardRpyVideo(int localCam, int videoStatus, void* record, void* data, int recordKind) {
    const auto* r = static_cast<const IPC_RPY_CAM_EXT*>(record);
    if (recordKind == 1) {
        SyncRpyVideo(localCam, videoStatus, r, static_cast<const uint8_t*>(data));
    } else if (recordKind == 0) {
        SyncRpyVideo_410(localCam, videoStatus, r, static_cast<uint8_t*>(data));
    }
}

void CVCoreProc::SyncRpyVideo(int localCam, int videoStatus, const IPC_RPY_CAM_EXT* reply,
                              const uint8_t* data) {
    LogPrint(L"[VCoreProc] SyncRpyVideo [LocalCam = %d] [Status = %d]", localCam, videoStatus);
    if (!data || !reply) return;
    platform::SystemTime frameTime = FrameTimeOf(*reply);
    SetLocalCamVideoStatus(localCam, videoStatus);
    const LaneBitmapInfoHeader& header = reply->bmiHeader;
    const int w = header.width;
    const int h = header.height;
    if (videoStatus != 4 || header.sizeImage <= 100 || w <= 0 || h <= 0) return;
    if (!PrepareSyncVideoBuffs(header)) return;

    int dvrCamId = -1;
    bool deinterlace = false;
    tagRecogCamMapp2EngineLane lanes;
    RouteOfLocalCam(localCam, w, h, dvrCamId, deinterlace, lanes);
    const long long yuvBytes = static_cast<long long>(w) * h * 2;
    for (int n = 0; n < lanes.Count && n < kMaxRoutedLanes; ++n) {
        const int lane = lanes.EngineLanes[n];
        if (lane < 0) continue;
        uint8_t* work = m_SyncDecompressBuf.data();
        if (header.compression != 0) {
            if (m_pCodecCtrl->DecompressVideo(lane, header, data, work) != 0) {
                LogPrint(L"\n ===== CVCoreProc::SyncRpyVideo DecompressVideo [Lane=%d] [Fail] ===== \n",
                         lane);
                return;
            }
        } else {
            if (yuvBytes <= 0 || yuvBytes > m_SyncDecompressBuf.size()) {
                LogPrint(L"\n ===== CVCoreProc::SyncRpyVideo [lYUVImgSize=%d <= 0] ===== \n",
                         static_cast<int>(yuvBytes));
                return;
            }
            // A reply shorter than its picture would be read past its end.
            if (yuvBytes > static_cast<long long>(header.sizeImage)) {
                LogPrint(L"[VCoreProc] SyncRpyVideo: reply of %u bytes holds no %d x %d picture",
                         header.sizeImage, w, h);
                return;
            }
            std::memcpy(work, data, static_cast<size_t>(yuvBytes));
        }
        if (deinterlace) Deinterlace(work, w, h);
        std::memcpy(m_SyncLastImageBuf.data(), work, static_cast<size_t>(yuvBytes));
        m_ParkingLogCtrl.SetLaneFrame(lane, w, h, work, frameTime);
        m_FKLPRLogCtrl.SetLaneFrame(lane, w, h, work, frameTime);
        tagVideoSrcInfo source;
        source.nLane = lane;
        source.nRecogID4Lane = lane;
        m_pRecogCtrl->SrcVideoInput(source, header, work, frameTime);
        frameTime.wMilliseconds = static_cast<uint16_t>((frameTime.wMilliseconds + 1) % 1000);
        CoreMainWindow* dlg = GetMainDlg();
        if (dlg && dlg->IsViewerEnabled()) {
            dlg->SendLiveImage(dvrCamId - 1, lane, header, m_SyncLastImageBuf.data(),
                               static_cast<int>(yuvBytes));
        }
    }
}

void CVCoreProc::SyncRpyVideo_410(int localCam, int videoStatus, const IPC_RPY_CAM_EXT* record,
                                  uint8_t* data) {
    LogPrint(L"[VCoreProc] SyncRpyVideo_410 [LocalCam = %d] [Status = %d]", localCam, videoStatus);
    if (!data || !record) return;
    platform::SystemTime frameTime = FrameTimeOf(*record);
    const LaneBitmapInfoHeader& header = record->bmiHeader;
    const int w = header.width;
    const int h = header.height;
    if (videoStatus != 4 || header.sizeImage <= 100 || w <= 0 || h <= 0) return;

    int dvrCamId = -1;
    bool deinterlace = false;
    tagRecogCamMapp2EngineLane lanes;
    RouteOfLocalCam(localCam, w, h, dvrCamId, deinterlace, lanes);
    const long long yuvBytes = static_cast<long long>(w) * h * 2;
    if (yuvBytes <= 0) {
        LogPrint(L"\n ===== CVCoreProc::SyncRpyVideo [lYUVImgSize=%d <= 0] ===== \n",
                 static_cast<int>(yuvBytes));
        return;
    }
    // The buffer is shared by every engine lane of the camera: it is de-interlaced once.
    if (deinterlace && lanes.Count > 0) Deinterlace(data, w, h);
    for (int n = 0; n < lanes.Count && n < kMaxRoutedLanes; ++n) {
        const int lane = lanes.EngineLanes[n];
        if (lane < 0) continue;
        m_ParkingLogCtrl.SetLaneFrame(lane, w, h, data, frameTime);
        m_FKLPRLogCtrl.SetLaneFrame(lane, w, h, data, frameTime);
        tagVideoSrcInfo source;
        source.nLane = lane;
        source.nRecogID4Lane = lane;
        m_pRecogCtrl->SrcVideoInput(source, header, data, frameTime);
        frameTime.wMilliseconds = static_cast<uint16_t>((frameTime.wMilliseconds + 1) % 1000);
        CoreMainWindow* dlg = GetMainDlg();
        if (dlg && dlg->IsViewerEnabled()) {
            dlg->SendLiveImage(dvrCamId - 1, lane, header, data, static_cast<int>(yuvBytes));
        }
    }
}

void CVCoreProc::SetLocalCamVideoStatus(int localCam, int videoStatus) {
    int old = 0;
    int camId = 0;
    {
        Hold hold(m_csLaneCfg);
        if (localCam < 0 || localCam >= static_cast<int>(m_LocalCamVideoStatus.size())) return;
        old = m_LocalCamVideoStatus[localCam];
        m_LocalCamVideoStatus[localCam] = videoStatus;
        if (localCam < static_cast<int>(m_DVRCamTable.size())) camId = m_DVRCamTable[localCam].Info.DVRCamID;
    }
    if (old != videoStatus)
        PostToMainDlg(kMsgCamVideoStatusChange, static_cast<uintptr_t>(videoStatus), camId);
}

void CVCoreProc::ProcVideoStatusChange_ByDVRCamID(int dvrCamId, int videoStatus) {
    int local = -1;
    {
        Hold hold(m_csLaneCfg);
        auto it = m_DVRCamIDMap.find(dvrCamId);
        if (it == m_DVRCamIDMap.end()) {
            platform::DebugPrintf("\n Proc Video Status Change_ByDVRCamID : Lookup Failed [DVRCamID = %d] \n",
                                  dvrCamId);
            return;
        }
        local = it->second;
        if (local < 0 || local >= static_cast<int>(m_DVRCamTable.size())) {
            platform::DebugPrintf(
                "\n Proc Video Status Change_ByDVRCamID : Boundary Error [DVRCamID = %d] [LocalCamID = "
                "%d],[Cam Info "
                "Cnt =%d (array)] \n",
                dvrCamId, local, static_cast<int>(m_DVRCamTable.size()));
            return;
        }
    }
    SetLocalCamVideoStatus(local, videoStatus);
}

void CVCoreProc::InputIOStatusChange(int moduleId, int pinId, int pinStatus) {
    platform::DebugPrintf(
        "\n ~~~~~ InputIOStatusChange [ModuleID = %d] [PinID = %d] [Pin Status = %d] ~~~~~ \n", moduleId,
        pinId, pinStatus);
    if (moduleId >= 0 && moduleId < kRecogIOModules && pinId >= 0 && pinId < kRecogIOPins) {
        m_pRecogCtrl->m_naDVRIOPinStatus[moduleId][pinId].store(pinStatus != 0 ? 1 : 0);
    }
    m_IORecogCtrlManager.InputIOStatusChange(moduleId, pinId, pinStatus);
}

void CVCoreProc::OnDVRIOModuleLostUpdate(uint32_t lostMask, platform::SystemTime* first,
                                         platform::SystemTime* second, int fromList) {
    platform::DebugPrintf("\n ~~~~~ CB to VCoreProc: DVR IO Module Lost Update ~~~~~ \n");
    const platform::SystemTime* chosen = fromList != 0 ? second : first;
    const platform::SystemTime stamp = chosen ? *chosen : platform::SystemTime{};
    if (m_pGateAction) m_pGateAction->m_GateInfo.SetModuleIOLost(lostMask, stamp);
    m_IORecogCtrlManager.SetModuleIOLost(lostMask, stamp);
    PostToMainDlg(kMsgIOModuleLostUpdate, 0, 0);
}

void CVCoreProc::RpyCameraInfoChange() {
    platform::DebugPrintf("\n ~~~~~ CB to VCoreProc: DVR Camera Info Change ~~~~~ \n");
    PostToMainDlg(kMsgArmDialogTimer, 1, 1500);
}

void CVCoreProc::OnVideoStatusChange(int dvrCamId, int videoStatus) {
    ProcVideoStatusChange_ByDVRCamID(dvrCamId, videoStatus);
}

void CVCoreProc::OnDVRRestart() {
    platform::DebugPrintf("\n ~~~~~ CB to VCoreProc: DVR Restart  ~~~~~ \n");
    m_pRecogCtrl->ClearIOPinsAndTriggerMarks();
    PostToMainDlg(kMsgArmDialogTimer, 1, 1500);
}

void CVCoreProc::OnGetFailReqNonSyncVideoProcess() {
    platform::DebugPrintf("\n ~~~~~ CB to VCoreProc: GetFail ReqNonSycVideoProcess ~~~~~ \n");
    PostToMainDlg(kMsgReqVideoFailed, 600, 1000);
}

void CVCoreProc::OnGetFailReqTriggerProcess() {
    platform::DebugPrintf("\n ~~~~~ CB to VCoreProc: GetFail ReqTriggerProcess ~~~~~ \n");
    PostToMainDlg(kMsgReqTriggerFailed, 601, 1000);
}

// The card-reader path and IO-triggered recognition come with the IO-module and trigger handling.

}  // namespace lanekeeper
