// The link to the recorder: client creation, camera and IO lists, frame and trigger requests, output
// pins, and the callbacks into its owner. The core owns one link object and is its callback target
// while it runs. The camera list is what the lane relations read. Until the recorder client is wired
// the link never connects: every request answers "not done".
#pragma once

#include <cstdint>
#include <vector>

#include "lanekeeper/core/RecorderCallbacks.h"
#include "platform/base/locks.h"

namespace lanekeeper {

class CJV_LPRIPC {
  public:
    CJV_LPRIPC();
    virtual ~CJV_LPRIPC();
    CJV_LPRIPC(const CJV_LPRIPC&) = delete;
    CJV_LPRIPC& operator=(const CJV_LPRIPC&) = delete;

    // The object that receives the link's callbacks; null detaches it.
    void SetCallbackTarget(CIJVIPCClientCallBackExt* target);
    CIJVIPCClientCallBackExt* GetCallbackTarget();

    // The recorder's camera list, as the link last received it (empty until then).
    int GetCamInfoCount();
    bool GetCamInfo(int localCam, RecorderCameraInfo& out);
    std::vector<RecorderCameraInfo> GetCamInfoList();
    void SetCamInfoList(std::vector<RecorderCameraInfo> list);

    // Connects to the recorder; 1 connected, 0 failed.
    int InitDAZEZ();
    // Copies the camera list; 1 done, 0 failed.
    int GetDVRInfoList(std::vector<RecorderCameraInfo>& out);
    // Reads the recorder's IO module list; 1 done, 0 failed.
    int GetDVRIOList();
    // Asks for trigger notifications; 1 sent, 0 not sent.
    int RequestTriggerProcess();
    // Sets an output pin (module 0..8, pin 0..15); the recorder's answer, non-zero when done, 0 refused.
    uint8_t ToggleOutputPin(int module, int pin, int action);
    void StartCamVideoSyncRequestProc();
    void StopCamVideoSyncRequestProc();
    void EnableSyncVideoRequest(int enable);
    int IsSyncVideoRequestEnabled();
    // A snapshot of a camera (0-based) into a buffer the link allocates; non-zero when done.
    int GetSnapshot(int camera, uint8_t** buffer, int& width, int& height);

  private:
    platform::CriticalSection m_csCam;
    std::vector<RecorderCameraInfo> m_CamInfo;
    CIJVIPCClientCallBackExt* m_pTarget = nullptr;
    platform::CriticalSection m_csSync;
    int m_bSyncVideoRequest = 0;
};

}  // namespace lanekeeper
