// Run-based connected-component labelling inside one caller buffer (see blob_labeler.h), and the
// flood-fill search for the largest component of a small byte mask.
#include "carglyph/engine/blob_labeler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

namespace carglyph {

namespace {

// Turns a packed one-bit mask into pixel counts, coordinate sums and bounding boxes per component.
// BlobLabeler::Label writes each row's colour changes to the tail of the arena, builds runs from
// them at its front, and LabelRuns joins runs of neighbouring rows by union-find. Records that
// reach the minimum size become nodes, which BlobCount and GetBlob read. Runs, lists and result
// all live in the caller's buffer, so Init comes first, and a Label call that resets the arena
// ends the previous result. FloodFillBlob and LargestBlobBox work apart from this, on byte masks
// and caller-supplied pixel lists.
struct Run {
    int16_t start;
    int16_t length;
    // Index into the parent list. During LabelRuns it may name a component that has since been
    // merged away; the final pass replaces it with the representative.
    int32_t label;
};

struct RowRuns {
    int32_t count;
    // Null when count is 0.
    Run* runs;
};

struct RunTable {
    int16_t rows;
    int16_t width;
    RowRuns* row;
};

struct BlobRecord {
    int16_t firstRow;
    int16_t firstRunEnd;
    // Inclusive bounds: a single pixel has minX == maxX and minY == maxY.
    int16_t minX, minY, maxX, maxY;
    int32_t label;
    int32_t count;
    // Sums of the columns and rows of all pixels; divided by count they give the centroid.
    int32_t sumX;
    int32_t sumY;
};

struct BlobNode {
    BlobRecord record;
    int32_t labelCount;
    int32_t labels[1];
};

// A list that grows by doubling inside the arena; the old block is not reclaimed.
template <typename T>
struct ArenaList {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr int32_t kAlign = alignof(T) > 4 ? static_cast<int32_t>(alignof(T)) : 4;
    T* data = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;

    // A capacity of 0 succeeds without touching the arena, but such a list then refuses Append.
    // Label relies on this when no component is kept.
    bool Create(LabelArena* arena, int32_t initialCapacity) {
        length = 0;
        capacity = 0;
        data = nullptr;
        if (initialCapacity <= 0) return true;  // stays empty
        data = static_cast<T*>(
            LabelArena::Allocate(arena, static_cast<int64_t>(initialCapacity) * sizeof(T), kAlign));
        if (!data) return false;
        capacity = initialCapacity;
        return true;
    }
    bool Append(LabelArena* arena, const T& value) {
        if (capacity <= 0) return false;
        if (length == capacity) {
            // The new block is taken while the old one is still in use, so growing from 2 to 4
            // elements holds room for 6. If it fails, the list keeps its contents.
            T* grown = static_cast<T*>(
                LabelArena::Allocate(arena, 2 * static_cast<int64_t>(capacity) * sizeof(T), kAlign));
            if (!grown) return false;
            std::memcpy(static_cast<void*>(grown), data, sizeof(T) * length);
            data = grown;
            capacity *= 2;
        }
        data[length++] = value;
        return true;
    }
};

}  // namespace

// Placed inside the arena it points into, so it dies with the next Reset and needs no destructor.
struct LabelResult {
    RunTable table;
    ArenaList<BlobRecord> records;
    ArenaList<int32_t> parents;
    ArenaList<BlobNode*> nodes;
    // Largest label among the kept components. Labels keep their gaps after merging and filtering,
    // so this can exceed the number of nodes.
    int32_t largestLabel;
};

namespace {

// Copied bytewise because the boundary table is counted back from the buffer's end, which need not
// be an even address.
inline void PutU16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, 2); }
inline uint16_t GetU16(const uint8_t* at) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}

