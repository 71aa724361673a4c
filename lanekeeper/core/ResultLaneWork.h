// The result thread's working state of one lane: its picture buffer and counters, kept per lane in
// the core and zeroed when the core is built.
#pragma once

#include <cstdint>

#include "lanekeeper/core/RecogImageBuf.h"

namespace lanekeeper {

struct ResultLaneWork {
    tagRecogImageBuf image;
    int32_t nResultCount = 0;
    // Back to the zeroed state; the buffer is freed.
    void Zero();
};

}  // namespace lanekeeper
