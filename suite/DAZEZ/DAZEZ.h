// The recorder's IPC client library (libDAZEZ.so): a client object per caller that reads the camera and
// IO-module lists, serves single frames, switches output pins and delivers trigger notifications to a
// registered callback object. Every record below is a fixed little-endian layout; offsets are checked.
//
// Requests go through SyncRequest(&header, &data, &replyHeader, &replyData). A reply stays valid until
// the calling thread's next SyncRequest; the library owns it and the caller never frees it. The library
// accepts calls from many threads at once. Trigger notifications come one per RequestTrigger, on the
// library's own thread; notices that arrive while nothing is armed wait, in order, for the next arm.
// Restart notices need no arm.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/time.h"
#include "platform/imaging/bitmap_info.h"

#if defined(DAZEZ_BUILD)
#define DAZEZ_API extern "C" __attribute__((visibility("default")))
#else
#define DAZEZ_API extern "C"
#endif

// The signature word that a caller puts at offset 100 of the creation block.
inline constexpr uint32_t kDazezClientSignature = 0x5A455A44u;  // "DZEZ"

// Request kinds (word at offset 4 of the request header) and command numbers.
inline constexpr int32_t kIpcRequestCommand = 1;
inline constexpr int32_t kIpcRequestFrame = 2;
inline constexpr int32_t kIpcCmdIoModuleList = 4;
inline constexpr int32_t kIpcCmdOutputPin = 5;
inline constexpr int32_t kIpcCmdCameraList = 21;

// Trigger types (offset 8 of the notification header).
inline constexpr int32_t kTriggerImageLost = 1;
inline constexpr int32_t kTriggerIoLost = 3;  // DAZEZ_PARA_IOLOST
inline constexpr int32_t kTriggerIoPinStatus = 5;
inline constexpr int32_t kTriggerSourceChanged = 10;
inline constexpr int32_t kTriggerConfigChanged = 14;
inline constexpr uint32_t IPC_TRIGGER_CONFIG_IO = 0x02;
inline constexpr uint32_t IPC_TRIGGER_CONFIG_CAM_ACTIVE = 0x08;
inline constexpr uint32_t IPC_TRIGGER_CONFIG_IPCAM = 0x80;
inline constexpr uint32_t IPC_TRIGGER_CONFIG_CAM_RESOLUTION = 0x200;

inline constexpr int kIpcMaxIoModules = 9;
inline constexpr int kIpcPinsPerModule = 16;
inline constexpr int kIpcOutputPinBase = 31;  // the pin number sent is pin + 31

#pragma pack(push, 1)

struct IPC_CLIENT_CREATE {  // 116 bytes, all zero except the two words
    uint32_t reserved0 = 0;
    uint32_t dwVersion = 128;  // offset 4
    uint8_t reserved1[92] = {};
    uint32_t dwSignature = 0;  // offset 100
    uint8_t reserved2[12] = {};
};
static_assert(sizeof(IPC_CLIENT_CREATE) == 116);
static_assert(offsetof(IPC_CLIENT_CREATE, dwVersion) == 4 && offsetof(IPC_CLIENT_CREATE, dwSignature) == 100);

struct IPC_REQ_HEADER {  // 12 bytes; also the header of replies and trigger notifications
    int32_t nReserved = 0;
    int32_t nKind = 0;     // 1 command, 2 frame request
    int32_t nCommand = 0;  // command number, recorder camera id, or trigger type
};
static_assert(sizeof(IPC_REQ_HEADER) == 12);
static_assert(offsetof(IPC_REQ_HEADER, nKind) == 4 && offsetof(IPC_REQ_HEADER, nCommand) == 8);

struct IPC_LIST_REQ {  // request data of commands 4 and 21
    uint16_t wSize = 8;
    uint8_t reserved[6] = {};
};
static_assert(sizeof(IPC_LIST_REQ) == 8);

struct IPC_OUTPUT_PIN_REQ {  // command 5
    uint16_t wSize = 24;
    uint16_t reserved0 = 0;
    uint16_t wPin = 0;  // pin + 31
    uint16_t reserved1 = 0;
    uint16_t wModule = 0;
    uint16_t reserved2 = 0;
    uint16_t wAction = 0;  // 0 pulse, 1 set, 3 clear
    uint16_t reserved3 = 0;
    uint32_t reserved4 = 0;
    uint32_t reserved5 = 0;
};
static_assert(sizeof(IPC_OUTPUT_PIN_REQ) == 24);
static_assert(offsetof(IPC_OUTPUT_PIN_REQ, wPin) == 4 && offsetof(IPC_OUTPUT_PIN_REQ, wModule) == 8);
static_assert(offsetof(IPC_OUTPUT_PIN_REQ, wAction) == 12 && offsetof(IPC_OUTPUT_PIN_REQ, reserved4) == 16);