// Sums kept in 32 bits as the records define them; wrap-around instead of overflow on huge masks.
inline int32_t Add32(int32_t a, int64_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

BlobRecord RecordOfRun(const Run& run, int32_t row) {
    BlobRecord r{};
    const int32_t n = run.length, s = run.start;
    r.firstRow = static_cast<int16_t>(row);
    r.firstRunEnd = static_cast<int16_t>(s + n - 1);
    r.minX = static_cast<int16_t>(s);
    r.maxX = static_cast<int16_t>(s + n - 1);
    r.minY = r.maxY = static_cast<int16_t>(row);
    r.label = run.label;
    r.count = n;
    // Closed form of the sum of columns s to s + n - 1: for s = 5 and n = 4 it is 20 + 6 = 26, the
    // same as 5 + 6 + 7 + 8.
    r.sumX = Add32(0, static_cast<int64_t>(n) * s + static_cast<int64_t>(n) * (n - 1) / 2);
    r.sumY = Add32(0, static_cast<int64_t>(n) * row);
    return r;
}

// Leaves firstRow, firstRunEnd and label of the surviving record alone, so firstRow can be greater
// than minY after a merge. The zero count marks b as absorbed; Label's size filter then drops it.
void MergeInto(BlobRecord& a, BlobRecord& b) {
    a.count = Add32(a.count, b.count);
    a.sumX = Add32(a.sumX, b.sumX);
    a.sumY = Add32(a.sumY, b.sumY);
    a.minX = std::min(a.minX, b.minX);
    a.minY = std::min(a.minY, b.minY);
    a.maxX = std::max(a.maxX, b.maxX);
    a.maxY = std::max(a.maxY, b.maxY);
    b.count = 0;
}

// Walks up to the entry that is its own parent, then shortens the path for i only; the entries in
// between keep their links.
int32_t Find(int32_t* parent, int32_t i) {
    int32_t root = i;
    while (parent[root] != root) root = parent[root];
    parent[i] = root;
    return root;
}

// Appends to both lists in step, so a label is the index of its parent entry and, until Label
// filters them, of its record. If one append fails the lists may differ in length, and the caller
// abandons the labelling.
bool StartComponent(LabelArena* arena, LabelResult& res, Run& run, int32_t row) {
    run.label = res.records.length;
    if (!res.parents.Append(arena, run.label)) return false;
    return res.records.Append(arena, RecordOfRun(run, row));
}

// Joins the runs row by row (connectivity c); false when the arena runs out.
bool LabelRuns(LabelArena* arena, LabelResult& res, int32_t c) {
    const RunTable& t = res.table;
    if (t.rows <= 0) return true;
    for (int32_t i = 0; i < t.row[0].count; ++i)
        if (!StartComponent(arena, res, t.row[0].runs[i], 0)) return false;
    for (int32_t y = 1; y < t.rows; ++y) {
        Run* prev = t.row[y - 1].runs;
        const int32_t prevCount = t.row[y - 1].count;
        // Index into the previous row's runs; it moves along with the current row because both are
        // sorted by column. With c = 0 runs must share a column, with c = 1 diagonal contact is
        // enough: a run ending at column 4 touches one starting at 5 only for c = 1.
        int32_t d = 0;
        for (int32_t i = 0; i < t.row[y].count; ++i) {
            Run& r = t.row[y].runs[i];
            const int32_t end = r.start + r.length - 1;
            while (d < prevCount && prev[d].start + prev[d].length - 1 + c < r.start) ++d;
            bool joined = false;
            while (d < prevCount && prev[d].start <= end + c) {
                // Fetched afresh because StartComponent can move the parent list to a larger
                // block.
                int32_t* parent = res.parents.data;
                if (!joined) {
                    // The first contact adds the run to that component; further contacts of the
                    // same run can only unite components, since its pixels are already counted.
                    const int32_t g = Find(parent, prev[d].label);
                    BlobRecord rec = RecordOfRun(r, y);
                    MergeInto(res.records.data[g], rec);
                    r.label = g;
                    joined = true;
                } else {
                    const int32_t a = Find(parent, r.label), b = Find(parent, prev[d].label);
                    if (a != b) {
                        // The component the run already belongs to survives, even if its label is
                        // the higher one. A parent can therefore point to a larger index, and the
                        // final pass has to follow whole chains.
                        MergeInto(res.records.data[a], res.records.data[b]);
                        prev[d].label = a;
                        parent[b] = parent[a];
                    }
                }
                ++d;
            }
            if (!joined && !StartComponent(arena, res, r, y)) return false;
            // Steps back because the last run touched may also reach the next run of this row:
            // above runs 0..2 and 6..8, one run 0..9 must be met twice to join both.
            if (d > 0) --d;
        }
    }
    // Flatten: every entry points at its set's representative, and so does every run.
    for (int32_t i = 0; i < res.parents.length; ++i) res.parents.data[i] = Find(res.parents.data, i);
    for (int32_t y = 0; y < t.rows; ++y)
        for (int32_t i = 0; i < t.row[y].count; ++i) {
            Run& r = t.row[y].runs[i];
            r.label = res.parents.data[r.label];
        }
    return true;
}

}  // namespace

