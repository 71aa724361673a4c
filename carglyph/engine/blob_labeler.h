// Connected-component labelling of ink masks. BlobLabeler labels a mask packed 32 pixels to a word:
// rows become runs of ink, runs of neighbouring rows are joined with a union-find, and every component
// of at least a minimum size is reported with its pixel count, coordinate sums and bounding box. It
// works entirely inside one caller-provided buffer through the bump allocator LabelArena, so labelling
// a frame allocates nothing. LargestBlobBox is the simpler flood-fill search for the largest component
// of a small 0/1 byte mask.
#pragma once

#include <cstdint>

#include "carglyph/engine/types.h"

namespace carglyph {

// Codes of the labeller.
enum : int32_t {
    kLabelDone = 0,
    kLabelBadIndex = 1,
    kLabelInvalidArgument = 2,
    kLabelOutOfRange = 3,
    kLabelArenaTooSmall = 5,
    kLabelNullPointer = 6,
    kLabelDoneLowMemory = 13,  // complete and valid, but fewer than 1024 arena bytes are left
};

// One region of the caller's buffer, handed out front to back and freed only as a whole.
struct LabelArena {
    uint8_t* start = nullptr;
    uint8_t* end = nullptr;
    uint8_t* position = nullptr;
    int64_t remaining = 0;
    int64_t size = 0;

    static int32_t Init(LabelArena* arena, void* buffer, int64_t size);
    static int32_t Reset(LabelArena* arena);
    // A block of n bytes (the position first moved up to the next multiple of `align` when that is
    // above 1), or null when it does not fit strictly before the end. The alignment step is not
    // counted in `remaining`.
    static void* Allocate(LabelArena* arena, int64_t n, int32_t align);
    int64_t Available() const { return remaining; }
    int64_t Used() const { return size - remaining; }
    int64_t Total() const { return size; }
};

struct BlobInfo {
    int32_t count = 0;
    int32_t sumX = 0;
    int32_t sumY = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;   // inclusive
    int32_t bottom = 0;  // inclusive
};

struct LabelResult;

// The caller allocates BlobLabeler::HandleSize() bytes (or a BlobHandle) and the work buffer.
struct BlobHandle {
    LabelResult* result = nullptr;  // the last complete labelling, or null
    LabelArena arena;
};

class BlobLabeler {
  public:
    // The buffer size to provide for masks of width x height (16-bit values) and the minimum size.
    static int32_t WorkSize(int32_t width, int32_t height, int32_t minimumSize, int64_t* outSize);
    static int64_t HandleSize() { return static_cast<int64_t>(sizeof(BlobHandle)); }
    static int32_t Init(BlobHandle* handle, void* buffer, int64_t size);
    // Labels `mask` (height rows of width / 32 words, bit 31 leftmost). Connectivity 0 joins runs that
    // share a column, 1 also runs that touch diagonally.
    static int32_t Label(BlobHandle* handle, int32_t width, int32_t height, const uint32_t* mask,
                         int32_t minimumSize, int32_t connectivity);
    static int32_t BlobCount(const BlobHandle* handle, int32_t* count);
    static int32_t GetBlob(const BlobHandle* handle, BlobInfo* out, int32_t index);
};

// Newton iteration from 1, at most 101 steps; the last iterate.
int32_t IntSqrt(int32_t m);

// Scratch of LargestBlobBox: 100 entries of up to 3000 pixels each.
struct ComponentEntry {
    static constexpr int32_t kMaxPixels = 3000;
    int32_t capacity = kMaxPixels;
    int32_t count = 0;
    int32_t pixels[2 * kMaxPixels] = {};  // (x, y) pairs
};

struct ComponentScratch {
    static constexpr int32_t kEntries = 100;
    ComponentEntry entries[kEntries];
};

// Fills the component of (x, y) into `entry`, clearing its pixels in the mask.
void FloodFillBlob(ComponentEntry& entry, int32_t width, uint8_t* mask, int32_t x, int32_t y, int32_t height);
// The box of the largest component of more than 10 pixels of a 0/1 mask; the mask keeps only that
// component. (10000, 10000, -9999, -9999) when there is none.
CharBox LargestBlobBox(uint8_t* mask, ComponentScratch& scratch, int32_t width, int32_t height);

}  // namespace carglyph
