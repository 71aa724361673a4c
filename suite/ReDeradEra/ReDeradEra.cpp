// The suite's decompressor on the imaging layer: a JPEG frame is decoded to 24-bit BGR and converted
// row by row into packed YUV 4:2:2, last row first. The picture is decoded completely before the
// first byte of the caller's buffer is written, so a failed frame leaves the buffer as it was.
#include "suite/ReDeradEra/ReDeradEra.h"

#include <mutex>
#include <new>

#include "platform/imaging/bitmap.h"
#include "platform/imaging/jpeg.h"
#include "platform/imaging/yuv.h"

namespace {

using platform::imaging::BitmapInfoHeader;

// The object behind a handle. The handler code is set once at open; the mutex guards the begun
// flag and the formats, which Begin and End change and Decompress reads.
struct Decompressor {
    uint32_t handler = 0;
    std::mutex mutex;
    bool begun = false;
    BitmapInfoHeader in{};
    BitmapInfoHeader out{};
};

// All three fields must agree: the important-colours value selects the YUV layout, while
// compression and bit count must be those that GetFormat writes.
bool IsYuvOutput(const BitmapInfoHeader& h) {
    return h.clrImportant == kZnIcOutputYuv422 &&
           h.compression == platform::imaging::kBitmapCompressionNone && h.bitCount == 16;
}

}  // namespace

REDERADERA_API ZnIcHandle Zn_ICOpen(uint32_t /*type*/, uint32_t handler, uint32_t /*mode*/) {
    // An allocation failure gives a null handle instead of an exception. Any handler code is
    // accepted here; an unsupported one is refused by Begin.
    auto* d = new (std::nothrow) Decompressor;
    if (d) d->handler = handler;
    return d;
}

REDERADERA_API int32_t Zn_ICDecompressGetFormat(ZnIcHandle handle, const ZnBitmapInfo* in,
                                                ZnBitmapInfo* out) {
    if (!handle || !in || !out) return kZnIcBadParam;
    const BitmapInfoHeader& src = in->bmiHeader;
    // Negative heights are refused as well, so the size computed below comes from positive
    // numbers.
    if (src.width <= 0 || src.height <= 0) return kZnIcBadParam;
    *out = ZnBitmapInfo{};
    out->bmiHeader.width = src.width;
    out->bmiHeader.height = src.height;
    out->bmiHeader.planes = 1;
    out->bmiHeader.bitCount = 16;
    out->bmiHeader.compression = platform::imaging::kBitmapCompressionNone;
    // Two bytes a pixel with no row padding: 32 by 16 gives 1024 bytes.
    out->bmiHeader.sizeImage = static_cast<uint32_t>(src.width) * static_cast<uint32_t>(src.height) * 2;
    out->bmiHeader.clrImportant = kZnIcOutputYuv422;
    return kZnIcOk;
}

REDERADERA_API int32_t Zn_ICDecompressBegin(ZnIcHandle handle, const ZnBitmapInfo* in,
                                            const ZnBitmapInfo* out) {
    if (!handle || !in || !out) return kZnIcBadParam;
    auto* d = static_cast<Decompressor*>(handle);
    std::lock_guard<std::mutex> hold(d->mutex);
    // Cleared before the checks, so a refused Begin also ends a decompression begun earlier on
    // this handle.
    d->begun = false;
    // Both the code given at open and the input format must say MJPG; one alone is not enough.
    if (d->handler != platform::imaging::kBitmapCompressionMjpg ||
        in->bmiHeader.compression != platform::imaging::kBitmapCompressionMjpg) {
        return kZnIcBadFormat;
    }
    // GetFormat resets the whole output format, so the caller has to put the marker in after that
    // call and before this one.
    if (out->bmiHeader.xPelsPerMeter != kZnIcBeginMarker || !IsYuvOutput(out->bmiHeader))
        return kZnIcBadFormat;
    if (out->bmiHeader.width != in->bmiHeader.width || out->bmiHeader.height != in->bmiHeader.height ||
        in->bmiHeader.width <= 0 || in->bmiHeader.height <= 0) {
        return kZnIcBadParam;
    }
    d->in = in->bmiHeader;
    d->out = out->bmiHeader;
    d->begun = true;
    return kZnIcOk;
}

REDERADERA_API int32_t Zn_ICDecompress(ZnIcHandle handle, uint32_t /*flags*/, const BitmapInfoHeader* in,
                                       const void* data, const BitmapInfoHeader* out, void* picture) {
    if (!handle || !in || !data || !out || !picture) return kZnIcBadParam;
    auto* d = static_cast<Decompressor*>(handle);
    int w = 0, h = 0;
    {
        // The lock is held only to copy the agreed size. Decoding runs without it, so a slow frame
        // does not block other calls on the handle, and an End that comes meanwhile does not stop
        // that frame.
        std::lock_guard<std::mutex> hold(d->mutex);
        if (!d->begun) return kZnIcNotBegun;
        w = d->out.width;
        h = d->out.height;
    }
    // Both headers must repeat the size agreed in Begin, because the rows below are laid out by
    // that size.
    if (in->width != w || in->height != h || out->width != w || out->height != h || in->sizeImage == 0)
        return kZnIcBadParam;
    try {
        platform::imaging::Bitmap24 bgr;
        if (!platform::imaging::DecodeJpeg(static_cast<const uint8_t*>(data), in->sizeImage, bgr))
            return kZnIcError;
        // The JPEG carries its own size, which may differ from the header's. It is checked before
        // the first write, since a larger picture would run past the caller's buffer.
        if (bgr.Width() != w || bgr.Height() != h) return kZnIcBadParam;
        const size_t row = static_cast<size_t>(w) * 2;
        auto* dst = static_cast<uint8_t*>(picture);
        for (int y = 0; y < h; ++y) {
            // Converting one row per call lets each go to its mirrored place. With w = 64 and h =
            // 33 a row is 128 bytes, so picture row 0 lands at offset 32 * 128 = 4096 and row 32
            // at offset 0.
            platform::imaging::Bgr24ToYuv422(bgr.Bits() + static_cast<size_t>(y) * bgr.Stride(), bgr.Stride(),
                                             dst + static_cast<size_t>(h - 1 - y) * row, row, w, 1);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes an error code, so that exception does not leave the C
        // interface.
        return kZnIcError;
    }
    return kZnIcOk;
}

REDERADERA_API int32_t Zn_ICDecompressEnd(ZnIcHandle handle) {
    if (!handle) return kZnIcBadParam;
    auto* d = static_cast<Decompressor*>(handle);
    std::lock_guard<std::mutex> hold(d->mutex);
    // The old state decides the result: a second End in a row returns kZnIcNotBegun.
    const bool was = d->begun;
    d->begun = false;
    return was ? kZnIcOk : kZnIcNotBegun;
}

REDERADERA_API int32_t Zn_ICClose(ZnIcHandle handle) {
    // Deleting null does nothing, so a null handle also returns kZnIcOk. No other call may still
    // be using the handle, as its mutex goes with it.
    delete static_cast<Decompressor*>(handle);
    return kZnIcOk;
}
