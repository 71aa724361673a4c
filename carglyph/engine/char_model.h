// The character model of the classical reader: classes in resource order, each with a boosted cascade
// of weak classifiers over the 16 x 32 grid of 6-bit local codes, plus the header buffers that the
// shape tests borrow. Loaded from the module resource ("Model", 201) by every engine (engine.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "carglyph/engine/types.h"

namespace carglyph {

constexpr int32_t REJECTED_SCORE = 10000;

// Layout of the resource: an 8-byte version field, int32 class count, then the class blocks.
constexpr int32_t kModelVersionBytes = 8;
constexpr int32_t kModelHeaderBytes = 12;
constexpr int32_t kClassHeaderBytes = 52;  // label[32], weak count, width, height, levels, word count
constexpr int32_t kWordsPerWeak = 10;
constexpr int32_t kWeaksPerStage = 10;
constexpr int32_t kWordsPerStage = kWeaksPerStage * kWordsPerWeak + 1;  // ten weak classifiers + threshold
constexpr int32_t kCodeGridCells = 16 * 32;

// Words a class of `weakCount` weak classifiers holds: its stages and the final divisor.
constexpr int64_t CascadeWordCount(int32_t weakCount) {
    return static_cast<int64_t>(weakCount / kWeaksPerStage) * kWordsPerStage + 1;
}

struct CharClass {
    static constexpr int32_t kWorkBytes = 18000;

    int32_t patchWidth = 0;
    int32_t patchHeight = 0;
    int32_t levelCount = 0;
    int32_t weakCount = 0;
    float limitRatio = 1.0f;
    int32_t scoreLimit = 100;  // the highest accepted score
    std::unique_ptr<uint8_t[]> work;
    int32_t reserved = 0;
    char labelText[32] = {};
    std::unique_ptr<int32_t[]> words;
    std::unique_ptr<uint8_t[]> extra;  // null at load
    int32_t enabled = 1;
    int32_t wordCount = 0;
};

// The classifier's output list: 0 or 1 record after a classification.
struct ClassResults {
    CharBox* results = nullptr;
    int32_t resultCount = 0;
};

struct CharModel {
    static constexpr int32_t kLargeScratchBytes = 480000;
    static constexpr int32_t kRowScratchBytes = 1600;
    static constexpr int32_t kResultCapacity = 300;
    static constexpr int32_t kResultLimit = 150;
    static constexpr int32_t kPatchScratchBytes = 18000;

    int32_t patchWidth = 0;
    int32_t patchHeight = 0;
    int32_t classCount = 0;
    std::unique_ptr<uint8_t[]> largeScratch[2];
    std::unique_ptr<uint8_t[]> rowScratch[4];
    std::unique_ptr<CharBox[]> resultStorage;
    ClassResults output;
    std::unique_ptr<uint8_t[]> patchScratch;
    std::vector<CharClass> classes;
    // Tuning of the round-character re-check: the two profile limits and three further values, reset
    // to these load-time values at the start of every frame.
    int32_t profileLimitLeft = 4;
    int32_t profileLimitRight = 4;
    int32_t recheckTuning[3] = {5, 1, 2};
};

// -1 for a null model, else 1 after freeing it.
int32_t FreeCharModel(CharModel* model);

// Binarises the w x h patch in place against its mean (1 below it) and writes the 6-bit codes of the
// inner cells into `grid`; border cells of the grid are not written.
void ComputeLocalCodes(uint8_t* patch, int32_t width, int32_t height, uint8_t* grid);

// Appends `record` (its first carried word set to 1) unless the list holds 150 records. Returns 0.
int32_t AppendClassResult(ClassResults& list, const CharBox& record);

}  // namespace carglyph
