// The shared blocks between the recognition library and the vehicle-detection process: the info block
// (which cameras the library reads for that process, and the process's value per lane), the return
// block of a camera (the plates of a frame the process asked for) and the decoded-frame block of a
// camera (a frame the process hands to a lane while the deep-learning switch is off). Both sides and
// the tests' peers take the byte layout and the object names from here alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/time.h"
#include "readmill/contracts/PlateBox.h"

namespace readmill::contracts {

inline constexpr int kPvdCameraCount = 64;
inline constexpr int kPvdLaneCount = 64;
inline constexpr int kPvdMaxPlates = 10;
inline constexpr size_t kPvdPictureBytes = kHostPictureBytes;
inline constexpr size_t kPvdTextBytes = 128;

using PvdBox = PlateBox;

// "ZnPVD_RunLPR_Info_Sharememory_<camera>", guarded by the mutex "Global\ZnPVD_RunLPR_Info_Mutex";
// the library sets the event "Global\ZnPVD_RunLPR_Info_Event" after each change.
struct PvdInfoBlock {
    uint8_t isPvd[kPvdCameraCount];  // 1: the library reads the camera's frames for the process
    int32_t value[kPvdLaneCount];    // the process's value for each lane, handed on with its plates
};
inline constexpr size_t kPvdInfoBlockBytes = 320;
static_assert(sizeof(PvdInfoBlock) == kPvdInfoBlockBytes);
static_assert(offsetof(PvdInfoBlock, isPvd) == 0 && offsetof(PvdInfoBlock, value) == 64);

// "ZnPVD_RunLPR_Return_Sharememory_<camera>", guarded by "Global\ZnPVD_RunLPR_Return_Mutex_<camera>";
// the library sets "Global\ZnPVD_RunLPR_Return_Event_<camera>" once a frame's plates are written.
struct PvdReturnBlock {
    platform::SystemTime time;
    int32_t width;
    int32_t height;
    uint8_t picture[kPvdPictureBytes];
    int32_t count;
    PvdBox boxes[kPvdMaxPlates];
    char texts[kPvdMaxPlates][kPvdTextBytes];  // UTF-8, NUL-terminated
};
inline constexpr size_t kPvdReturnBlockBytes = 4'148'668;
static_assert(sizeof(PvdReturnBlock) == kPvdReturnBlockBytes);
static_assert(offsetof(PvdReturnBlock, time) == 0 && offsetof(PvdReturnBlock, width) == 16);
static_assert(offsetof(PvdReturnBlock, height) == 20 && offsetof(PvdReturnBlock, picture) == 24);
static_assert(offsetof(PvdReturnBlock, count) == 4'147'224);
static_assert(offsetof(PvdReturnBlock, boxes) == 4'147'228);
static_assert(offsetof(PvdReturnBlock, texts) == 4'147'388);

// "ZnPVDKeyDecode_Stream_Output_Sharememory_<camera>", guarded by
// "Global\ZnPVDKeyDecode_Stream_Output_Mutex_<camera>"; the process sets
// "Global\ZnPVD_RunLPR_Event_<camera>" when a frame is there.
struct PvdDecodedFrameBlock {
    platform::SystemTime time;
    int32_t width;
    int32_t height;
    uint8_t picture[kPvdPictureBytes];
};
inline constexpr size_t kPvdDecodedFrameBlockBytes = 4'147'224;
static_assert(sizeof(PvdDecodedFrameBlock) == kPvdDecodedFrameBlockBytes);
static_assert(offsetof(PvdDecodedFrameBlock, time) == 0 && offsetof(PvdDecodedFrameBlock, width) == 16);
static_assert(offsetof(PvdDecodedFrameBlock, height) == 20 && offsetof(PvdDecodedFrameBlock, picture) == 24);

// Object names; the per-camera ones end in "_<camera>" (decimal).
inline constexpr char kPvdInfoBlockPrefix[] = "ZnPVD_RunLPR_Info_Sharememory_";
inline constexpr char kPvdInfoMutex[] = "ZnPVD_RunLPR_Info_Mutex";
inline constexpr char kPvdInfoEvent[] = "ZnPVD_RunLPR_Info_Event";
inline constexpr char kPvdReturnBlockPrefix[] = "ZnPVD_RunLPR_Return_Sharememory_";
inline constexpr char kPvdReturnMutex[] = "ZnPVD_RunLPR_Return_Mutex";
inline constexpr char kPvdReturnEvent[] = "ZnPVD_RunLPR_Return_Event";
inline constexpr char kPvdDecodedBlockPrefix[] = "ZnPVDKeyDecode_Stream_Output_Sharememory_";
inline constexpr char kPvdDecodedMutexPrefix[] = "ZnPVDKeyDecode_Stream_Output_Mutex_";
inline constexpr char kPvdRunEventPrefix[] = "ZnPVD_RunLPR_Event_";

}  // namespace readmill::contracts
