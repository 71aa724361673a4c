// Frame and picture buffers of the core: 16-byte aligned, grown when a larger frame needs it and never
// shrunk, so frames at video rate reuse one allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lanekeeper {

// A 16-byte aligned buffer and its size in bytes (0 while it holds nothing).
class VideoBuffer {
  public:
    VideoBuffer() = default;
    ~VideoBuffer();
    VideoBuffer(const VideoBuffer&) = delete;
    VideoBuffer& operator=(const VideoBuffer&) = delete;

    uint8_t* data() const { return data_; }
    int size() const { return size_; }
    // Replaces the block with a fresh one of `bytes` (content not kept); false, empty, on failure.
    bool Reallocate(int bytes);
    void Free();

  private:
    uint8_t* data_ = nullptr;
    int size_ = 0;
};

// 1 when the buffer holds `needed` bytes, growing it when it is smaller; 0 for a needed size of 0 or
// less, or when the block cannot be had (the buffer is then empty).
int VCoreAllocVideoBuff(VideoBuffer& buffer, int needed);
// The same for the core's two frame buffers.
int VCoreAllocLongVideoBuff(VideoBuffer& buffer, int needed);

}  // namespace lanekeeper
