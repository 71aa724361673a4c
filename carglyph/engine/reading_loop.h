// What one plate reading works on. ReadPlate fills it after its segmentations; the repair stages,
// the post-processing and the final checks read and change it. Nothing here owns memory: the
// buffers are the engine's or the caller's, each at least width x height bytes.
#pragma once

#include <cstdint>

#include "carglyph/engine/types.h"

namespace carglyph {

struct PlateReadState {
    CharBoxList* list = nullptr;        // the result list, left to right
    const uint8_t* picture = nullptr;   // the gray candidate picture, stride = width
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* mask = nullptr;            // the current ink mask of the whole picture
    uint8_t* crop = nullptr;            // crop buffer
    uint8_t* crop2 = nullptr;           // second crop buffer
    uint8_t* classifierBuffer = nullptr;
    uint8_t* savedMask = nullptr;       // the mask as it was after the plate edges were trimmed
    CharBox plate;                      // the working plate box (stages move and resize it)
    CharBox callerPlate;                // the plate box as the caller handed it
    uint8_t wholePicture = 0;           // 1 when the whole picture is read as one plate
    int32_t smallBoxPercent = 80;       // 80, 65 (Germany) or 85 (Norway, Brazil)
    // Kept between the repair stages: the read boxes' statistics of the one-row fit, whether they
    // lie in one band, the read count before the late repairs and whether two rows were found.
    int32_t readMeanHeight = 0;
    int32_t readMeanY = 0;
    int32_t readCount = 0;
    bool oneBand = false;
    int32_t lateReadCount = 0;
    bool twoRows = false;
};

}  // namespace carglyph
