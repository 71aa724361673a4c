// The recorder link: the camera list and the callback target. Opening the link and the requests come
// with the recorder client.
#include "lanekeeper/core/CJV_LPRIPC.h"

#include <utility>

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

CJV_LPRIPC::CJV_LPRIPC() = default;
CJV_LPRIPC::~CJV_LPRIPC() = default;

void CJV_LPRIPC::SetCallbackTarget(CIJVIPCClientCallBackExt* target) {
    Hold hold(m_csCam);
    m_pTarget = target;
}

CIJVIPCClientCallBackExt* CJV_LPRIPC::GetCallbackTarget() {
    Hold hold(m_csCam);
    return m_pTarget;
}

int CJV_LPRIPC::GetCamInfoCount() {
    Hold hold(m_csCam);
    return static_cast<int>(m_CamInfo.size());
}

bool CJV_LPRIPC::GetCamInfo(int localCam, RecorderCameraInfo& out) {
    Hold hold(m_csCam);
    if (localCam < 0 || localCam >= static_cast<int>(m_CamInfo.size())) return false;
    out = m_CamInfo[localCam];
    return true;
}

std::vector<RecorderCameraInfo> CJV_LPRIPC::GetCamInfoList() {
    Hold hold(m_csCam);
    return m_CamInfo;
}

void CJV_LPRIPC::SetCamInfoList(std::vector<RecorderCameraInfo> list) {
    Hold hold(m_csCam);
    m_CamInfo = std::move(list);
}

int CJV_LPRIPC::InitDAZEZ() { return 0; }

int CJV_LPRIPC::GetDVRInfoList(std::vector<RecorderCameraInfo>& out) {
    Hold hold(m_csCam);
    out = m_CamInfo;
    return 1;
}

int CJV_LPRIPC::GetDVRIOList() { return 0; }
int CJV_LPRIPC::RequestTriggerProcess() { return 0; }
uint8_t CJV_LPRIPC::ToggleOutputPin(int /*module*/, int /*pin*/, int /*action*/) { return 0; }
void CJV_LPRIPC::StartCamVideoSyncRequestProc() {}
void CJV_LPRIPC::StopCamVideoSyncRequestProc() {}

void CJV_LPRIPC::EnableSyncVideoRequest(int enable) {
    Hold hold(m_csSync);
    m_bSyncVideoRequest = enable;
}

int CJV_LPRIPC::IsSyncVideoRequestEnabled() {
    Hold hold(m_csSync);
    return m_bSyncVideoRequest;
}

int CJV_LPRIPC::GetSnapshot(int /*camera*/, uint8_t** buffer, int& width, int& height) {
    if (buffer) *buffer = nullptr;
    width = 0;
    height = 0;
    return 0;
}

}  // namespace lanekeeper
