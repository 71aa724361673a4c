// The reading loop of one plate candidate: up to three segmentations of the plate box (column
// projection on a two-class mask, components of a local-mean mask, column projection of the box's own
// crop), the whole-picture attempt when too little was found, then the repairs of unread boxes, the
// post-processing and the final checks. Everything happens in the caller's five buffers and the
// engine's integral buffers and scratch lists.
#include <algorithm>
#include <cstring>

#include "carglyph/engine/box_lists.h"
#include "carglyph/engine/box_util.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "carglyph/engine/read_steps.h"

namespace carglyph {
namespace {

using boxes::Aspect;
using boxes::IsRead;
using boxes::Region;

// Classifies `from`, moved by (dx, dy), and takes all of it into the result list.
void ClassifyAndTake(CarglyphEngine& e, PlateReadState& s, CharBoxList& from, int32_t dx, int32_t dy) {
    for (int32_t i = 0; i < from.count; ++i) {
        from.boxes[i].x += dx;
        from.boxes[i].y += dy;
    }
    ClassifyBoxes(s.picture, s.crop2, s.classifierBuffer, e, s.width, s.height, from);
    readsteps::MergeInto(*s.list, from);
}

// The component boxes of a w x h 0/1 mask into SplitBoxes, sorted by x; nothing when no buffer of
// the engine or the reading holds the padded mask.
void ComponentsInto(CarglyphEngine& e, PlateReadState& s, const uint8_t* mask, int32_t w, int32_t h) {
    e.SplitBoxes.count = 0;
    const int64_t padded = (static_cast<int64_t>(w) + 31) / 32 * 32 * h;
    uint8_t* work = nullptr;
    if (e.LargeScratch(0) && padded <= CharModel::kLargeScratchBytes)
        work = e.LargeScratch(0);
    else if (padded <= static_cast<int64_t>(s.width) * s.height)
        work = s.crop;
    if (!work) return;
    int32_t n = 0;
    e.FindComponentBoxes(e.SplitBoxes.boxes, mask, work, w, h, &n);
    e.SplitBoxes.count = n;
    SortBoxesByX(e.SplitBoxes);
}

}  // namespace

int32_t CarglyphEngine::ReadPlate(CharBoxList& list, int32_t width, int32_t height, const uint8_t* picture,
                                  uint8_t* mask, uint8_t* crop, uint8_t* crop2, uint8_t* classifierBuffer,
                                  uint8_t* savedMask, CharBox plate, uint8_t wholePicture) {
    PlateReadState s;
    s.list = &list;
    s.picture = picture;
    s.width = width;
    s.height = height;
    s.mask = mask;
    s.crop = crop;
    s.crop2 = crop2;
    s.classifierBuffer = classifierBuffer;
    s.savedMask = savedMask;
    s.callerPlate = plate;
    s.wholePicture = wholePicture;

    // Set-up and preconditions.
    if (plate.x + plate.width > width) plate.width = width - plate.x;
    s.smallBoxPercent = readsteps::SmallBoxPercent(Params.Country);
    list.count = 0;
    // The integral buffers and scratch lists are sized for the engine's frames.
    if (!HasBuffers() || width < 1 || height < 1 || width > W || height > H) return 2;
    if (plate.width <= MinPlateWidth || plate.height <= Params.MinCharHeight ||
        plate.height > Params.MaxCharHeight || !ClampBox(plate, height, width))
        return 2;
    s.plate = plate;
    const int64_t area = static_cast<int64_t>(width) * height;

    // First segmentation: column projection on the plate's two-class mask.
    std::memset(mask, 0, area);
    BinarizeByMeanSplit(picture, width, height, s.plate, mask, crop, crop2);
    SetClassLimitRatio(0.8f);
    if (Model) Model->output.resultCount = 0;
    SegmentColumns(mask, Integral[0].get(), width, height, s.plate, list, 1, 1);
    DropDegenerateBoxes(list);
    ClassifyBoxes(picture, crop2, classifierBuffer, *this, width, height, list);

    // Narrow unread boxes inside the read span may be a "1" the model missed.
    int32_t firstRead = 0, lastRead = 0;
    for (int32_t i = list.count - 1; i >= 0; --i)
        if (IsRead(list.boxes[i])) firstRead = i;
    for (int32_t i = 0; i < list.count; ++i)
        if (IsRead(list.boxes[i])) lastRead = i;
    for (int32_t i = firstRead; i <= lastRead - 2; ++i) {
        CharBox& b = list.boxes[i];
        const int32_t aspect = Aspect(b);
        if (IsRead(b) || aspect < 26 || aspect > 33) continue;
        CharBox wide = Region(b.x - 1, b.y, b.width + 2, b.height);
        if (!ClampBox(wide, height, width)) continue;
        int32_t cw = 0, ch = 0;
        CropRect(picture, width, height, wide, crop, &cw, &ch);
        const int32_t sw = cw * 40 / ch;
        if (sw <= 0 || static_cast<int64_t>(sw) * 30 > area) continue;
        ResizeBilinear(crop, cw, ch, crop2, sw, 30);
        BinarizeMeanPercent(crop2, sw, 30, 95);
        const CharBox one = ScoreOne(crop2, sw, 30);
        if (one.score >= 40) {
            std::memset(b.label, 0, sizeof b.label);
            b.label[0] = one.label[0];
            b.score = one.score + 20;
        }
    }

    // Wide unread boxes are cut at the first empty column past a third of their width.
    SplitBoxes.count = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        CharBox& b = list.boxes[i];
        if (IsRead(b) || Aspect(b) <= 40) continue;
        const boxes::Crop c = boxes::CropAt(picture, width, height, b, 90, 1, crop2);
        if (c.Empty()) continue;
        int32_t cut = b.width, total = 0;
        for (int32_t col = b.width / 3; col < b.width; ++col) {
            const int32_t ink = c.ColumnInk(col, 0, c.height);
            total += ink;
            if (ink <= 1 && total >= b.height / 2) {
                cut = col;
                break;
            }
        }
        const int32_t rest = b.width - cut;
        b.width = cut;
        if (rest > 5) {
            CharBox part = Region(b.x + cut, b.y, rest, b.height);
            boxes::ClearReading(part);
            readsteps::AppendScratch(SplitBoxes, part);
        }
    }
    ClassifyAndTake(*this, s, SplitBoxes, 0, 0);
    ReadLeftHalves(s);

