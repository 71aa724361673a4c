// What the recorder link and the IO-module library call back on their own threads: the link owner's
// slots (frames, IO inputs, camera and status changes, restarts, failed requests) and the IO-module
// command callback. The core implements both; the camera entry is the link's per-camera record.
#pragma once

#include <cstdint>

namespace lanekeeper {

// One entry of the recorder link's camera list (local camera index = position in the list).
struct RecorderCameraInfo {
    int DVRCamID = 0;  // recorder camera id, from 1; 0 for an unused entry
    uint32_t Flags = 0;
    int Width = 0;  // first frame size
    int Height = 0;
    int Width2 = 0;  // second frame size (0 x 0 when the camera has none)
    int Height2 = 0;
    uint32_t Codec1 = 0;  // codec codes, the first preferred when non-zero
    uint32_t Codec2 = 0;
};

// The owner of a recorder link, in slot order.
class CIJVIPCClientCallBackExt {
  public:
    virtual ~CIJVIPCClientCallBackExt() = default;
    virtual void Reserved1() {}
    virtual void OnRpyVideo() {}
    virtual void Reserved2() {}
    virtual void OnRpyTrigger() {}
    virtual void Reserved3() {}
    virtual void OnServerRestart() {}
    // kind 1: the recorder's reply record; kind 0: a record the link built for a multi-camera frame.
    virtual void OnForwardRpyVideo(int localCam, int videoStatus, const void* record, const uint8_t* data,
                                   int recordKind) = 0;
    virtual void InputIOStatusChange(int moduleId, int pinId, int pinStatus) = 0;
    virtual void OutputIOStatusChange(int /*moduleId*/, int /*pinId*/, int /*pinStatus*/) {}
    virtual void OnDVRIOModuleLostUpdate(uint32_t lostMask, uint32_t stampA, uint32_t stampB,
                                         int selector) = 0;
    virtual void RpyCameraInfoChange() = 0;
    virtual void OnVideoStatusChange(int dvrCamId, int videoStatus) = 0;
    virtual void OnDVRRestart() = 0;
    virtual void OnGetFailReqNonSyncVideoProcess() = 0;
    virtual void OnGetFailReqTriggerProcess() = 0;
};

// The command callback of the IO-module library (card events); 1 when the event was used.
class ZN_CMD_CALLBACK {
  public:
    virtual ~ZN_CMD_CALLBACK() = default;
    virtual int OnZnCmdCallback(const void* command) = 0;
};

}  // namespace lanekeeper
