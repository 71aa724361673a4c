// The character model and its cascade classifier: loading the resource into an engine's own copy,
// local codes of a normalised patch and the boosted cascades that score it. The resource's counts are
// checked against its size before anything is copied; a model that does not fit stays unloaded, and
// an engine without a model reads no characters.
#include <algorithm>
#include <cstring>
#include <new>

#include "carglyph/engine/char_model.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "platform/base/debug.h"

namespace carglyph {
namespace {

// Assembles the value from little-endian bytes, so the resource needs no alignment and the byte
// order of the host does not matter. The unsigned casts keep the shift by 24 out of the sign bit
// of an int.
int32_t ReadI32(const uint8_t* at) {
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                                static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

// Null when the resource's layout holds; else the fault, for the debug line.
const char* CheckModel(const uint8_t* data, size_t size, int32_t* faultClass) {
    *faultClass = -1;
    if (size < static_cast<size_t>(kModelHeaderBytes)) return "the header is cut";
    const int32_t count = ReadI32(data + kModelVersionBytes);
    if (count <= 0) return "the class count is not positive";
    size_t offset = kModelHeaderBytes;
    for (int32_t k = 0; k < count; ++k) {
        *faultClass = k;
        // `offset` grows only by blocks already found to fit, so it never passes `size` and this
        // unsigned subtraction cannot wrap.
        if (size - offset < static_cast<size_t>(kClassHeaderBytes)) return "a class block is cut";
        const uint8_t* block = data + offset;
        const int32_t weak = ReadI32(block + 32);
        const int32_t words = ReadI32(block + 48);
        // A match also guarantees at least one word, so the divisor read below exists. For
        // example, 25 weak classifiers give 2 stages of 101 words plus the divisor, 203 words; the
        // 5 left over form no stage.
        if (weak < 0 || words != CascadeWordCount(weak))
            return "the word count does not match the weak count";
        const size_t bytes = static_cast<size_t>(words) * 4;
        if (size - offset - kClassHeaderBytes < bytes) return "the cascade words are cut";
        const uint8_t* w = block + kClassHeaderBytes;
        const int32_t stages = weak / kWeaksPerStage;
        for (int32_t s = 0; s < stages; ++s)
            for (int32_t i = 0; i < kWeaksPerStage; ++i) {
                // The first word of a weak classifier is its cell in the code grid.
                // EvaluateCascade indexes the grid with it unchecked, so this test is what keeps
                // that read within the 512 cells.
                const int32_t position = ReadI32(w + 4 * (s * kWordsPerStage + i * kWordsPerWeak));
                if (position < 0 || position >= kCodeGridCells)
                    return "a weak classifier's position is off the grid";
            }
        // The last word is what EvaluateCascade divides the final sum by.
        if (ReadI32(w + 4 * (words - 1)) == 0) return "the divisor is 0";
        offset += kClassHeaderBytes + bytes;
    }
    return nullptr;
}

}  // namespace

// The class buffers and the result storage go with the model, so lists returned by ClassifyPatch
// from it become invalid. The pointer comes by value: the caller has to clear its own copy.
int32_t FreeCharModel(CharModel* model) {
    if (!model) return -1;
    delete model;
    return 1;
}

void ComputeLocalCodes(uint8_t* patch, int32_t width, int32_t height, uint8_t* grid) {
    const int64_t n = static_cast<int64_t>(width) * height;
    if (n <= 0) return;
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += patch[i];
    // The division rounds down and the comparison below is strict. Pixels 10, 10, 10, 13 have mean
    // 10, so none is marked, and a uniform patch becomes all 0.
    const int64_t mean = sum / n;
    // The patch must hold only 0 and 1 before the codes are built, because the weights below treat
    // each pixel as one bit. The grey values are lost.
    for (int64_t i = 0; i < n; ++i) patch[i] = patch[i] < mean ? 1 : 0;
    for (int32_t y = 1; y <= height - 2; ++y)
        for (int32_t x = 1; x <= width - 2; ++x) {
            auto b = [&](int32_t yy, int32_t xx) { return patch[static_cast<int64_t>(yy) * width + xx]; };
            // Each code packs two columns (x - 1 and x) of three rows, giving 0 to 63. If only the
            // pixel itself and the one above it are set, the code is 8 + 2 = 10.
            grid[static_cast<int64_t>(y) * width + x] =
                static_cast<uint8_t>(b(y - 1, x - 1) + 2 * b(y - 1, x) + 4 * b(y, x - 1) + 8 * b(y, x) +
                                     16 * b(y + 1, x - 1) + 32 * b(y + 1, x));
        }
}

int32_t AppendClassResult(ClassResults& list, const CharBox& record) {
    // The return value is the same whether the record was added or dropped.
    if (list.resultCount >= CharModel::kResultLimit) return 0;
    CharBox& r = list.results[list.resultCount++];
    r = record;
    r.carried1 = 1;
    return 0;
}

// Returns 1 only when a model was loaded; otherwise the engine and `out` hold null. A model the
// engine held before is not freed here, so its owner has to release it first.
int32_t CarglyphEngine::LoadModel(platform::ResourceData resource, CarglyphEngine& engine, CharModel** out) {
    engine.Model = nullptr;
    if (out) *out = nullptr;
    if (!resource) {
        platform::DebugPrintf("Carglyph: character model resource (\"%s\", %d) not found\n",
                              kModelResourceType, kModelResourceId);
        return 0;
    }
    int32_t faultClass = -1;
    // This has to come before the copying, which trusts the counts in the resource and tests no
    // bounds of its own.
    if (const char* fault = CheckModel(resource.data, resource.size, &faultClass)) {
        platform::DebugPrintf("Carglyph: character model rejected (%zu bytes, class %d): %s\n", resource.size,
                              faultClass, fault);
        return 0;
    }
    auto model = std::make_unique<CharModel>();
    const int32_t count = ReadI32(resource.data + kModelVersionBytes);
    model->classCount = count;
    model->resultStorage = std::make_unique<CharBox[]>(CharModel::kResultCapacity);
    // The list only points into `resultStorage` and is valid as long as the model lives.
    model->output.results = model->resultStorage.get();
    model->output.resultCount = 0;
    model->patchScratch = std::make_unique<uint8_t[]>(CharModel::kPatchScratchBytes);
    for (auto& b : model->largeScratch) b = std::make_unique<uint8_t[]>(CharModel::kLargeScratchBytes);
    for (auto& b : model->rowScratch) b = std::make_unique<uint8_t[]>(CharModel::kRowScratchBytes);
    model->classes.resize(count);
    const uint8_t* block = resource.data + kModelHeaderBytes;
    for (CharClass& c : model->classes) {
        std::memcpy(c.labelText, block, sizeof c.labelText);
        // The label may fill all 32 bytes of the resource, so the last byte is given up to
        // terminate the string.
        c.labelText[sizeof c.labelText - 1] = '\0';
        c.weakCount = ReadI32(block + 32);
        c.patchWidth = ReadI32(block + 36);
        c.patchHeight = ReadI32(block + 40);
        c.levelCount = ReadI32(block + 44);
        c.work = std::make_unique<uint8_t[]>(CharClass::kWorkBytes);
        c.wordCount = ReadI32(block + 48);
        c.words = std::make_unique<int32_t[]>(c.wordCount);
        for (int32_t i = 0; i < c.wordCount; ++i) c.words[i] = ReadI32(block + kClassHeaderBytes + 4 * i);
        block += kClassHeaderBytes + 4 * static_cast<int64_t>(c.wordCount);
    }
    // The engine takes ownership only once everything is filled. If an allocation throws earlier,
    // the unique_ptr frees the partial model and the engine still holds null.
    engine.Model = model.release();
    if (out) *out = engine.Model;
    return 1;
}

// Lower scores are better. The sum runs on through all stages and is not reset, so each stage
// threshold is compared with the total so far. A class without a full stage scores 0.
int32_t CarglyphEngine::EvaluateCascade(int32_t classIndex, const CharModel& model, const uint8_t* grid) {
    const CharClass& c = model.classes[classIndex];
    const int32_t stages = c.weakCount / kWeaksPerStage;
    const int32_t* words = c.words.get();
    int64_t sum = 0;
    for (int32_t s = 0; s < stages; ++s) {
        const int32_t* stage = words + s * kWordsPerStage;
        for (int32_t i = 0; i < kWeaksPerStage; ++i) {
            const int32_t* weak = stage + i * kWordsPerWeak;
            const uint32_t code = grid[weak[0]];
            // Words 2 to 9 are a set of 256 bits, so any byte value stays inside the ten words,
            // including border cells that ComputeLocalCodes leaves unwritten. Code 37 selects word
            // 3, bit 5.
            const uint32_t set = static_cast<uint32_t>(weak[2 + code / 32]);
            sum += static_cast<int64_t>((set >> (code % 32)) & 1u) * weak[1];
        }
        // A sum equal to the threshold still passes.
        if (sum > stage[kWordsPerStage - 1]) return REJECTED_SCORE;
    }
    // The divisor follows the last full stage. A sum of 450 with divisor 900 gives 50.
    return static_cast<int32_t>(sum * 100 / words[stages * kWordsPerStage]);
}

// Overwrites `patch` and uses `codeBuffer` as the grid, which must hold the patch size and at
// least 512 cells because the cascades may read any of them. The returned list belongs to the
// engine or its model and is overwritten by the next classification.
const ClassResults* CarglyphEngine::ClassifyPatch(int32_t patchHeight, uint8_t* codeBuffer,
                                                  CarglyphEngine& engine, uint8_t* patch,
                                                  int32_t patchWidth) {
    CharModel* model = engine.Model;
    if (!model) {
        engine.empty_.resultCount = 0;
        return &engine.empty_;
    }
    ClassResults& list = model->output;
    list.resultCount = 0;
    if (patchWidth <= 0 || patchHeight <= 0 || static_cast<int64_t>(patchWidth) * patchHeight > 120000)
        return &list;
    model->patchWidth = patchWidth;
    model->patchHeight = patchHeight;
    ComputeLocalCodes(patch, patchWidth, patchHeight, codeBuffer);
    // 100000 means that no class has passed yet. The comparison is strict, so of equal scores the
    // class that comes first in the resource wins.
    int32_t best = 100000, bestIndex = 0;
    for (int32_t k = 0; k < model->classCount; ++k) {
        if (model->classes[k].enabled != 1) continue;
        const int32_t score = EvaluateCascade(k, *model, codeBuffer);
        if (score != REJECTED_SCORE && score < best) {
            best = score;
            bestIndex = k;
        }
    }
    // The first test matters because `bestIndex` is still 0 when no class passed.
    if (best == 100000 || best > model->classes[bestIndex].scoreLimit) return &list;
    CharBox record;
    record.width = patchWidth;
    record.height = patchHeight;
    record.score = best;
    CopyLabel(record.label, model->classes[bestIndex].labelText);
    AppendClassResult(list, record);
    // Turns the scale round for callers, so that higher is better: a cascade score of 30 is
    // reported as 90. It must follow the comparison and the limit test, which both work on the
    // lower-is-better scale.
    if (list.resultCount > 0) list.results[0].score = 120 - list.results[0].score;
    return &list;
}

const ClassResults* CarglyphEngine::ClassifyChar(uint8_t* normalised, const uint8_t* grayImage, uint8_t* crop,
                                                 size_t cropSize, int32_t imageWidth, int32_t imageHeight,
                                                 CharBox box) {
    ClassResults* list = Model ? &Model->output : &empty_;
    list->resultCount = 0;
    if (!Model) return list;
    const int64_t area = static_cast<int64_t>(box.width) * box.height;
    if (area >= static_cast<int64_t>(W) * H || box.width <= 2 || box.height <= 2) return list;
    // `crop` serves twice, first for the cut-out box and then as the code grid. A 10 x 20 box
    // needs 200 bytes for its pixels, but the buffer must still hold 512.
    if (cropSize < static_cast<size_t>(std::max<int64_t>(area, kCodeGridCells))) return list;
    CropRect(grayImage, imageWidth, imageHeight, box, crop);
    ResizeBilinear(crop, box.width, box.height, normalised, PatchWidth, PatchHeight);
    // The resized patch is complete by now, so the codes may overwrite the crop.
    return ClassifyPatch(PatchHeight, crop, *this, normalised, PatchWidth);
}

int32_t CarglyphEngine::SetClassLimitRatio(float ratio) {
    if (!Model) return 1;
    for (CharClass& c : Model->classes) {
        c.limitRatio = ratio;
        // The product is cut, not rounded: 0.7f is stored slightly below 0.7 and gives 69. A lower
        // limit makes ClassifyPatch stricter.
        c.scoreLimit = static_cast<int32_t>(static_cast<double>(ratio) * 100.0);
    }
    return 1;
}

// A text switches off the classes whose label begins with its first character, and null switches
// every class on again. Calls add up until then. The result is 0 if no class matched or no model
// is loaded.
int32_t CarglyphEngine::EnableClassesByLabel(const char* text) {
    if (!text) {
        if (Model)
            for (CharClass& c : Model->classes) c.enabled = 1;
        return 1;
    }
    if (!Model) return 0;
    int32_t matched = 0;
    for (CharClass& c : Model->classes)
        if (c.labelText[0] == text[0]) {
            c.enabled = 0;
            matched = 1;
        }
    return matched;
}

}  // namespace carglyph