    // Second segmentation, by components of a local-mean mask, when too few boxes read.
    if (readsteps::NeedsComponentSegmentation(readsteps::ReadBoxCount(list), wholePicture)) {
        list.count = 0;
        BinarizeLocalMeanBox(picture, width, height, s.plate, mask, Integral[1].get(), 95);
        int32_t cw = 0, ch = 0;
        CropRect(mask, width, height, s.plate, classifierBuffer, &cw, &ch);
        ComponentsInto(*this, s, classifierBuffer, cw, ch);
        ClassifyAndTake(*this, s, SplitBoxes, s.plate.x, s.plate.y);
    }

    readsteps::TrimPlateEdges(s);
    std::memcpy(savedMask, mask, area);

    // Third segmentation, of the plate's own crop, when at most one box is left.
    if (list.count <= 1) {
        const boxes::Crop c = boxes::CropAt(picture, width, height, s.plate, 80, 1, crop);
        SplitBoxes.count = 0;
        if (!c.Empty()) {
            int32_t* integral = Integral[0].get();
            if (wholePicture) {
                SegmentColumns(crop, integral, c.width, c.height, Region(0, 2, c.width, c.height - 2),
                               SplitBoxes, 1, 1);
                if (SplitBoxes.count == 0)
                    SegmentColumns(crop, integral, c.width, c.height, Region(0, 0, c.width, c.height - 2),
                                   SplitBoxes, 1, 1);
            } else {
                SegmentColumns(crop, integral, c.width, c.height, Region(0, 0, c.width, c.height), SplitBoxes,
                               1, 1);
                if (SplitBoxes.count <= 1) {
                    CropRect(picture, width, height, s.plate, crop);
                    BinarizeLocalIntegral(crop, c.width, c.height, Integral[1].get(), 16, 16, 80);
                    SegmentColumns(crop, integral, c.width, c.height, Region(0, 0, c.width, c.height - 3),
                                   SplitBoxes, 2, 2);
                }
            }
        }
        ClassifyAndTake(*this, s, SplitBoxes, s.plate.x, s.plate.y);
    }

    // The whole picture as the plate, when the candidate gave too little.
    if (readsteps::NeedsWholePicture(list, height, wholePicture)) {
        list.count = 0;
        s.plate = Region(0, 0, width, height);
        BinarizeLocalMeanBox(picture, width, height, s.plate, mask, Integral[1].get(), 90);
        ComponentsInto(*this, s, mask, width, height);
        ClassifyAndTake(*this, s, SplitBoxes, 0, 0);
    }

    RepairUnreadBoxes(s);
    if (!RebinarizeAndCut(s)) return 6;
    FinishRepairs(s);

    SortBoxesByX(list);
    PostProcessReading(picture, crop, *this, list, crop2, classifierBuffer, mask, width, height);
    ApplyFinalChecks(s);
    return 0;
}

}  // namespace carglyph
