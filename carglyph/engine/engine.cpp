// Engine lifecycle and buffers, and the character boxes taken from mask components. Every buffer is
// sized once for the engine's frame size; the labeller's 16-bit sizes bound the frame sizes it takes.
#include "carglyph/engine/engine.h"

#include <cstdio>
#include <cstring>

#include "carglyph/engine/raster.h"

namespace carglyph {

CarglyphEngine::CarglyphEngine() {
    CandidateChars = CharBoxList{};
    PlateChars = CharBoxList{};
    SplitBoxes = CharBoxList{};
    SubBoxes = CharBoxList{};
}

CarglyphEngine::~CarglyphEngine() {
    // Model is a raw pointer this class owns, so it is freed here by hand; the other buffers are
    // held by unique_ptr and go with the object.
    FreeCharModel(Model);
    Model = nullptr;
}

bool CarglyphEngine::Initialize(int32_t frameWidth, int32_t frameHeight, const std::string& weightPath) {
    FreeCharModel(Model);  // a second call must not leak the first copy
    Model = nullptr;
    // The load result is dropped and only the buffer setup decides the return value, so callers
    // must look at Model to learn whether a model is present.
    LoadModel(platform::FindModuleResource(kModelResourceType, kModelResourceId), *this, &Model);
    return Allocate(frameWidth, frameHeight, weightPath);
}

void CarglyphEngine::ParseParams(const char* text) { ApplyParamString(Params, text); }

bool CarglyphEngine::Allocate(int32_t width, int32_t height, const std::string& weightPath) {
    // These five come before the early return, so even a repeated or refused call puts them back,
    // including a Country set through ParseParams.
    Params.RuleExtReplaceAllQ0 = 0;
    Params.EnableColorInverse = true;
    Params.Enable2Row = true;
    Params.RawGrayScaleInverse = false;
    std::snprintf(Params.Country, sizeof Params.Country, "%s", "Global");
    // Once buffers exist, a different size or weight path is ignored: W and H keep their first
    // values and the call still returns true.
    if (HasBuffers()) return true;

    // Rounds up to a multiple of 32: 100 becomes 128. The 64-bit sum cannot overflow for a huge
    // width. The widest frame accepted is 32736, as 32737 would pad to 32768.
    const int64_t paddedWidth = (static_cast<int64_t>(width) + 31) / 32 * 32;
    if (width < 1 || height < 1 || paddedWidth > kMaxLabelSide || height > kMaxLabelSide) return false;
    W = width;
    H = height;
    const int64_t area = static_cast<int64_t>(W) * H;

    int64_t workSize = 0;
    BlobLabeler::WorkSize(W, H, kLabelMinimumSize, &workSize);
    if (workSize >= 1) {
        Labeler = std::make_unique<BlobHandle>();
        LabelBuffer = std::make_unique<uint8_t[]>(workSize);
        LabelBufferSize = workSize;
        // Losing the labeller does not fail the allocation; FindComponentBoxes tests for a null
        // Labeler and then reports zero boxes.
        if (BlobLabeler::Init(Labeler.get(), LabelBuffer.get(), workSize) != kLabelDone) {
            Labeler.reset();
            LabelBuffer.reset();
            LabelBufferSize = 0;
        }
    }
    // Rounding down is enough, because FindComponentBoxes refuses a mask whose padded area exceeds
    // W x H. At 100 x 50 this gives 156 words, and a 96 x 50 mask needs 150.
    LabelMaskWords = area / 32;
    LabelMask = std::make_unique<uint32_t[]>(LabelMaskWords > 0 ? LabelMaskWords : 1);
    Components = std::make_unique<ComponentScratch>();
    for (ComponentEntry& e : Components->entries) e.capacity = ComponentEntry::kMaxPixels;

    FrameCopyBytes = area * 3;
    ImageBytes = area;
    IntegralEntries = (static_cast<int64_t>(W) + 2) * (static_cast<int64_t>(H) + 2);
    FrameCopy = std::make_unique<uint8_t[]>(area * 3);
    for (auto& image : Images) image = std::make_unique<uint8_t[]>(area);
    for (auto& buffer : Integral) buffer = std::make_unique<int32_t[]>(IntegralEntries);
    for (auto& array : ColumnArrays) array = std::make_unique<uint8_t[]>(static_cast<int64_t>(W) * 16);
    // The lists only borrow their records from ListStorage, which must outlive each use of them.
    CharBoxList* lists[4] = {&CandidateChars, &PlateChars, &SplitBoxes, &SubBoxes};
    for (int i = 0; i < 4; ++i) {
        ListStorage[i] = std::make_unique<CharBox[]>(CharBoxList::kCapacity);
        lists[i]->boxes = ListStorage[i].get();
        lists[i]->count = 0;
    }

    // From here on the defaults are set by the first successful call alone, so parameter texts
    // applied before it are overwritten and later ones survive a second call.
    Params.MaxPlateNo = 1;
    Params.SlopeDetection = 1;
    Params.SlantDetection = 1;
    Params.RecognitionLoop = 10;
    Params.MaxCharNo = 10;
    Params.MaxRow2No = 5;
    Params.MinCharNo = 4;
    Params.MinRow2No = 2;
    Params.MinCharHeight = 12;
    Params.MaxCharHeight = 200;
    Params.MinSlopeAngle = -50;
    Params.MaxSlopeAngle = 50;
    Params.MinSlantAngle = -8;
    Params.MaxSlantAngle = 8;
    Params.FastSlopeDetection = 0;
    Params.RuleExtReplaceAll0O = 0;
    Params.RuleExtReplaceAll1I = 0;
    Params.RuleExtReplaceAllI1 = 0;
    Params.RuleCount = 0;
    MinPlateWidth = 40;
    EdgeFloor = 40;
    EdgeCeiling = 255;
    PatchWidth = 16;
    PatchHeight = 32;
    LocalWindowWidth = 16;
    LocalWindowHeight = 16;
    LocalPercent = 98;
    ResultLength = 0;
    IrelandDashCount = 0;

    // The weight file is read as far as it goes; a missing one is skipped.
    WeightValuesRead = 0;
    if (!weightPath.empty()) {
        if (std::FILE* f = std::fopen(weightPath.c_str(), "rb")) {
            uint8_t bytes[4];
            // Stops at a full table or at the first incomplete group of four bytes;
            // WeightValuesRead tells how many entries are valid.
            while (WeightValuesRead < kWeightValues && std::fread(bytes, 1, 4, f) == 4) {
                // Assembled as little-endian whatever the host order: bytes 00 00 80 3F give
                // 0x3F800000, which is 1.0f.
                const uint32_t u = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                   static_cast<uint32_t>(bytes[2]) << 16 |
                                   static_cast<uint32_t>(bytes[3]) << 24;
                std::memcpy(&Weights[WeightValuesRead++], &u, 4);
            }
            std::fclose(f);
        }
    }
    return true;
}

void CarglyphEngine::FindComponentBoxes(CharBox* out, const uint8_t* mask, uint8_t* work, int32_t width,
                                        int32_t height, int32_t* count) {
    *count = 0;
    if (width < 32 || height <= 6 || width > W || height > H || !Labeler) return;
    const int64_t pw = (static_cast<int64_t>(width) + 31) / 32 * 32;
    if (pw * height > static_cast<int64_t>(W) * H) return;

    // Clearing first makes the padding columns background, so they cannot add ink to a component
    // at the right edge.
    std::memset(work, 0, pw * height);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(work + y * pw, mask + static_cast<int64_t>(y) * width, width);
    const int64_t words = pw * height / 32;
    std::memset(LabelMask.get(), 0, words * sizeof(uint32_t));
    for (int64_t k = 0; k < words; ++k) {
        uint32_t word = 0;
        const uint8_t* p = work + 32 * k;
        // The leftmost pixel goes to the highest bit, so ink in column 0 alone gives 0x80000000.
        // Any nonzero byte counts as ink.
        for (int bit = 0; bit < 32; ++bit)
            if (p[bit]) word |= 1u << (31 - bit);
        LabelMask[k] = word;
    }

    // A refused or failed labelling reports nothing: the previous mask's blobs must not come back as
    // boxes of this one.
    const int32_t code = BlobLabeler::Label(Labeler.get(), static_cast<int32_t>(pw), height, LabelMask.get(),
                                            kLabelMinimumSize, 0);
    if (code != kLabelDone && code != kLabelDoneLowMemory) return;
    int32_t n = 0;
    BlobLabeler::BlobCount(Labeler.get(), &n);

    // Matters only for masks taller than 40 rows, where dy must reach 16; below that, height / 4
    // is at most 10 and the fixed dy test is already as strict.
    const int32_t minHeight = height <= 40 ? height / 4 : 15;
    for (int32_t i = 0; i < n; ++i) {
        if (BlobLabeler::GetBlob(Labeler.get(), &Component, i) != kLabelDone) continue;
        // The edges are inclusive, so dx and dy are one less than the box size. Columns 10 to 21
        // and rows 5 to 34 give dx 11, dy 29, aspect 37 and a 12 x 30 box.
        const int32_t dx = Component.right - Component.left, dy = Component.bottom - Component.top;
        if (dx < 2 || dy <= 10) continue;
        const int32_t aspect = dx * 100 / dy;
        // The dy test above has already ruled out a division by zero. Once 40 boxes are stored the
        // rest are passed over, so out needs room for kMaxComponentBoxes records.
        if (aspect < 16 || aspect > 119 || *count >= kMaxComponentBoxes || dy <= minHeight) continue;
        CharBox box;
        box.x = Component.left;
        box.y = Component.top;
        box.width = dx + 1;
        box.height = dy + 1;
        if (!ClampBox(box, height, width)) continue;
        out[(*count)++] = box;
    }
}

}  // namespace carglyph
