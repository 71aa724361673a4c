// The engine's entry for one picture: the frame planes (grey, half size, vertical edges), the search
// for up to MaxPlateNo plates with their reads, tilt re-reads and second rows, the clean-up of each
// plate's characters and the assembly of the result table with the frame's country rules.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "carglyph/engine/box_lists.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/frame_pipeline.h"
#include "carglyph/engine/raster.h"

namespace carglyph {
namespace {

// Reads up to eight plates from one picture. The frame becomes a grey plane, a half-size copy and
// an edge map. LocatePlate searches the edge map, ProcessCandidate reads characters from the grey
// plane, and MapCharsToFrame turns their boxes into frame coordinates. CandidateChars holds the
// latest read while PlateChars gathers the plate, so the order in which the two lists are emptied
// and filled matters. An accepted plate passes through the country and string rules into
// PlateResults, and its area is then cleared from the edge map so that the next search looks
// elsewhere.
constexpr int32_t kMaxPlateResults = 8;

bool IsCountry(const char* country, const char* name) { return std::strcmp(country, name) == 0; }

// Clamps `box` to the frame; an empty result keeps width and height 0. True when something is left.
bool ClampOrEmpty(CharBox& box, int32_t W, int32_t H) {
    // ClampBox takes the height before the width, the reverse of this helper's own parameters.
    if (ClampBox(box, H, W) && box.width > 0 && box.height > 0) return true;
    box.width = 0;
    box.height = 0;
    return false;
}

// A label starting with '*' marks a box without a reading, as does an empty label. Such boxes
// still count in PlateChars.count but add nothing to the plate's extent or its text.
bool HasReading(const CharBox& box) { return box.label[0] != '*' && box.label[0] != 0; }

// The mean y and height, the left and right edge of one character row.
struct RowStats {
    int32_t count = 0;
    int64_t ySum = 0, heightSum = 0;
    int32_t left = 1000, right = 0;
    void Add(const CharBox& b) {
        ++count;
        ySum += b.y;
        heightSum += b.height;
        left = std::min(left, b.x);
        right = std::max(right, b.x + b.width);
    }
    // An empty row yields 0 instead of dividing by zero, so callers look at count before they
    // trust the mean.
    int32_t MeanY() const { return count ? static_cast<int32_t>(ySum / count) : 0; }
    int32_t MeanHeight() const { return count ? static_cast<int32_t>(heightSum / count) : 0; }
};

}  // namespace

// Clears the stored plate and a margin around it from the edge map, so CurrentPlateBox must
// already describe that plate. The margin is 80 percent of the plate height, held between 16 and
// 64 frame pixels, and doubled sideways. The edge map is half size, hence the division by 2: a
// plate from top 100 to bottom 140 has margin 32 and clears rows 34 to 85.
void CarglyphEngine::BlankPlateArea() {
    const PlateRect& b = CurrentPlateBox;
    const int32_t g = std::clamp((b.bottom - b.top) * 80 / 100, 16, 64);
    const int32_t hw = W / 2, hh = H / 2;
    const int32_t r0 = std::max(0, (b.top - g) / 2), r1 = std::min(hh, (b.bottom + g) / 2);
    const int32_t c0 = std::max(0, (b.left - 2 * g) / 2), c1 = std::min(hw, (b.right + 2 * g) / 2);
    if (r1 > r0 && c1 > c0) ClearRowSpan(Image(kEdgePlane), r0 * hw + c0, hw, c1 - c0, r1 - r0);
}

// Estimates the tilt from the bottom edges of the first and last character and reads the plate
// once more along it. PlateChars serves as the backup of the first read meanwhile, so its former
// content is lost even when the function returns false at the tilt test. Needs CandidateChars and
// PlateBox from the same read.
bool CarglyphEngine::RereadAlongTilt(ImageRef& crop, ImageRef& reading) {
    const int32_t n = CandidateChars.count;
    if (n < 4) return false;
    PlateChars.count = 0;
    for (int32_t i = 0; i < n; ++i) CharBoxList::InsertAt(PlateChars, CandidateChars.boxes[i], 0);
    const CharBox first = CandidateChars.boxes[0], last = CandidateChars.boxes[n - 1];
    const int32_t span = last.x + last.width - first.x;
    const int32_t dy = std::abs((first.y + first.height) - (last.y + last.height));
    // Too little tilt is left alone: with a last character 30 high, a difference below 3 pixels
    // stops here. The span test also keeps the division below away from zero and from very short
    // rows.
    if (dy < last.height / 10 || span <= 10) return false;
    const CharBox q = RotatedCharsBounds(PlateBox.x, PlateBox.y, CandidateChars.boxes, n);
    CharBox region;
    region.x = q.x;
    // The region grows by a quarter of the first character's height above and below, so characters
    // 40 high get 10 extra pixels on both sides.
    region.y = q.y - first.height / 4;
    region.width = q.width;
    region.height = q.height + first.height / 2;
    const float slope = CurrentSlope, slant = CurrentSlant;
    // The slope is in radians: a difference of 12 pixels over a span of 240 gives atan(0.05),
    // about 0.05.
    CurrentSlope = std::atan(static_cast<float>(dy) / static_cast<float>(span));
    CharBox reCut;
    ProcessCandidate(CandidateChars, region, W, H, Image(kGrayPlane), crop, reading, W / 2, H / 2,
                     Image(kEdgePlane), reCut, &region, 1, 0);
    // The first read comes back only when the second found fewer characters and the tilt was
    // small, under a fifth of the last character's height. Slope and slant go back with it, so
    // that they match the restored characters.
    if (CandidateChars.count < PlateChars.count && dy < last.height / 5) {
        CandidateChars.count = 0;
        for (int32_t i = 0; i < PlateChars.count; ++i)
            CharBoxList::InsertAt(CandidateChars, PlateChars.boxes[i], 0);
        CurrentSlope = slope;
        CurrentSlant = slant;
    } else {
        // The kept characters belong to the new cut, so PlateBox must follow it; the caller maps
        // them to the frame with PlateBox.
        PlateBox = reCut;
    }
    return true;
}

// Returns 1 when at least one plate was stored, otherwise 0 with the count and texts cleared.
// Results of the previous frame are wiped before the input checks, so an early return leaves none
// of them behind.
uint8_t CarglyphEngine::ProcessFrame(const uint8_t* pixels, int32_t mode, int32_t field) {
    // The round-character re-check starts every frame from its load-time tuning.
    if (Model) {
        Model->profileLimitLeft = 4;
        Model->profileLimitRight = 4;
        Model->recheckTuning[0] = 5;
        Model->recheckTuning[1] = 1;
        Model->recheckTuning[2] = 2;
    }
    CurrentSlant = 0.0f;
    std::memset(ResultRates, 0, sizeof ResultRates);
    for (PlateResult& r : PlateResults) r = PlateResult{};
    CurrentPlateBox = PlateRect{};
    PlateResultCount = 0;
    if (W <= 0 || H <= 0 || !HasBuffers() || !pixels) return 0;

    uint8_t* gray = Image(kGrayPlane);
    uint8_t* half = Image(kHalfPlane);
    uint8_t* edges = Image(kEdgePlane);
    const int32_t hw = W / 2, hh = H / 2;
    const int64_t area = static_cast<int64_t>(W) * H;
    CopyFrameTopDown(pixels, W, H, mode, field != 0, FrameCopy.get());
    ToGray(FrameCopy.get(), W, H, mode, gray);
    if (IsCountry(Params.Country, "Malaysia")) {
        // Malaysian plates are light on dark and may be short; the record keeps both changes.
        Params.RawGrayScaleInverse = true;
        Params.MinCharNo = 3;
    }
    if (Params.RawGrayScaleInverse)
        for (int64_t i = 0; i < area; ++i) gray[i] = static_cast<uint8_t>(255 - gray[i]);
    // Rows 0 to 4 become copies of row 5, which exists because H is above 5. This has to happen
    // before the halving, since the half-size plane and the edge map are derived from these rows.
    if (W == 7200 && H > 5)
        for (int32_t r = 0; r < 5; ++r) std::memcpy(gray + static_cast<int64_t>(r) * W, gray + 5 * W, W);
    HalveImage(gray, W, H, half);
    VerticalEdgeMap(half, hw, hh, edges, EdgeFloor, EdgeCeiling);
    EdgeFactor = 0.3f;
    // Declared outside the plate loop so that a new attempt, for the same plate or the next one,
    // can first blank the area examined last.
    CharBox lastCandidate;

    ImageRef crop{0, 0, Image(kCropImage)};
    ImageRef reading{0, 0, Image(kReadImage)};
    bool stored = false;
    const int32_t maxPlates = std::min(Params.MaxPlateNo, kMaxPlateResults);
    int32_t p = 0;
    // The step also runs after a plate whose attempts all failed, so its slot stays empty and the
    // next plate uses the next index. A break skips the step.
    for (; p < maxPlates; PlateResultCount = ++p) {
        PlateResultCount = p;
        SearchWindow.width = 160;
        SearchWindow.height = 32;
        bool accepted = false;
        for (int32_t attempt = 0; attempt < Params.RecognitionLoop && !accepted; ++attempt) {
            std::memset(ResultText, 0, sizeof ResultText);
            PlateChars.count = 0;
            ResultLength = 0;
            // Without this the edges of the last candidate would still be in the map and could win
            // the search again. A box emptied by ClampOrEmpty is skipped.
            if (lastCandidate.width > 0 && lastCandidate.height > 0)
                BlankCandidateArea(hw, hh, edges, lastCandidate, SearchWindow.width, SearchWindow.height);
            CharBox& candidate = lastCandidate;
            if (!LocatePlate(edges, hw, hh, SearchWindow.width, SearchWindow.height, candidate)) continue;
            // In a 1920 by 1080 frame, candidates wider than 1536 or taller than 540 are refused.
            // The refused box remains in lastCandidate and is blanked at the next attempt.
            if (candidate.width > W * 8 / 10 || candidate.height > H / 2) continue;
            if (!ClampOrEmpty(candidate, W, H)) continue;

            // First read, then one re-read along the characters' tilt.
            ProcessCandidate(CandidateChars, candidate, W, H, gray, crop, reading, hw, hh, edges, PlateBox,
                             &candidate, 1, 0);
            RereadAlongTilt(crop, reading);
            // Maps the boxes in place from the cut to the frame. It must follow the tilt re-read,
            // which may have replaced both the characters and PlateBox.
            MapCharsToFrame(CandidateChars, PlateBox, CandidateChars.boxes, CandidateChars.count);
            if (candidate.width <= 10) candidate.width = SearchWindow.width;
            if (!ClampOrEmpty(candidate, W, H)) continue;
            // PlateChars may still hold the backup made by RereadAlongTilt, so it is emptied
            // before the mapped characters go in.
            PlateChars.count = 0;
            for (int32_t i = 0; i < CandidateChars.count; ++i)
                AppendCharBox(PlateChars, CandidateChars.boxes[i]);

            // A second row below (or above) a short first one.
            const int32_t rowCount = CandidateChars.count;
            if (Params.Enable2Row && rowCount >= 1 && rowCount >= Params.MinRow2No &&
                rowCount <= Params.MaxRow2No) {
                const CharBox first = CandidateChars.boxes[0], last = CandidateChars.boxes[rowCount - 1];
                int32_t minY = first.y, maxY = first.y;
                for (int32_t i = 0; i < rowCount; ++i) {
                    minY = std::min(minY, CandidateChars.boxes[i].y);
                    maxY = std::max(maxY, CandidateChars.boxes[i].y);
                }
                // If the characters already differ in y by a full character height, they cover
                // more than one row and no second row is looked for.
                if (maxY - minY < first.height) {
                    CharBox row = PlateBox;
                    row.x = std::max(first.x - 10, 0);
                    row.width = last.x + last.width - first.x;
                    // One or two characters give a poor measure of the plate's width, so the box
                    // is widened by half: 60 becomes 90.
                    if (rowCount <= 2) row.width += row.width / 2;
                    row.y = first.y - first.height / 12;
                    // The row box is slightly taller than the characters. With a first character
                    // at y 120 and height 36 it starts at 117 and is 42 high, so the row below
                    // starts at 159 and the one above at 75.
                    row.height = first.height + first.height / 6;
                    CharBox below = row, above = row;
                    below.y += row.height;
                    above.y -= row.height;
                    ClampOrEmpty(below, W, H);
                    ClampOrEmpty(above, W, H);
                    CandidateChars.count = 0;
                    // The box comes in by value, so clamping it and handing its address to
                    // ProcessCandidate leave below and above unchanged. The list is emptied first,
                    // so a box outside the frame counts as a row without characters.
                    auto readRow = [&](CharBox box) {
                        CandidateChars.count = 0;
                        if (!ClampOrEmpty(box, W, H)) return;
                        ProcessCandidate(CandidateChars, box, W, H, gray, crop, reading, hw, hh, edges,
                                         PlateBox, &box, 0, 1);
                        MapCharsToFrame(CandidateChars, PlateBox, CandidateChars.boxes, CandidateChars.count);
                    };
                    if (below.y + below.height < H) {
                        readRow(below);
                        for (int32_t i = 0; i < CandidateChars.count; ++i)
                            AppendCharBox(PlateChars, CandidateChars.boxes[i]);
                    }
                    // The row above is read only when the row below gave no characters.
                    if (CandidateChars.count == 0 && below.y > 0) {
                        readRow(above);
                        if (CandidateChars.count > 0) MergeRowChars(PlateChars, CandidateChars);
                    }
                }
            }

            // Two rows of clearly different heights: the second one is read again on its own.
            if (PlateChars.count >= 1) {
                const CharBox ref = PlateChars.boxes[0];
                RowStats main, second;
                // Splits the characters by their distance in y from the first one. With a first
                // character at y 100 and height 40, one at y 120 stays in the main row and one at
                // y 125 goes to the second.
                for (int32_t i = 0; i < PlateChars.count; ++i) {
                    const CharBox& b = PlateChars.boxes[i];
                    (std::abs(b.y - ref.y) > ref.height / 2 ? second : main).Add(b);
                }
                const int32_t y1 = main.MeanY(), h1 = main.MeanHeight(), y2 = second.MeanY(),
                              h2 = second.MeanHeight();
                CharBox mainBox;
                mainBox.x = main.left;
                mainBox.y = y1;
                mainBox.width = main.right - main.left;
                mainBox.height = h1;
                // The re-read needs rows more than half a main height apart and heights that
                // differ by at least a fifth of the second row's: for h2 of 50, by 10 pixels or
                // more. mainBox is only tested here and is not read itself.
                if (second.count > 0 && std::abs(y1 - y2) > h1 / 2 && std::abs(h1 - h2) >= 2 * h2 / 10 &&
                    ClampOrEmpty(mainBox, W, H)) {
                    CharBox secondBox;
                    secondBox.x = second.left;
                    secondBox.y = y2 + h2 - h1;
                    secondBox.width = second.right - second.left;
                    secondBox.height = h2 + 2;
                    if (ClampOrEmpty(secondBox, W, H)) {
                        CandidateChars.count = 0;
                        ProcessCandidate(CandidateChars, secondBox, W, H, gray, crop, reading, hw, hh, edges,
                                         PlateBox, &secondBox, 0, 1);
                        MapCharsToFrame(CandidateChars, PlateBox, CandidateChars.boxes, CandidateChars.count);
                        if (CandidateChars.count > 0) {
                            // A newly read box overwrites each stored box it overlaps, so two old
                            // boxes under one new box turn into equal copies. This runs before the
                            // merge, and ResolveOverlaps follows on the combined list.
                            for (int32_t j = 0; j < CandidateChars.count; ++j)
                                for (int32_t i = 0; i < PlateChars.count; ++i)
                                    if (BoxesOverlap(CandidateChars.boxes[j], PlateChars.boxes[i]))
                                        PlateChars.boxes[i] = CandidateChars.boxes[j];
                            MergeRowChars(PlateChars, CandidateChars);
                        }
                    }
                }
            }

            // Clean-up and the reading order of two rows.
            ResolveOverlaps(PlateChars);
            CompactBoxList(PlateChars);
            int32_t rowBreaks = 0;
            for (int32_t i = 0; i + 1 < PlateChars.count; ++i)
                if (std::abs(PlateChars.boxes[i].y - PlateChars.boxes[i + 1].y) >
                    2 * PlateChars.boxes[i].height / 3)
                    ++rowBreaks;
            // One jump of more than two thirds of a character height is the normal step from the
            // first row to the second. More jumps mean that the rows are mixed in the list, so it
            // is sorted by row.
            if (rowBreaks > 1) SortBoxesByRow(PlateChars);

            int32_t left = 2 * W, right = 0, top = 2 * H, bottom = 0;
            for (int32_t i = 0; i < PlateChars.count; ++i) {
                const CharBox& b = PlateChars.boxes[i];
                if (!HasReading(b)) continue;
                left = std::min(left, b.x);
                right = std::max(right, b.x + b.width);
                top = std::min(top, b.y);
                bottom = std::max(bottom, b.y + b.height);
            }
            // Counts boxes with and without a reading. Too few of them leave accepted false, and
            // the next attempt starts.
            if (PlateChars.count < Params.MinCharNo) continue;
            const int32_t regionCount = std::clamp(Regions.count, 0, 100);
            bool inside = true;
            // With no regions set the loop does not run and the plate passes. A plate edge that
            // lies exactly on a region's edge counts as inside.
            for (int32_t i = 0; i < regionCount; ++i) {
                const RegionList::Rect& r = Regions.rects[i];
                if (left < r.left || right > r.right || top < r.top || bottom > r.bottom) inside = false;
            }
            if (!inside) {
                PlateChars.count = 0;
                continue;
            }
            accepted = true;
        }
        if (!accepted) continue;

        // Assembly of the plate.
        std::memset(ResultText, 0, sizeof ResultText);
        ResultLength = 0;
        int32_t n = std::min(PlateChars.count, Params.MaxCharNo);
        if (n < Params.MinCharNo) n = 0;
        uint8_t* glyph = Image(kScratchImage);
        CharBox* records = PlateChars.boxes;
        if (IsCountry(Params.Country, "Malaysia")) ApplyRuleMalaysia(W, H, gray, glyph, records, n);
        if (IsCountry(Params.Country, "SouthAfrica")) ApplyRuleSouthAfrica(W, H, gray, glyph, records, n);
        if (IsCountry(Params.Country, "New Zealand")) ApplyRuleNewZealand(W, H, gray, glyph, records, n);
        if (IsCountry(Params.Country, "HK")) ApplyRuleHK(records, n);
        // The country rules work on the records and n, so n is limited again to the list and to
        // 39. The closing zero therefore lands at index 39 at the latest.
        n = std::clamp(n, 0, std::min(PlateChars.count, 39));
        int32_t k = 0;
        for (int32_t i = 0; i < n; ++i) {
            const CharBox& b = records[i];
            // Boxes without a reading are skipped, so k can fall behind i. Entry k of ResultChars,
            // ResultText and ResultRates describes the same character.
            if (!HasReading(b)) continue;
            ResultChars[k] = {b.y, b.y + b.height, b.x, b.x + b.width, b.score};
            ResultText[k] = b.label[0];
            ++k;
        }
        ResultText[k] = 0;
        ResultLength = k;
        for (int32_t i = 0; i < k; ++i) ResultRates[i] = ResultChars[i].rate;
        // A plate without one readable character ends the search for the whole frame. Past this
        // point ResultChars[0] is valid, which the box below relies on.
        if (k == 0) break;

        PlateRect box{ResultChars[0].top, ResultChars[0].bottom, ResultChars[0].left, ResultChars[0].right};
        for (int32_t i = 1; i < k; ++i) {
            box.top = std::min(box.top, ResultChars[i].top);
            box.bottom = std::max(box.bottom, ResultChars[i].bottom);
            box.left = std::min(box.left, ResultChars[i].left);
            box.right = std::max(box.right, ResultChars[i].right);
        }
        box.top = std::clamp(box.top, 0, H - 1);
        box.bottom = std::clamp(box.bottom, 0, H - 1);
        box.left = std::clamp(box.left, 0, W - 1);
        box.right = std::clamp(box.right, 0, W - 1);
        // Set before the string rules run, and read again for the stored result and by
        // BlankPlateArea.
        CurrentPlateBox = box;
        ApplyStringRules();
        // The length that triggers the rule depends on the dashes: 7 or more with one dash, 6 or
        // more with two, 8 or more in the other cases.
        if (IsCountry(Params.Country, "Ireland") &&
            ((IrelandDashCount == 1 && ResultLength > 6) || (IrelandDashCount == 2 && ResultLength > 5) ||
             ResultLength > 7))
            ApplyRuleIreland();

        PlateResult& result = PlateResults[p];
        std::memcpy(result.Text, ResultText, sizeof result.Text);
        result.Text[sizeof result.Text - 1] = 0;
        result.Box = CurrentPlateBox;
        // Taken from ResultLength after the rules have run, not from k, and limited to 40 entries.
        result.CharCount = std::clamp(ResultLength, 0, 40);
        for (int32_t i = 0; i < result.CharCount; ++i) {
            result.CharRate[i] = ResultRates[i];
            result.CharRect[i] = {ResultChars[i].top, ResultChars[i].bottom, ResultChars[i].left,
                                  ResultChars[i].right};
        }
        stored = true;
        BlankPlateArea();
    }
    // This is the number of slots passed, including slots left empty by failed searches, so it can
    // exceed the number of plates with text.
    PlateResultCount = p;
    if (stored) return 1;
    std::memset(ResultText, 0, sizeof ResultText);
    for (PlateResult& r : PlateResults) r.Text[0] = 0;
    PlateResultCount = 0;
    return 0;
}

}  // namespace carglyph