int32_t LabelArena::Init(LabelArena* arena, void* buffer, int64_t size) {
    if (!buffer || !arena) {
        std::printf("\n*** Primary buffer pointer should not be set to NULL!!! ***");
        return kLabelNullPointer;
    }
    // No size check here; BlobLabeler::Init rejects negative sizes before calling.
    arena->start = arena->position = static_cast<uint8_t*>(buffer);
    arena->end = arena->start + size;
    arena->remaining = size;
    arena->size = size;
    return kLabelDone;
}

int32_t LabelArena::Reset(LabelArena* arena) {
    if (!arena) {
        std::printf("\n*** Pointer should not be set to NULL!!! ***");
        return kLabelNullPointer;
    }
    // Leaves end as it is, so code that lowers end temporarily has to restore it itself. Contents
    // are not cleared, but earlier blocks will be overwritten.
    arena->position = arena->start;
    arena->remaining = arena->size;
    return kLabelDone;
}

void* LabelArena::Allocate(LabelArena* arena, int64_t n, int32_t align) {
    if (!arena) {
        std::printf("\n*** Pointer should not be set to NULL!!! ***");
        return nullptr;
    }
    if (n < 0 || align < 0) {
        std::printf("\n*** Illegal argument: set to negative value!!! ***");
        return nullptr;
    }
    // The padding depends on the real address, not the offset, as the caller's buffer may start
    // anywhere: an address with remainder 2 modulo 4 is moved by 2.
    int64_t offset = arena->position - arena->start;
    const uintptr_t address = reinterpret_cast<uintptr_t>(arena->position);
    if (align > 1 && address % static_cast<uintptr_t>(align) != 0)
        offset += static_cast<int64_t>(align - address % static_cast<uintptr_t>(align));
    // The comparison is strict: a block that would end exactly at the arena's end is refused.
    if (offset + n < arena->end - arena->start) {
        uint8_t* block = arena->start + offset;
        arena->position = block + n;
        arena->remaining -= n;
        return block;
    }
    std::printf("   *** OUT OF MEMORY *** \n");
    std::printf("  Memory already consumed = %lld\n", static_cast<long long>(arena->size - arena->remaining));
    std::printf("  Memory requested        = %lld\n", static_cast<long long>(n));
    return nullptr;
}

int32_t IntSqrt(int32_t m) {
    if (m <= 0) return 0;
    int32_t x = 1, next = 1;
    // Newton's iteration: 10 gives 5, 3, 3 and stops. Some values never settle, such as 8, which
    // swings between 3 and 2; the step limit ends those.
    for (int step = 1; step <= 101; ++step) {
        next = (x + m / x) >> 1;
        if (next == x || next == 0) break;
        x = next;
    }
    return next;
}

