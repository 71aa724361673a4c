// The block through which an outside recogniser hands the recognition library the plates it read on a
// lane: the picture, its time and up to 16 plates. The recogniser writes it under the lane's mutex and
// sets the lane's event; the library answers on the return event once it handed the plates on. The
// library and the tests' peer take the byte layout and the object names from here alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/time.h"
#include "readmill/contracts/PlateBox.h"

namespace readmill::contracts {

inline constexpr int kOutsideMaxPlates = 16;
inline constexpr size_t kOutsidePictureBytes = kHostPictureBytes;
inline constexpr size_t kOutsideTextBytes = 128;

using OutsideBox = PlateBox;

// "Global\ZN_TOASM_SHAREMEMORY_<lane>".
struct OutsideRecogniserBlock {
    platform::SystemTime time;
    int32_t width;
    int32_t height;
    uint8_t picture[kOutsidePictureBytes];
    int32_t count;
    char texts[kOutsideMaxPlates][kOutsideTextBytes];  // UTF-8; the last byte of a field is never read
    OutsideBox boxes[kOutsideMaxPlates];
};
inline constexpr size_t kOutsideBlockBytes = 4'149'532;
static_assert(sizeof(OutsideRecogniserBlock) == kOutsideBlockBytes);
static_assert(offsetof(OutsideRecogniserBlock, time) == 0 && offsetof(OutsideRecogniserBlock, width) == 16);
static_assert(offsetof(OutsideRecogniserBlock, height) == 20);
static_assert(offsetof(OutsideRecogniserBlock, picture) == 24);
static_assert(offsetof(OutsideRecogniserBlock, count) == 4'147'224);
static_assert(offsetof(OutsideRecogniserBlock, texts) == 4'147'228);
static_assert(offsetof(OutsideRecogniserBlock, boxes) == 4'149'276);

// Object names, each followed by the lane number (decimal).
inline constexpr char kOutsideBlockPrefix[] = "Global\\ZN_TOASM_SHAREMEMORY_";
inline constexpr char kOutsideMutexPrefix[] = "ZN_TOAS_Mutex_";
inline constexpr char kOutsideEventPrefix[] = "ZN_TOAS_EVENT_";
inline constexpr char kOutsideReturnEventPrefix[] = "ZN_TOAS_EVENT_Return_";

}  // namespace readmill::contracts
