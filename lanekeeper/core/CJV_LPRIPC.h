// The link to the recorder: client creation, camera and IO lists, frame and trigger requests, output
// pins, and the callbacks into its owner. The core owns one link object and is its callback target
// while it runs. The camera list is what the lane relations read.
#pragma once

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

  private:
    platform::CriticalSection m_csCam;
    std::vector<RecorderCameraInfo> m_CamInfo;
    CIJVIPCClientCallBackExt* m_pTarget = nullptr;
};

}  // namespace lanekeeper