int32_t BlobLabeler::WorkSize(int32_t width, int32_t height, int32_t minimumSize, int64_t* outSize) {
    // Narrowed to 16 bits just as in Label, so both work with the same dimensions.
    const int64_t w = static_cast<int16_t>(width), h = static_cast<int16_t>(height);
    const int64_t r = IntSqrt(minimumSize);
    // A bound of 5 gives 2 + 4 + 8 = 14.
    auto powerSeries = [](int64_t bound) {  // 2 + 4 + ... + first power of two >= bound
        int64_t p = 2, total = 2;
        while (p < bound) {
            p *= 2;
            total += p;
        }
        return total;
    };
    const int64_t E = powerSeries((h >> 1) * (w >> 1));
    const int64_t C = w * h / ((r + 1) * (r + 1));
    const int64_t M = powerSeries(C);
    const int64_t base = ((w >> 1) + 1) * h * 8 + 12;
    const int64_t table = 2 * h * (w + 1);
    const int64_t total = 4 * M + 32 * C + 32 * E + base;
    // For a 64 x 32 mask and minimum size 1: E = M = 1022, C = 512, base = 8460, hence total =
    // 61636. The table of 4160 bytes is smaller, so 61636 is reported; otherwise it would be added
    // on top.
    if (outSize) *outSize = table < total ? total : total + table;
    return kLabelDone;
}

int32_t BlobLabeler::Init(BlobHandle* handle, void* buffer, int64_t size) {
    if (!handle || !buffer) return kLabelNullPointer;
    if (size < 0) return kLabelInvalidArgument;
    handle->result = nullptr;
    return LabelArena::Init(&handle->arena, buffer, size);
}

