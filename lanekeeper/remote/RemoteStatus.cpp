// Status broadcasts to the remote clients and their keep-alive: registered plates, camera video,
// lane recognition cameras, lane states and the AI product's camera regions go out as events; the
// check timer closes every client silent for more than 30 s, the manager included.
#include <string>
#include <vector>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"

namespace lanekeeper::remote {

namespace {

double DateOf(const platform::SystemTime& t) {
    double date = 0;
    platform::SystemTimeToOleDate(t, date);
    return date;
}

// The combined IO state of a lane: lost when either side is lost, present when both are known.
int CombineLaneIOState(int gate, int inputs) {
    if (gate == 2 || inputs == 2) return 2;
    return (gate != 0 && inputs != 0) ? 1 : 0;
}

}  // namespace

void RemoteClientSide::FirePlateCount(int count) {
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_Count", count);
    m_ZnSvrIPC.BroadcastEvent(L"_IPCEventName_PlateCount");
}

void RemoteClientSide::FireVideoStatus(int status, int dvrCamId) {
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_CameraID", dvrCamId - 1);
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_Status", status);
    m_ZnSvrIPC.BroadcastEvent(L"_IPCEventName_LPRVideoStatus");
}

void RemoteClientSide::FireLaneRecogCamera(int lane, int camera) {
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_LaneID", lane);
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_RecogCamID", camera);
    m_ZnSvrIPC.BroadcastEvent(L"_IPCEventName_LaneRecogCamera");
}

void RemoteClientSide::FireNotifyStatusToManager() {
    std::vector<int> video, io;
    {
        VCoreProcRef core = AcquireVCoreProc();
        if (!core) return;
        int lanes = 0;
        {
            platform::ScopedLock<platform::CriticalSection> hold(core->m_LaneNotifyStatus.lock);
            lanes = core->m_LaneNotifyStatus.nLaneCount;
        }
        for (int i = 0; i < lanes; ++i) {
            const int gate =
                core->m_pGateAction ? core->m_pGateAction->m_GateInfo.GetLaneGateOutputStatus(i) : 0;
            const int inputs = core->m_IORecogCtrlManager.GetLaneIOLost(i);
            io.push_back(CombineLaneIOState(gate, inputs));
        }
        platform::ScopedLock<platform::CriticalSection> hold(core->m_LaneNotifyStatus.lock);
        for (int i = 0; i < lanes; ++i) {
            const bool inTable = i < kCoreLaneCount;
            if (inTable) core->m_LaneNotifyStatus.LaneIOStatus[i] = io[static_cast<size_t>(i)];
            video.push_back(inTable ? core->m_LaneNotifyStatus.VideoSrcStatus[i] : 0);
        }
    }
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_LaneCnt_", static_cast<int32_t>(io.size()));
    for (size_t i = 0; i < io.size(); ++i) {
        m_ZnSvrIPC.SetFieldInt(platform::FormatW(L"_IPCField_ValidSrcVideo%d", static_cast<int>(i)),
                               video[i]);
        m_ZnSvrIPC.SetFieldInt(platform::FormatW(L"_IPCField_ValidLaneIO%d", static_cast<int>(i)), io[i]);
    }
    m_ZnSvrIPC.BroadcastEvent(L"IPCEventName_NotificationStatus");
    DebugPrint(L"\n ===== CVCoreProc::FireNotifyStatusToManager ===== \n");
}

void RemoteClientSide::FirePVDInfo(int clientId) {
    std::vector<tagPVDRegionInfo> regions;
    {
        VCoreProcRef core = AcquireVCoreProc();
        if (core) {
            platform::ScopedLock<platform::CriticalSection> hold(core->m_csLaneCfg);
            for (int id : core->m_PVDRegionKeys) {
                auto it = core->m_PVDRegions.find(id);
                if (it != core->m_PVDRegions.end()) regions.push_back(it->second);
            }
        }
    }
    int k = 0;
    for (const tagPVDRegionInfo& region : regions) {
        m_ZnSvrIPC.SetFieldInt(platform::FormatW(L"_IPCField_PVDCamID%d", k), region.CamId);
        m_ZnSvrIPC.SetFieldInt(platform::FormatW(L"_IPCField_RegionID%d", k), region.RegionId);
        m_ZnSvrIPC.SetFieldString(platform::FormatW(L"_IPCField_RegionName%d", k), region.Name);
        m_ZnSvrIPC.SetFieldInt(platform::FormatW(L"_IPCField_RegionCamID%d", k), region.LPRCamId);
        ++k;
    }
    m_ZnSvrIPC.SetFieldInt(L"_IPCField_RegionCount", k);
    m_ZnSvrIPC.SendEvent(L"_IPCEventName_PVDInfo", clientId);
}

void RemoteClientSide::TouchManagerAlive() {
    platform::ScopedLock<platform::CriticalSection> hold(m_csLMAlive);
    m_dwLMLastTick = platform::ClockTick();
    m_LMLastUTCTime = platform::ClockNowUtc();
    m_dLMLastUTCTime = DateOf(m_LMLastUTCTime);
    m_LMLastLocalTime = platform::ClockNowLocal();
    m_dLMLastLocalTime = DateOf(m_LMLastLocalTime);
}

void RemoteClientSide::BroadcastKeepAlive() {
    {
        platform::ScopedLock<platform::CriticalSection> hold(m_csLMAlive);
        m_dwKeepAliveTicks[1] = m_dwKeepAliveTicks[0];
        m_dwKeepAliveTicks[0] = platform::ClockTick();
        if (m_nKeepAlivesSent < 2) ++m_nKeepAlivesSent;
    }
    m_ZnSvrIPC.BroadcastEvent(L"_IPCEventName_CheckAlive");
}

// A client is alive when its last message is at most 30 s old, or came after the last keep-alive it
// has had time to answer. The answer to the 30-s keep-alive is itself about 30 s old when the 60-s
// check runs, and a keep-alive sent just before the check cannot have been answered yet: neither may
// close a client that answers every keep-alive.
bool RemoteClientSide::IsAliveAt(uint32_t lastTick, uint32_t now) {
    if (static_cast<uint32_t>(now - lastTick) <= kClientAliveMs) return true;
    platform::ScopedLock<platform::CriticalSection> hold(m_csLMAlive);
    for (int i = 0; i < m_nKeepAlivesSent; ++i) {
        const uint32_t sent = m_dwKeepAliveTicks[i];
        if (static_cast<uint32_t>(now - sent) < kKeepAliveAnswerMs) continue;
        // The message came at or after that keep-alive (ticks compared as a wrapping difference).
        return static_cast<uint32_t>(lastTick - sent) <= static_cast<uint32_t>(now - sent);
    }
    return false;
}

void RemoteClientSide::CheckManagerAlive() {
    uint32_t last = 0;
    {
        platform::ScopedLock<platform::CriticalSection> hold(m_csLMAlive);
        last = m_dwLMLastTick;
    }
    if (IsAliveAt(last, platform::ClockTick())) return;
    int manager = -1;
    if (m_DispatchRemoteLogCtrl.GetLMClientId(manager)) {
        m_ZnSvrIPC.CloseClient(manager);
        m_DispatchRemoteLogCtrl.SetLMConnectStatus(false, manager);
        LogPrint(L"[CVCoreProc] CheckManagerAlive: [%d] [Not Alive]", manager);
    } else {
        m_DispatchRemoteLogCtrl.SetLMConnectStatus(false, 0);
    }
}

void RemoteClientSide::CheckClientAlive() {
    std::vector<int32_t> ids;
    const int count = m_GeneralZNClientList.GetClientIds(ids);
    const uint32_t now = platform::ClockTick();
    for (int i = 0; i < count; ++i) {
        tagGeneralZNClientInfo info;
        if (!m_GeneralZNClientList.FindClient(ids[i], info)) continue;
        if (info.nType == kZnClientManager) continue;
        // A log-on in line for its check is not idle: the client waits for its answer, however long
        // the line, and its keep-alive clock starts when it is logged on. The lines are bounded.
        if (m_PendingLogOns.count(ids[i]) != 0) continue;
        if (IsAliveAt(info.dwLastTick, now)) continue;
        LogPrint(L"[CVCoreProc] CheckClientAlive: [%d] [Not Alive]", ids[i]);
        m_ZnSvrIPC.CloseClient(ids[i]);
        m_GeneralZNClientList.RemoveClient(ids[i]);
        m_SDKClientList.RemoveClient(ids[i]);
    }
}

}  // namespace lanekeeper::remote
