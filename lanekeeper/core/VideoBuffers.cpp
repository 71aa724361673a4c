// Frame and picture buffers of the core: aligned blocks that only grow.
#include "lanekeeper/core/VideoBuffers.h"

#include <cstdlib>

#include "platform/base/debug.h"

namespace lanekeeper {

namespace {

constexpr size_t kAlignment = 16;

int Grow(VideoBuffer& buffer, int needed, const char* failTrace) {
    // The second test stops an empty buffer from passing when needed is 0; a buffer that is large
    // enough keeps its block and content.
    if (buffer.size() >= needed && buffer.size() > 0) return 1;
    if (needed <= 0) return 0;
    if (!buffer.Reallocate(needed)) {
        platform::DebugPrintf("%s", failTrace);
        return 0;
    }
    return 1;
}

}  // namespace

VideoBuffer::~VideoBuffer() { Free(); }

bool VideoBuffer::Reallocate(int bytes) {
    // Releasing first means the old and new blocks never coexist, and a failed allocation leaves
    // the buffer empty.
    Free();
    if (bytes <= 0) return false;
    // aligned_alloc expects a multiple of the alignment: 100 bytes become 115 / 16 * 16 = 112.
    const size_t rounded = (static_cast<size_t>(bytes) + kAlignment - 1) / kAlignment * kAlignment;
    data_ = static_cast<uint8_t*>(std::aligned_alloc(kAlignment, rounded));
    if (!data_) return false;
    // Holds the requested count, not the rounded one.
    size_ = bytes;
    return true;
}

void VideoBuffer::Free() {
    // free accepts null, so repeated calls are harmless.
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
}

int VCoreAllocVideoBuff(VideoBuffer& buffer, int needed) {
    return Grow(buffer, needed, "\n ===== [VCoreProc] [VCoreAllocVideoBuff] [Fail] ===== \n");
}

int VCoreAllocLongVideoBuff(VideoBuffer& buffer, int needed) {
    return Grow(buffer, needed, "\n ===== [VCoreProc] [VCoreAllocLongVideoBuff] [Fail] ===== \n");
}

}  // namespace lanekeeper