int32_t BlobLabeler::Label(BlobHandle* handle, int32_t width, int32_t height, const uint32_t* mask,
                           int32_t minimumSize, int32_t connectivity) {
    if (!handle || !mask) return kLabelNullPointer;
    if (minimumSize < 1 || connectivity < 0) return kLabelInvalidArgument;
    const int32_t w = static_cast<int16_t>(width), h = static_cast<int16_t>(height);
    if (w <= 0 || h <= 0 || minimumSize > static_cast<int64_t>(w) * h || connectivity > 1)
        return kLabelOutOfRange;
    LabelArena* arena = &handle->arena;
    if (!arena->start) return kLabelNullPointer;

    // Row boundaries go into the last bytes of the buffer, behind what the previous labelling used,
    // so that a refusal keeps the previous result. When only that result is in the way, it is given
    // up now rather than at the reset below: otherwise one labelling that left little room would
    // refuse every later mask and the labeller would never recover.
    const int64_t table = 2 * static_cast<int64_t>(h) * (w + 1);
    if (arena->size < table) return kLabelArenaTooSmall;
    if (arena->remaining < table) {
        LabelArena::Reset(arena);
        handle->result = nullptr;
    }
    // Layout per row: the number of changes, then their columns. A row of 64 with ink in columns 3
    // to 9 is stored as 2, 3, 10.
    uint8_t* bounds = arena->end - table;
    const int32_t words = w / 32;
    int64_t B = 0;
    uint8_t* at = bounds;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* countAt = at;
        at += 2;
        uint16_t n = 0;
        uint32_t state = 0;
        const uint32_t* row = mask + static_cast<int64_t>(y) * words;
        for (int32_t k = 0; k < words; ++k) {
            const uint32_t word = row[k];
            // A word that continues the current colour throughout holds no change and is skipped
            // whole.
            if (word == (state ? 0xFFFFFFFFu : 0u)) continue;
            for (int32_t bit = 0; bit < 32; ++bit) {
                // The leftmost column sits in the highest bit.
                const uint32_t v = (word >> (31 - bit)) & 1u;
                if (v != state) {
                    PutU16(at, static_cast<uint16_t>(k * 32 + bit));
                    at += 2;
                    ++n;
                    state = v;
                }
            }
        }
        PutU16(countAt, n);
        B += n;
    }

    // The boundaries survive this reset because they lie at the tail; the old result does not, so
    // its pointer is cleared as well.
    LabelArena::Reset(arena);
    handle->result = nullptr;
    if (arena->Available() < (h + B / 2) * 8 + 76) return kLabelArenaTooSmall;

    // The run table must not reach into the boundaries it is built from.
    uint8_t* const realEnd = arena->end;
    arena->end = bounds;
    RunTable runTable{static_cast<int16_t>(h), static_cast<int16_t>(w), nullptr};
    runTable.row = static_cast<RowRuns*>(
        LabelArena::Allocate(arena, sizeof(RowRuns) * static_cast<int64_t>(h), alignof(RowRuns)));
    bool ok = runTable.row != nullptr;
    at = bounds;
    for (int32_t y = 0; ok && y < h; ++y) {
        const int32_t n = GetU16(at);
        const uint8_t* cols = at + 2;
        at += 2 + 2 * static_cast<int64_t>(n);
        // An odd number of changes means the last run is open and ends at the row's edge. Changes
        // 2, 5, 60 in a row of 64 give the runs 2..4 and 60..63.
        const int32_t runs = (n + 1) / 2;
        RowRuns& rr = runTable.row[y];
        rr.count = runs;
        rr.runs = nullptr;
        if (runs == 0) continue;
        rr.runs = static_cast<Run*>(LabelArena::Allocate(arena, sizeof(Run) * static_cast<int64_t>(runs), 4));
        if (!rr.runs) {
            ok = false;
            break;
        }
        for (int32_t k = 0; k < runs; ++k) {
            const int32_t s = GetU16(cols + 4 * k);
            const int32_t e = (2 * k + 1 < n) ? GetU16(cols + 4 * k + 2) : w;
            rr.runs[k] = Run{static_cast<int16_t>(s), static_cast<int16_t>(e - s), 0};
        }
    }
    // Restored before the failure return too, or later labellings would see a shortened buffer.
    // The boundaries are used up by now, so the lists may overwrite them.
    arena->end = realEnd;
    if (!ok) return kLabelArenaTooSmall;

    // P is the first power of two from 4 up that covers B / 2 + 8: for B = 20 that is 32, and 2128
    // bytes must be available.
    int64_t P = 4;
    while (P < B / 2 + 8) P *= 2;
    if (arena->Available() < 64 * P + 80) return kLabelArenaTooSmall;
    auto* res =
        static_cast<LabelResult*>(LabelArena::Allocate(arena, sizeof(LabelResult), alignof(LabelResult)));
    if (!res) return kLabelArenaTooSmall;
    // The memory still holds bytes of earlier use, so the lists must be constructed before Create
    // or Append touches them.
    new (res) LabelResult{};
    res->table = runTable;
    if (!res->records.Create(arena, 2) || !res->parents.Create(arena, 2)) return kLabelArenaTooSmall;
    if (!LabelRuns(arena, *res, connectivity)) return kLabelArenaTooSmall;

    // Keep the records of at least the minimum size, in creation order.
    int32_t kept = 0;
    // Compacts in place, which works because kept never passes i. Absorbed records have count 0
    // and drop out here, since minimumSize is at least 1. From now on a record's position no
    // longer equals its label.
    for (int32_t i = 0; i < res->records.length; ++i)
        if (res->records.data[i].count >= minimumSize) res->records.data[kept++] = res->records.data[i];
    res->records.length = kept;

    if (arena->Available() < 40 * static_cast<int64_t>(kept)) return kLabelArenaTooSmall;
    // Sized exactly for the kept records, so the appends below never need to grow it.
    if (!res->nodes.Create(arena, kept)) return kLabelArenaTooSmall;
    res->largestLabel = 0;
    for (int32_t i = 0; i < kept; ++i) {
        BlobRecord& rec = res->records.data[i];
        rec.label = res->parents.data[rec.label];
        res->largestLabel = std::max(res->largestLabel, rec.label);
        auto* node = static_cast<BlobNode*>(LabelArena::Allocate(arena, sizeof(BlobNode), 4));
        if (!node) return kLabelArenaTooSmall;
        node->record = rec;
        node->labelCount = 1;
        node->labels[0] = rec.label;
        if (!res->nodes.Append(arena, node)) return kLabelArenaTooSmall;
    }
    handle->result = res;
    // The low-memory status still comes with a complete, readable result.
    return arena->size - arena->Used() < 1024 ? kLabelDoneLowMemory : kLabelDone;
}

int32_t BlobLabeler::BlobCount(const BlobHandle* handle, int32_t* count) {
    if (!handle || !count) return kLabelNullPointer;
    *count = handle->result ? handle->result->nodes.length : 0;
    return kLabelDone;
}

