// The converter behind ZNColor_Create: the recorder's YUV 4:2:2 frames to and from 24-bit BGR, done by
// platform/imaging. Only the two C functions are visible outside the library.
#include "suite/VyrDDrawV2/VyrDDrawV2.h"

#include <new>

#include "platform/imaging/yuv.h"
#include "suite/hold_while_asked.h"

namespace vyrddraw {
namespace {

using platform::imaging::Bgr24ToYuv422;
using platform::imaging::Yuv422ToBgr24;

class Yuv422Color final : public IZN_Color {
  public:
    uint32_t FormatCode() const override { return kZNColorFormatYuv422; }

    int ToBgr24(const void* src, void* dst, int width, int height) override {
        if (width < 1) return 0;
        const size_t w = static_cast<size_t>(width);
        return Yuv422ToBgr24(static_cast<const uint8_t*>(src), w * 2, static_cast<uint8_t*>(dst), w * 3,
                             width, height);
    }

    int FromBgr24(const void* src, void* dst, int width, int height) override {
        if (width < 1) return 0;
        const size_t w = static_cast<size_t>(width);
        return Bgr24ToYuv422(static_cast<const uint8_t*>(src), w * 3, static_cast<uint8_t*>(dst), w * 2,
                             width, height);
    }

    int BytesPerPixel() const override { return 2; }

    int64_t FrameBytes(int width, int height) const override {
        if (width < 1 || height < 1) return 0;
        return int64_t{width} * height * 2;
    }

    int Translation(int mode, const void* src, int srcPitch, void* dst, int dstPitch, int width,
                    int height) override {
        // A converter that never returns, for the callers' tests of a stop that must not wait for it:
        // LPR_VYRDDRAW_HOLD names a folder; while the file "translate" is in it, each conversion is held
        // (see suite/hold_while_asked.h).
        suite_hold::HoldWhileAsked("LPR_VYRDDRAW_HOLD", "translate");
        if (mode != 1 || srcPitch < 1 || dstPitch < 1) return 0;
        return Yuv422ToBgr24(static_cast<const uint8_t*>(src), static_cast<size_t>(srcPitch),
                             static_cast<uint8_t*>(dst), static_cast<size_t>(dstPitch), width, height);
    }

    ~Yuv422Color() = default;
};

}  // namespace
}  // namespace vyrddraw

IZN_Color* ZNColor_Create(uint32_t formatCode) {
    if (formatCode != kZNColorFormatYuv422) return nullptr;
    return new (std::nothrow) vyrddraw::Yuv422Color();
}

void ZNColor_Release(IZN_Color* converter, uint32_t formatCode) {
    if (!converter || formatCode != converter->FormatCode()) return;
    delete static_cast<vyrddraw::Yuv422Color*>(converter);
}
