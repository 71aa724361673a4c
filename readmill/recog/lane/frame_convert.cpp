// Whole-frame conversions of the lane clients through the suite's colour converter.
#include "readmill/recog/lane/frame_convert.h"

#include "suite/VyrDDrawV2/VyrDDrawV2.h"

namespace readmill {

bool ConvertFrameToBgr(IZN_Color* converter, const uint8_t* frame, uint8_t* bgr, int width, int height) {
    if (!converter || !frame || !bgr || width < 1 || height < 1) return false;
    return converter->ToBgr24(frame, bgr, width, height) != 0;
}

bool ConvertBgrToFrame(IZN_Color* converter, const uint8_t* bgr, uint8_t* frame, int width, int height) {
    if (!converter || !frame || !bgr || width < 1 || height < 1) return false;
    return converter->FromBgr24(bgr, frame, width, height) != 0;
}

}  // namespace readmill