struct IPC_FRAME_REQ {  // frame request data
    uint16_t wSize = 28;
    uint16_t reserved0 = 0;
    uint32_t uSizeID = 255;
    uint32_t reserved = 2;  // resolution code
    uint32_t dwStreamHigh = 0;
    uint32_t dwStreamLow = 0;
    uint8_t reserved1[8] = {};
};
static_assert(sizeof(IPC_FRAME_REQ) == 28);
static_assert(offsetof(IPC_FRAME_REQ, uSizeID) == 4 && offsetof(IPC_FRAME_REQ, reserved) == 8);
static_assert(offsetof(IPC_FRAME_REQ, dwStreamHigh) == 12 && offsetof(IPC_FRAME_REQ, dwStreamLow) == 16);

struct IPC_CAM_RECORD {     // 96 bytes, one camera of the camera list
    uint16_t DVRCamID = 0;  // 0: no camera in this row
    uint16_t wFlags = 0;    // bit value 4: never de-interlace
    uint32_t ImageOption = 0;
    uint32_t reserved0 = 0;
    uint16_t W = 0;
    uint16_t H = 0;
    uint32_t dwCodec = 0;  // 0 raw YUV 4:2:2, or kBitmapCompressionMjpg
    uint32_t dwStreamCodec = 0;
    uint16_t HW_W = 0;
    uint16_t HW_H = 0;
    uint32_t reserved1 = 0;
    uint8_t reserved2[64] = {};
};
static_assert(sizeof(IPC_CAM_RECORD) == 96);
static_assert(offsetof(IPC_CAM_RECORD, wFlags) == 2 && offsetof(IPC_CAM_RECORD, ImageOption) == 4);
static_assert(offsetof(IPC_CAM_RECORD, W) == 12 && offsetof(IPC_CAM_RECORD, H) == 14);
static_assert(offsetof(IPC_CAM_RECORD, dwCodec) == 16 && offsetof(IPC_CAM_RECORD, dwStreamCodec) == 20);
static_assert(offsetof(IPC_CAM_RECORD, HW_W) == 24 && offsetof(IPC_CAM_RECORD, HW_H) == 26);
static_assert(offsetof(IPC_CAM_RECORD, reserved2) == 32);

struct IPC_CAM_LIST_HEAD {  // camera-list reply; the camera records follow at offset 36
    uint16_t wSize = 0;     // bytes of the whole reply
    uint16_t reserved0 = 0;
    uint16_t wCamCount = 0;
    uint8_t reserved1[30] = {};
};
static_assert(sizeof(IPC_CAM_LIST_HEAD) == 36 && offsetof(IPC_CAM_LIST_HEAD, wCamCount) == 4);
inline constexpr size_t kIpcMaxCameras = 128;

struct IPC_IO_MODULE {  // 552 bytes, kept unchanged by the caller
    uint32_t dwValue0 = 0;
    uint32_t dwValue1 = 0;
    uint8_t text0[272] = {};
    uint8_t text1[272] = {};
};
static_assert(sizeof(IPC_IO_MODULE) == 552);

struct IPC_IO_LIST {  // IO-module list reply, 4976 bytes
    uint16_t wSize = 4976;
    uint16_t reserved0 = 0;
    uint16_t wModuleCount = 0;
    uint16_t reserved1 = 0;
    IPC_IO_MODULE modules[kIpcMaxIoModules];
};
static_assert(sizeof(IPC_IO_LIST) == 4976);
static_assert(offsetof(IPC_IO_LIST, wModuleCount) == 4 && offsetof(IPC_IO_LIST, modules) == 8);

// Frame reply. The status word is the year of the time stamp: a real year for a frame, 0 camera not
// active, -1 video lost, -4 disconnected (no frame follows then). The frame data start at offset 92.
struct IPC_RPY_CAM_EXT {
    uint16_t wSize = 92;
    uint16_t reserved0 = 0;
    platform::SystemTime stTime;                    // offset 4; wYear doubles as the int16 status
    platform::imaging::BitmapInfoHeader bmiHeader;  // offset 20
    uint8_t reserved1[24] = {};
    uint32_t dwStreamHigh = 0;  // offset 84
    uint32_t dwStreamLow = 0;   // offset 88

