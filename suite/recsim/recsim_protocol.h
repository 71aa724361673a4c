// What the simulated recorder (recsim) and its clients share: the Unix-domain socket in the runtime
// folder with its messages, and the per-camera shared blocks that hold each camera's newest frame.
// The recorder's client libraries (IPC client, IO module, CGI SDK) and the multi-camera stand-in read
// this header; only recsim writes the blocks.
//
// Socket: a SOCK_SEQPACKET socket at RuntimePath(kSocketPath); one message per packet, a MsgHeader
// followed by `length` bytes. A client first sends Hello with its role; recsim answers Reply with
// status kStatusOk, or kStatusDown while the recorder is down (the connection is then closed).
// Requests carry an id that the Reply repeats; events (type kMsgEvent) come unasked to the roles
// that take them.
//
// Frame block "Global\RECSIM_FRAME_<recorder camera id>": FrameBlockHeader, then two slots of
// `slotCapacity` bytes. The writer fills the slot that is not the newest and then publishes it; each
// slot has a sequence word that is odd while the slot is written, so a reader copies a slot and keeps
// the copy only when the word was even and unchanged around the copy.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/base/time.h"

namespace recsim {

inline constexpr const char* kSocketPath = "recsim/recsim.sock";
inline constexpr size_t kMaxMessage = 65536;

// Roles of a connection.
enum Role : uint32_t {
    kRoleIpcClient = 1,  // recorder IPC client: requests, trigger notices and restarts
    kRoleIoModule = 2,   // IO-module library: card reads
    kRoleCgi = 3,        // CGI SDK: recognition triggers and plate events
    kRoleControl = 4,    // recsim ctl
    kRoleCameras = 5,    // multi-camera stand-in: camera state and size events
};

enum MsgType : uint32_t {
    kMsgHello = 1,       // payload: HelloPayload
    kMsgReply = 2,       // payload: depends on the request
    kMsgCameraList = 3,  // reply: the camera-list reply of the IPC library (head + 96-byte records)
    kMsgIoList = 4,      // reply: the 4976-byte IO-module list
    kMsgOutputPin = 5,   // payload: the 24-byte output-pin data
    kMsgControl = 6,     // payload: JSON text ({"event": ...} or {"command": "down"|"up"}); reply: text
    kMsgEvent = 7,       // payload: EventHead + event data
};

enum Status : uint32_t {
    kStatusOk = 0,
    kStatusDown = 1,     // the recorder is down
    kStatusRefused = 2,  // bad request, bad signature, or an argument out of range
    kStatusUnknown = 3,  // unknown message type
};

struct MsgHeader {
    uint32_t type = 0;
    uint32_t id = 0;      // request id, repeated in the reply
    uint32_t status = 0;  // replies
    uint32_t length = 0;  // payload bytes that follow
};
static_assert(sizeof(MsgHeader) == 16);
static_assert(offsetof(MsgHeader, id) == 4 && offsetof(MsgHeader, status) == 8 &&
              offsetof(MsgHeader, length) == 12);

struct HelloPayload {
    uint32_t role = 0;
    uint32_t signature = 0;  // the IPC client's creation signature; 0 for other roles
};
static_assert(sizeof(HelloPayload) == 8 && offsetof(HelloPayload, signature) == 4);

// Events. Every event payload starts with EventHead.
enum EventKind : uint32_t {
    kEventTrigger = 1,        // IpcClient: 12-byte notification header + 80-byte data
    kEventServerRestart = 2,  // IpcClient: none
    kEventDvrRestart = 3,     // IpcClient: none
    kEventCard = 4,           // IoModule: CardReadData (suite/ZnCmd/ZnCmd.h)
    kEventCgiTrigger = 5,     // Cgi: int32 lane
    kEventPlate = 6,          // Cgi: the 616-byte plate event (suite/Portlatch/Portlatch.h)
    kEventCamera = 7,         // Cameras: CameraEvent
};

struct EventHead {
    uint32_t kind = 0;
    uint32_t length = 0;  // bytes after this head
};
static_assert(sizeof(EventHead) == 8 && offsetof(EventHead, length) == 4);

// Camera states as a block and a camera event carry them.
enum CameraState : int32_t {
    kCameraOk = 0,
    kCameraInactive = 1,      // frame replies carry status 0
    kCameraLost = 2,          // status -1
    kCameraDisconnected = 3,  // status -4
};

// The status word of a frame reply for a camera state (the frame's year when the camera is ok).
inline int16_t ReplyStatusFor(int32_t state, uint16_t year) {
    switch (state) {
        case kCameraInactive:
            return 0;
        case kCameraLost:
            return -1;
        case kCameraDisconnected:
            return -4;
        default:
            return static_cast<int16_t>(year);
    }
}

struct CameraEvent {
    int32_t cameraId = 0;  // recorder camera id
    int32_t state = 0;     // CameraState
    int32_t width = 0;
    int32_t height = 0;
};
static_assert(sizeof(CameraEvent) == 16 && offsetof(CameraEvent, width) == 8);

// ---- frame blocks ----

inline constexpr uint32_t kFrameBlockMagic = 0x42465352u;  // "RSFB"
inline constexpr uint32_t kFrameBlockVersion = 1;

inline std::string FrameBlockName(int cameraId) { return "Global\\RECSIM_FRAME_" + std::to_string(cameraId); }

struct FrameSlotInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t codec = 0;     // 0 packed YUV 4:2:2, or the "MJPG" code
    uint32_t dataSize = 0;  // bytes of the frame in the slot
    uint64_t frameNumber = 0;
    platform::SystemTime time;  // local time at which the frame was published
};
static_assert(sizeof(FrameSlotInfo) == 40);
static_assert(offsetof(FrameSlotInfo, dataSize) == 12 && offsetof(FrameSlotInfo, frameNumber) == 16);
static_assert(offsetof(FrameSlotInfo, time) == 24);

