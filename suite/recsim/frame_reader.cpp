// Reader side of the per-camera frame blocks: a copy is kept only when the slot's sequence word was
// even and unchanged across it; otherwise the newest slot is read again.
#include "suite/recsim/frame_reader.h"

#include <atomic>
#include <cstring>

namespace recsim {

// Maps one camera's shared frame block and copies its newest slot without a lock. Open has to
// succeed first: it checks the header once and keeps the block only if the two slots it describes
// fit the mapping. ReadLatest then trusts that capacity as the bound of its copies.
bool FrameReader::Open(int cameraId) {
    block_ = platform::SharedMemory::Open(FrameBlockName(cameraId));
    if (!block_) return false;
    const auto* h = static_cast<const FrameBlockHeader*>(block_.Data());
    if (block_.Size() < sizeof(FrameBlockHeader) || h->magic != kFrameBlockMagic ||
        h->version != kFrameBlockVersion || FrameBlockSize(h->slotCapacity) > block_.Size()) {
        block_.Close();
        return false;
    }
    return true;
}

bool FrameReader::ReadLatest(Frame& frame, std::vector<uint8_t>& out, size_t offset) {
    if (!block_) return false;
    auto* h = static_cast<FrameBlockHeader*>(block_.Data());
    frame.up = LoadWord(h->up) != 0;
    frame.state = LoadState(h->state);
    frame.hasFrame = false;
    if (LoadWord(h->published) == 0) return true;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const uint32_t s = LoadWord(h->latest) & 1;
        const uint32_t before = LoadWord(h->seq[s]);
        // An odd word means the writer is inside this slot; the retry loads latest anew and may
        // land on the other slot.
        if (before & 1) continue;
        FrameSlotInfo info;
        std::memcpy(&info, &h->slot[s], sizeof(info));
        // The info may be torn, so its size is checked before it drives a resize and a copy.
        if (info.dataSize > h->slotCapacity) continue;
        if (out.size() != offset + info.dataSize) out.resize(offset + info.dataSize);
        std::memcpy(out.data() + offset, FrameSlotData(h, s), info.dataSize);
        // Keeps the copies above from drifting past the second load of the sequence word.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (std::atomic_ref<uint32_t>(h->seq[s]).load(std::memory_order_relaxed) != before) continue;
        frame.info = info;
        frame.hasFrame = true;
        return true;
    }
    return false;
}

}  // namespace recsim