    int16_t Status() const { return static_cast<int16_t>(stTime.wYear); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(*this); }
};
static_assert(sizeof(IPC_RPY_CAM_EXT) == 92);
static_assert(offsetof(IPC_RPY_CAM_EXT, stTime) == 4 && offsetof(IPC_RPY_CAM_EXT, bmiHeader) == 20);
static_assert(offsetof(IPC_RPY_CAM_EXT, dwStreamHigh) == 84 && offsetof(IPC_RPY_CAM_EXT, dwStreamLow) == 88);
using IPC_RPY_CAM = IPC_RPY_CAM_EXT;

struct IPC_TRIGGER_REQ {  // RequestTrigger block, 80 bytes
    uint16_t wSize = 80;
    uint8_t reserved[78] = {};
};
static_assert(sizeof(IPC_TRIGGER_REQ) == 80);

#pragma pack(pop)

// Trigger notification data: 80 bytes, uint16 size 80 at offset 0, read by offset by trigger type:
// types 1 and 3: uint32 mask at 4 (bit n = camera n without video / IO module n lost); type 3: the
// event time (16-byte time record) at 8; type 5: nine uint16 input masks at 4 and nine uint16 output
// masks at 38 (module 0 first, bit p = pin p); type 14: uint32 flags at 20.
namespace dazez {
inline constexpr size_t kTriggerDataSize = 80;
inline constexpr size_t kTriggerMaskOffset = 4;
inline constexpr size_t kTriggerIoLostTimeOffset = 8;
inline constexpr size_t kTriggerInputMasksOffset = 4;
inline constexpr size_t kTriggerOutputMasksOffset = 38;
inline constexpr size_t kTriggerConfigFlagsOffset = 20;
static_assert(kTriggerInputMasksOffset + 2 * kIpcMaxIoModules <= kTriggerOutputMasksOffset);
static_assert(kTriggerOutputMasksOffset + 2 * kIpcMaxIoModules <= kTriggerDataSize);
}  // namespace dazez

// ---- callback interfaces, in the slot order the library calls them ----

class CIJVIPCCallBack {
  public:
    virtual ~CIJVIPCCallBack() = default;
    virtual void Reserved1() {}
    virtual void OnRpyVideo(unsigned int /*recorderCamera*/, IPC_RPY_CAM* /*cam*/, void* /*data*/) {}
    virtual void Reserved3() {}
    virtual void OnRpyTrigger(IPC_REQ_HEADER* /*header*/, void* /*data*/) {}
    virtual void Reserved5() {}
};

class CIJVIPCClientCallBack : public CIJVIPCCallBack {
  public:
    virtual void OnServerRestart() {}
};

class CIJVIPCClientCallBackExt : public CIJVIPCClientCallBack {
  public:
    virtual void OnForwardRpyVideo(int /*localCamera*/, int /*videoStatus*/, void* /*record*/, void* /*data*/,
                                   int /*recordKind*/) {}
    virtual void InputIOStatusChange(int /*module*/, int /*pin*/, int /*state*/) {}
    virtual void OutputIOStatusChange(int /*module*/, int /*pin*/, int /*state*/) {}
    virtual void OnDVRIOModuleLostUpdate(uint32_t /*lostBits*/, platform::SystemTime* /*first*/,
                                         platform::SystemTime* /*second*/, int /*fromList*/) {}
    virtual void RpyCameraInfoChange() {}
    virtual void OnVideoStatusChange(int /*recorderCamera*/, int /*videoStatus*/) {}
    virtual void OnDVRRestart() {}
    virtual void OnGetFailReqNonSyncVideoProcess() {}
    virtual void OnGetFailReqTriggerProcess() {}
};

// ---- the client ----

class IJVIPCClient {
  public:
    // True when the recorder answered.
    virtual bool Initialize() = 0;
    // Registers the callback object; the library calls it from its own thread afterwards.
    virtual bool RegCallBack(CIJVIPCCallBack* callback) = 0;
    // Blocks until the reply is there. On true the reply pointers (when given) point at the reply.
    virtual bool SyncRequest(void** header, void** data, void** replyHeader, void** replyData) = 0;
    // Arms one trigger notification.
    virtual bool RequestTrigger(void* block) = 0;
    // Ends the client's use of the recorder; no callback runs after it returns.
    virtual void Uninitialize() = 0;

  protected:
    ~IJVIPCClient() = default;
};

// A new client; null when the recorder is not running, is down, or the signature word differs.
DAZEZ_API IJVIPCClient* CreateIJVIPCClientEx(const void* createBlock);
// Uninitializes and frees the client; not to be called from within one of its callbacks.
DAZEZ_API void ReleaseIJVIPC(IJVIPCClient* client);