int32_t BlobLabeler::GetBlob(const BlobHandle* handle, BlobInfo* out, int32_t index) {
    if (!handle || !out) return kLabelNullPointer;
    const int32_t i = static_cast<int16_t>(index);
    // Without a result the count is 0, so any index is refused.
    const int32_t count = handle->result ? handle->result->nodes.length : 0;
    if (i < 0 || i >= count) return kLabelBadIndex;
    const BlobRecord& r = handle->result->nodes.data[i]->record;
    *out = BlobInfo{r.count, r.sumX, r.sumY, r.minX, r.minY, r.maxX, r.maxY};
    return kLabelDone;
}

void FloodFillBlob(ComponentEntry& entry, int32_t width, uint8_t* mask, int32_t x, int32_t y,
                   int32_t height) {
    const int32_t capacity = std::clamp(entry.capacity, 0, ComponentEntry::kMaxPixels);
    entry.count = 0;
    // The start pixel is not range-checked; the caller must pass one inside the mask.
    mask[static_cast<int64_t>(y) * width + x] = 0;
    if (capacity == 0) return;
    entry.pixels[0] = x;
    entry.pixels[1] = y;
    entry.count = 1;
    // The pixel list doubles as the queue: the loop runs on while new neighbours are appended
    // behind i.
    for (int32_t i = 0; i < entry.count; ++i) {
        const int32_t px = entry.pixels[2 * i], py = entry.pixels[2 * i + 1];
        const int32_t nx[4] = {px, px, px + 1, px - 1};
        const int32_t ny[4] = {py + 1, py - 1, py, py};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || nx[k] > width - 1 || ny[k] < 0 || ny[k] > height - 1) continue;
            uint8_t& p = mask[static_cast<int64_t>(ny[k]) * width + nx[k]];
            if (p != 1) continue;
            // Cleared when found rather than when visited, so no pixel enters the list twice. Once
            // the list is full, neighbours are still cleared but neither stored nor expanded.
            p = 0;
            if (entry.count < capacity) {
                entry.pixels[2 * entry.count] = nx[k];
                entry.pixels[2 * entry.count + 1] = ny[k];
                ++entry.count;
            }
        }
    }
}

CharBox LargestBlobBox(uint8_t* mask, ComponentScratch& scratch, int32_t width, int32_t height) {
    for (ComponentEntry& e : scratch.entries) e.count = 0;
    int32_t k = 0, best = 0, bestIndex = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            if (mask[static_cast<int64_t>(y) * width + x] != 1) continue;
            ComponentEntry& e = scratch.entries[k];
            FloodFillBlob(e, width, mask, x, y, height);
            // Components of 10 pixels or fewer are erased and their slot is reused. The limit on k
            // keeps at most 95 components; later ones are filled into slot 95 and discarded.
            if (e.count > 10 && k < 95) {
                // Strictly greater, so among equal sizes the first in scan order wins.
                if (e.count > best) {
                    best = e.count;
                    bestIndex = k;
                }
                ++k;
            } else {
                e.count = 0;
            }
        }
    // If nothing was kept, these start values pass through: the box has x = y = 10000 and a
    // negative width and height.
    int32_t minX = 10000, minY = 10000, maxX = 0, maxY = 0;
    const ComponentEntry& kept = scratch.entries[bestIndex];
    for (int32_t i = 0; i < kept.count; ++i) {
        const int32_t px = kept.pixels[2 * i], py = kept.pixels[2 * i + 1];
        // The scan has erased the components it found; only the winner's pixels are drawn back,
        // leaving the mask with that one component.
        mask[static_cast<int64_t>(py) * width + px] = 1;
        minX = std::min(minX, px);
        minY = std::min(minY, py);
        maxX = std::max(maxX, px);
        maxY = std::max(maxY, py);
    }
    CharBox box;
    box.x = minX;
    box.y = minY;
    box.width = std::min(maxX - minX + 1, width);
    box.height = std::min(maxY - minY + 1, height);
    return box;
}

}  // namespace carglyph
