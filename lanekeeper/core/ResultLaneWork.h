// The result thread's working state of one lane: its picture buffer and counters, kept per lane in
// the core and zeroed when the core is built.
#pragma once

#include <cstdint>
#include <memory>

namespace lanekeeper {

// A picture buffer: used flag, size in bytes, buffer aligned to 16 bytes.
struct tagRecogImageBuf {
    int32_t bUsed = 0;
    int32_t nSize = 0;
    std::unique_ptr<uint8_t[]> pBuf;
};

struct ResultLaneWork {
    tagRecogImageBuf image;
    int32_t nResultCount = 0;
    // Back to the zeroed state; the buffer is freed.
    void Zero();
};

}  // namespace lanekeeper
