// Slots and picture intake: building or keeping a slot's engine and frame buffer for a picture size,
// taking pictures in from files, picture objects and raw frames, and running the frame pipeline.
// Every size a host or a file names is checked before the slot changes, so a size the engine cannot
// take (or one that would overflow the frame buffer's size) is refused and the slot stays as it was.
#include <climits>
#include <cstring>
#include <new>

#include "carglyph/control/carglyph_ctrl.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/paths.h"
#include "platform/imaging/picture_file.h"

namespace carglyph {
namespace {

// The frame height the engine is built for: twice the picture's when the picture is one field
// (width >= 2 x height).
int64_t EngineHeightFor(int64_t width, int64_t height) { return width >= 2 * height ? 2 * height : height; }

// True when width and |height| are at least 1 and the engine takes the frame size they give: the
// width padded to 32 and the engine height within its labeller's 16-bit sizes.
bool FitsEngine(int64_t width, int64_t height) {
    const int64_t h = height < 0 ? -height : height;  // int32 INT_MIN is safe in 64 bits
    if (width < 1 || h < 1) return false;
    const int64_t paddedWidth = (width + 31) / 32 * 32;
    return paddedWidth <= CarglyphEngine::kMaxLabelSide &&
           EngineHeightFor(width, h) <= CarglyphEngine::kMaxLabelSide;
}

}  // namespace

void CCarglyphCtrl::CloseSlot(EngineSlot& slot) {
    slot.engine.reset();
    slot.frame.reset();
    slot.width = 0;
    slot.height = 0;
    slot.bitsPerPixel = 0;
    slot.inverse = 0;
    slot.half = 0;
}

bool CCarglyphCtrl::OpenSlot(EngineSlot& slot, int32_t lane, int32_t width, int32_t height,
                             int16_t bitsPerPixel, uint8_t inverse) {
    if (!FitsEngine(width, height)) return false;
    const int32_t h = height < 0 ? -height : height;
    if (width != slot.width || h != slot.height || !slot.engine) {
        CloseSlot(slot);
        slot.width = width;
        slot.height = h;
        const int32_t engineHeight = static_cast<int32_t>(EngineHeightFor(width, h));
        auto engine = std::unique_ptr<CarglyphEngine>(new (std::nothrow) CarglyphEngine());
        try {
            if (!engine || !engine->Initialize(width, engineHeight, config_.WeightPath())) {
                CloseSlot(slot);
                return false;
            }
        } catch (const std::bad_alloc&) {
            // The engine's buffers could not be had: the slot stays closed and the caller hears of it.
            CloseSlot(slot);
            throw;
        }
        const size_t frameBytes = (static_cast<size_t>(width) + 16) * static_cast<size_t>(h) * 4;
        slot.frame.reset(new (std::nothrow) uint8_t[frameBytes]());
        if (!slot.frame) {
            CloseSlot(slot);
            return false;
        }
        slot.engine = std::move(engine);
        if (lane >= 0 && lane < LaneConfig::kLanes && !config_.LaneString(lane).empty())
            slot.engine->ParseParams(config_.LaneString(lane).c_str());
    }
    slot.bitsPerPixel = bitsPerPixel;
    slot.inverse = bitsPerPixel == 8 ? 0 : inverse;
    slot.half = width >= 2 * static_cast<int64_t>(h) ? 1 : 0;
    return true;
}

bool CCarglyphCtrl::LoadImageFile(const std::string& path, EngineSlot& slot) {
    const std::filesystem::path file(path);
    if (!platform::FileExists(file)) return false;
    platform::imaging::DecodedPicture picture;
    std::string error;
    if (!platform::imaging::LoadPictureFile(file, picture, &error)) {
        platform::DebugPrintf("Carglyph: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    if (!OpenSlot(slot, 0, picture.width, picture.height, static_cast<int16_t>(picture.bitsPerPixel), 1))
        return false;
    const size_t w = static_cast<size_t>(picture.width), h = static_cast<size_t>(picture.height);
    if (picture.bitsPerPixel == 24) {
        // Top row first: the slot's inverse flag is set, so the frame runs in mode 2.
        std::memcpy(slot.frame.get(), picture.pixels.data(), w * 3 * h);
        return true;
    }
    if (picture.bitsPerPixel == 8) {
        // Bottom row first (mode 0).
        for (size_t y = 0; y < h; ++y)
            std::memcpy(slot.frame.get() + (h - 1 - y) * w, picture.pixels.data() + y * w, w);
        return true;
    }
    return false;  // the engine stays built for the new size
}

bool CCarglyphCtrl::LoadPictureBits(IDispatch* dispatch, uint8_t inverse) {
    using namespace platform::com;
    if (!dispatch) return false;
    ComPtr<IPicture> picture;
    int16_t type = PICTYPE_UNINITIALIZED;
    if (dispatch->QueryInterface(IID_IPicture, picture.Out()) != S_OK || !picture ||
        picture->GetType(&type) != S_OK || type != PICTYPE_BITMAP)
        return false;
    const BITMAP* bitmap = nullptr;
    if (picture->GetBitmap(&bitmap) != S_OK || !bitmap || bitmap->bitsPixel > 24) return false;
    const int32_t width = bitmap->width, height = bitmap->height, rowBytes = bitmap->widthBytes;
    if (!FitsEngine(width, height) || height < 0) return false;
    const int32_t bpp = bitmap->bitsPixel;
    // The bitmap's rows must fit the frame buffer (width + 16) x 4 bytes a row.
    if (rowBytes < 0 || static_cast<int64_t>(rowBytes) > (static_cast<int64_t>(width) + 16) * 4) return false;
    EngineSlot& slot = slots_[0];
    if (!OpenSlot(slot, 0, width, height, static_cast<int16_t>(bpp), inverse)) return false;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const size_t stride = static_cast<size_t>(rowBytes);
    if (!bitmap->bits || stride * h == 0) return false;
    uint8_t* frame = slot.frame.get();
    std::memcpy(frame, bitmap->bits, stride * h);
    if (bpp == 24) {
        if (stride != w * 3)
            for (size_t y = 1; y < h; ++y) std::memmove(frame + y * w * 3, frame + y * stride, w * 3);
        return true;
    }
    if (bpp == 8) {
        if (stride != w)
            for (size_t y = 1; y < h; ++y) std::memmove(frame + y * w, frame + y * stride, w);
        if (inverse) {
            // Reverse the row order through the part of the buffer behind the picture.
            uint8_t* scratch = frame + w * h;
            std::memcpy(scratch, frame, w * h);
            for (size_t y = 0; y < h; ++y) std::memcpy(frame + y * w, scratch + (h - 1 - y) * w, w);
        }
        return true;
    }
    return false;
}

bool CCarglyphCtrl::LoadRawFrame(EngineSlot& slot, const RawFrameHeader* record, uint8_t inverse) {
    if (!record) return false;
    RawFrameHeader header;
    std::memcpy(&header, record, sizeof header);
    // A record without its marker, of another depth, without pixels or of a size the engine cannot
    // take changes nothing in the slot.
    if (RawFrameMarker(header) != kRawFrameMarker || header.bitCount != kRawFrameBitsPerPixel ||
        !RawFramePixels(header) || !FitsEngine(header.width, header.height))
        return false;
    if (!OpenSlot(slot, 0, header.width, header.height, 8, inverse)) return false;
    const size_t bytes = static_cast<size_t>(header.width) * static_cast<size_t>(slot.height) * 2;
    std::memcpy(slot.frame.get(), RawFramePixels(header), bytes);
    return true;
}

bool CCarglyphCtrl::RecognizeSlot(EngineSlot& slot) {
    const uint32_t start = platform::ClockTick();
    bool found = false;
    CarglyphEngine& engine = *slot.engine;
    if (slot.bitsPerPixel == 8 || slot.bitsPerPixel == 24) {
        const int32_t mode = slot.bitsPerPixel == 8 ? 0 : (slot.inverse ? 2 : 1);
        found = engine.ProcessFrame(slot.frame.get(), mode, slot.half) != 0;
    } else {
        std::memset(engine.ResultText, 0, sizeof engine.ResultText);
        engine.ResultLength = 0;
        engine.PlateResultCount = 0;
    }
    slot.recognitionTime = static_cast<int32_t>(platform::ClockTick() - start);
    return found;
}

}  // namespace carglyph
