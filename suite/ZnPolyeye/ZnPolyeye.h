// The recorder's multi-camera library (libZnPolyeye.so), loaded by name from the executable folder:
// a session per Init, commands through Execute, and camera status notices to the session's callback
// on the library's own thread. A camera delivers frames once it was requested (ZNPEYE_REQ_CAM); a lock
// copies that camera's newest frame into a buffer the library holds until the matching unlock.
//
// Commands share the head of ZN_CMD (table pointer, command number at 8, family word at 10); their own
// fields follow at fixed offsets. A status notice (number 2001) reaches ZN_CMD_CALLBACK::OnZnCmdCallback
// as a ZNPEYE_CAM_STATUS_CMD object; the receiver reads it by the offsets below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/time.h"
#include "suite/ZnCmd/ZnCmd.h"

#if defined(ZNPOLYEYE_BUILD)
#define ZNPOLYEYE_API extern "C" __attribute__((visibility("default")))
#else
#define ZNPOLYEYE_API extern "C"
#endif

inline constexpr uint16_t kZnPeyeFamily = 22100;
inline constexpr uint16_t kZnPeyeReqCam = 1000;
inline constexpr uint16_t kZnPeyeLockVideoData = 1004;
inline constexpr uint16_t kZnPeyeUnlockVideoData = 1005;
inline constexpr uint16_t kZnPeyeCamStatus = 2001;
// Raw-data sizes that start a camera.
inline constexpr int32_t kZnPeyeRawSizeA = 9999;
inline constexpr int32_t kZnPeyeRawSizeB = 8999;

enum ZNPEYE_CAM_STATUS : int32_t {
    ZNPEYE_CAM_STATUS_UPDATED = 0,
    ZNPEYE_CAM_STATUS_NOT_ACTIVE = 1,
    ZNPEYE_CAM_STATUS_VIDEO_LOST = 2,
    ZNPEYE_CAM_STATUS_DISCONNECT = 3,
};

class ZNPEYE_CMD {
  public:
    explicit ZNPEYE_CMD(uint16_t number) : wCmd(number) {}
    virtual ~ZNPEYE_CMD() = default;
    uint16_t wCmd = 0;  // offset 8
    uint16_t wFamily = kZnPeyeFamily;
};

class ZNPEYE_REQ_CAM : public ZNPEYE_CMD {
  public:
    ZNPEYE_REQ_CAM() : ZNPEYE_CMD(kZnPeyeReqCam) {}
    int32_t nOne = 1;       // 12
    int32_t nCamera = 0;    // 16, 0-based
    int32_t nRawSize = 0;   // 20
    int32_t nRawSize2 = 0;  // 24
    int32_t nZero = 0;      // 28
};

class ZNPEYE_LOCK_VIDEO_DATA : public ZNPEYE_CMD {
  public:
    ZNPEYE_LOCK_VIDEO_DATA() : ZNPEYE_CMD(kZnPeyeLockVideoData) {}
    int32_t nZero = 0;                      // 12
    int32_t nTimeout = 300;                 // 16
    int32_t nCamera = 0;                    // 20, 0-based
    uint64_t qwToken = 0;                   // 24, out
    int32_t nWidth = 0;                     // 32, out
    int32_t nHeight = 0;                    // 36, out
    uint8_t* pPixels = nullptr;             // 40, out
    uint64_t qwOne = 1;                     // 48
    platform::SystemTime* pTime = nullptr;  // 56, out: the frame's time
    int32_t nOne = 1;                       // 64
    int32_t nSeq = 0;                       // 68, out
};

class ZNPEYE_UNLOCK_VIDEO_DATA : public ZNPEYE_CMD {
  public:
    ZNPEYE_UNLOCK_VIDEO_DATA() : ZNPEYE_CMD(kZnPeyeUnlockVideoData) {}
    int32_t nZero = 0;         // 12
    int32_t nCamera = 0;       // 16
    uint32_t dwTokenLow = 0;   // 20: the lock token, as two words (it is not 8-byte aligned here)
    uint32_t dwTokenHigh = 0;  // 24
    void SetToken(uint64_t token) {
        dwTokenLow = uint32_t(token);
        dwTokenHigh = uint32_t(token >> 32);
    }
    uint64_t Token() const { return uint64_t(dwTokenHigh) << 32 | dwTokenLow; }
};

class ZNPEYE_CAM_STATUS_CMD : public ZNPEYE_CMD {
  public:
    ZNPEYE_CAM_STATUS_CMD() : ZNPEYE_CMD(kZnPeyeCamStatus) {}
    int32_t nZero = 0;    // 12
    int32_t nCamera = 0;  // 16, 0-based
    int32_t nStatus = 0;  // 20, ZNPEYE_CAM_STATUS
};

inline constexpr size_t kZnPeyeCmdNumberOffset = 8;
inline constexpr size_t kZnPeyeStatusCameraOffset = 16;
inline constexpr size_t kZnPeyeStatusValueOffset = 20;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(ZNPEYE_CMD, wCmd) == 8 && offsetof(ZNPEYE_CMD, wFamily) == 10);
static_assert(offsetof(ZN_CMD, nCmdID) == kZnPeyeCmdNumberOffset &&
              offsetof(ZNPEYE_CMD, wCmd) == kZnPeyeCmdNumberOffset);
static_assert(offsetof(ZNPEYE_REQ_CAM, nOne) == 12 && offsetof(ZNPEYE_REQ_CAM, nCamera) == 16);
static_assert(offsetof(ZNPEYE_REQ_CAM, nRawSize) == 20 && offsetof(ZNPEYE_REQ_CAM, nZero) == 28);
static_assert(offsetof(ZNPEYE_LOCK_VIDEO_DATA, nTimeout) == 16 &&
              offsetof(ZNPEYE_LOCK_VIDEO_DATA, nCamera) == 20);
static_assert(offsetof(ZNPEYE_LOCK_VIDEO_DATA, qwToken) == 24 &&
              offsetof(ZNPEYE_LOCK_VIDEO_DATA, nWidth) == 32);
static_assert(offsetof(ZNPEYE_LOCK_VIDEO_DATA, pPixels) == 40 &&
              offsetof(ZNPEYE_LOCK_VIDEO_DATA, qwOne) == 48);
static_assert(offsetof(ZNPEYE_LOCK_VIDEO_DATA, pTime) == 56 && offsetof(ZNPEYE_LOCK_VIDEO_DATA, nSeq) == 68);
static_assert(offsetof(ZNPEYE_UNLOCK_VIDEO_DATA, nCamera) == 16 &&
              offsetof(ZNPEYE_UNLOCK_VIDEO_DATA, dwTokenLow) == 20);
static_assert(offsetof(ZNPEYE_CAM_STATUS_CMD, nCamera) == kZnPeyeStatusCameraOffset);
static_assert(offsetof(ZNPEYE_CAM_STATUS_CMD, nStatus) == kZnPeyeStatusValueOffset);
#pragma GCC diagnostic pop

// A session; null when the callback is null. The callback receives camera status notices.
ZNPOLYEYE_API void* ZNPOLYEYE_Init(ZN_CMD_CALLBACK* callback);
// Runs a command; 0 on failure.
ZNPOLYEYE_API int ZNPOLYEYE_Execute(void* session, ZNPEYE_CMD* command);
// Ends the session: no callback runs after it returns, and held frame buffers are freed.
ZNPOLYEYE_API void ZNPOLYEYE_Uninit(void* session);