struct FrameBlockHeader {
    uint32_t magic = kFrameBlockMagic;
    uint32_t version = kFrameBlockVersion;
    uint32_t headerSize = sizeof(FrameBlockHeader);
    uint32_t slotCapacity = 0;
    uint32_t up = 0;  // 1 while the recorder serves frames
    int32_t cameraId = 0;
    int32_t state = 0;       // CameraState
    uint32_t latest = 0;     // slot holding the newest frame
    uint32_t seq[2] = {};    // per-slot sequence words, odd while written
    uint32_t published = 0;  // 1 once a frame was published
    uint32_t reserved0 = 0;
    FrameSlotInfo slot[2];
    uint8_t reserved1[16] = {};
};
static_assert(sizeof(FrameBlockHeader) == 144);
static_assert(offsetof(FrameBlockHeader, slotCapacity) == 12 && offsetof(FrameBlockHeader, up) == 16);
static_assert(offsetof(FrameBlockHeader, state) == 24 && offsetof(FrameBlockHeader, latest) == 28);
static_assert(offsetof(FrameBlockHeader, seq) == 32 && offsetof(FrameBlockHeader, published) == 40);
static_assert(offsetof(FrameBlockHeader, slot) == 48);

inline size_t FrameBlockSize(uint32_t slotCapacity) {
    return sizeof(FrameBlockHeader) + 2 * size_t{slotCapacity};
}
inline uint8_t* FrameSlotData(FrameBlockHeader* h, uint32_t slot) {
    return reinterpret_cast<uint8_t*>(h) + sizeof(FrameBlockHeader) + size_t{slot} * h->slotCapacity;
}
inline const uint8_t* FrameSlotData(const FrameBlockHeader* h, uint32_t slot) {
    return reinterpret_cast<const uint8_t*>(h) + sizeof(FrameBlockHeader) + size_t{slot} * h->slotCapacity;
}

// Words of the block shared between processes are read and written atomically.
inline uint32_t LoadWord(const uint32_t& w) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(w)).load(std::memory_order_acquire);
}
inline void StoreWord(uint32_t& w, uint32_t v) {
    std::atomic_ref<uint32_t>(w).store(v, std::memory_order_release);
}
inline int32_t LoadState(const int32_t& w) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(w)).load(std::memory_order_acquire);
}
inline void StoreState(int32_t& w, int32_t v) {
    std::atomic_ref<int32_t>(w).store(v, std::memory_order_release);
}

}  // namespace recsim
