// One plate candidate of a frame: the cut (turned by the plate's slope), the character area, the
// rescale to a workable size, the plate checks, the deslant, the reading loop, the judgement of the
// reading with one retry on inverted pixels, the per-country rules of a candidate and the scale back
// to the cut image. Also the geometry that takes a reading back into the frame.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "carglyph/engine/engine.h"
#include "carglyph/engine/frame_pipeline.h"
#include "carglyph/engine/raster.h"

namespace carglyph {
namespace {

// Takes one plate candidate from the gray frame to a list of character boxes, and carries such
// boxes from the cut back into the frame. ProcessCandidate cuts, scales and deslants the
// candidate, has it read, and lets JudgeReading, which rests on ReadingScore, accept it, refuse it
// or ask for a pass on inverted pixels. It leaves CurrentSlope and CurrentSlant in the engine, and
// MapCharsToFrame and RotatedCharsBounds use them, so these must run before another candidate
// changes the two values. MergeRowChars joins the characters of another row to a plate's list.
bool LabelIs(const CharBox& box, const char* text) { return std::strcmp(box.label, text) == 0; }

// trunc(f x size) with the product in double precision, as the rescale sizes are taken.
int32_t ScaledSize(float f, int32_t size) {
    // Single precision could round up to the next whole number: 0.7f lies just under 0.7, so a
    // size of 10 gives 6 here, where a float product would give 7.
    return static_cast<int32_t>(static_cast<double>(f) * static_cast<double>(size));
}

// The sub-box in the coordinates of an image scaled by f (one more row at the bottom).
CharBox ScaleSubBox(CharBox box, float f) {
    box.x = ScaledSize(f, box.x);
    box.y = ScaledSize(f, box.y);
    box.width = ScaledSize(f, box.width);
    box.height = ScaledSize(f, box.height) + 1;
    return box;
}

// Rotates (px, py) by the slope whose sine and cosine are s and c.
struct Turned {
    float x;
    float y;
};
Turned TurnPoint(float px, float py, float s, float c) { return {px * c - py * s, px * s + py * c}; }

}  // namespace

// The result is the number of read boxes scoring above 35, set to 0 when the heights or the mix of
// letters speak against a plate. Unread boxes count in `count` but not in `valid`.
int32_t ReadingScore(const CharBox* records, int32_t count, int32_t reread) {
    int32_t valid = 0, heightSum = 0, smallest = 100, low = 0, score = 0;
    int32_t thin = 0, sevens = 0, us = 0;
    for (int32_t i = 0; i < count; ++i) {
        const CharBox& b = records[i];
        if (LabelIs(b, "I") || LabelIs(b, "7") || LabelIs(b, "T") || LabelIs(b, "1")) ++thin;
        if (LabelIs(b, "7")) ++sevens;
        if (LabelIs(b, "U")) ++us;
        if (b.label[0] == '*') continue;
        ++valid;
        heightSum += b.height;
        smallest = std::min(smallest, b.height);
        if (b.height < 15) ++low;
        if (b.score > 35) ++score;
    }
    if (low >= 3) score = 0;
    // With nothing read the mean is 0, and the next test then gives a score of 0.
    const int32_t meanHeight = valid > 0 ? heightSum / valid : 0;
    if (meanHeight <= 10) score = 0;
    // Mostly thin strokes in a long reading: with 9 read boxes the limit is 6, so 7 thin ones
    // discard it.
    if (valid >= 9 && thin > 2 * valid / 3) score = 0;
    // With 7 boxes, 5 sevens or 6 U's are enough to discard the reading.
    if (count >= 7 && (sevens >= count - 2 || us >= count - 1)) score = 0;
    if (count >= 3 && count <= 5 && (meanHeight <= 10 || smallest <= 10)) score = 0;
    // On a first reading, five U's, or as many U's as strong boxes, give 0; a re-read skips this
    // test.
    if (reread == 0 && (us >= 5 || us == score)) return 0;
    return score;
}

ReadingVerdict JudgeReading(const CharBox* records, int32_t count, int32_t reread, int32_t minCharNo) {
    int32_t score = ReadingScore(records, count, reread);
    // A refusal ends the candidate without the inverted pass. The caller has already cut the count
    // to MaxCharNo, so a MaxCharNo below 10 never gets here.
    if (score <= 1 && count >= 10) return ReadingVerdict::kRefuse;
    // The minimum is capped at 3, so the initial MinCharNo of 4 still accepts three strong
    // characters; a re-read needs one.
    const int32_t needed = reread ? 1 : std::min(minCharNo, 3);
    // Two thin strokes are a frame or a bolt pair more often than a plate of two characters.
    if (count == 2 && LabelIs(records[0], "I") && LabelIs(records[1], "I") && minCharNo == 2) score = 0;
    return score >= needed ? ReadingVerdict::kAccept : ReadingVerdict::kRetry;
}

void MergeRowChars(CharBoxList& plate, const CharBoxList& row) {
    if (row.count <= 0) return;
    int64_t rowCentre = 0;
    for (int32_t i = 0; i < row.count; ++i) rowCentre += row.boxes[i].height / 2 + row.boxes[i].y;
    rowCentre /= row.count;
    int64_t meanHeight = 0, plateCentre = 0;
    if (plate.count > 0) {
        for (int32_t i = 0; i < plate.count; ++i) {
            meanHeight += plate.boxes[i].height;
            plateCentre += plate.boxes[i].height / 2 + plate.boxes[i].y;
        }
        meanHeight /= plate.count;
        plateCentre /= plate.count;
    }
    // Rows whose centres lie 1.5 mean heights or more apart stay separate: 60 pixels for
    // characters 40 high. An empty plate has a mean height of 0, so the test always holds and
    // nothing is merged into it.
    if (std::llabs(plateCentre - rowCentre) >= meanHeight * 15 / 10) return;
    // Going backwards while inserting at index 0 keeps the row's own order and puts it ahead of
    // the plate's characters. Boxes of at most 0.7 of the mean height are left out, 28 or less for
    // a mean of 40.
    for (int32_t i = row.count - 1; i >= 0; --i)
        if (row.boxes[i].height > meanHeight * 7 / 10) CharBoxList::InsertAt(plate, row.boxes[i], 0);
}

// Undoes the deslant and the turn for boxes given in the cut's pixels, then adds the cut's origin.
// Each box is copied before its slot is written, so `records` may be the list's own array.
void CarglyphEngine::MapCharsToFrame(CharBoxList& list, CharBox cut, const CharBox* records, int32_t count) {
    const float s = std::sin(CurrentSlope), c = std::cos(CurrentSlope), k = CurrentSlant;
    // Keeps the writes below within the list's fixed capacity.
    count = std::clamp(count, 0, CharBoxList::kCapacity);
    for (int32_t i = 0; i < count; ++i) {
        CharBox box = records[i];
        const float x = static_cast<float>(box.x), y = static_cast<float>(box.y);
        const float right = static_cast<float>(box.x + box.width),
                    bottom = static_cast<float>(box.y + box.height);
        // The corners top-left, top-right, bottom-left, bottom-right, sheared then turned.
        const float px[4] = {x + k * y, right + k * y, x + k * bottom, right + k * bottom};
        const float py[4] = {y, y, bottom, bottom};
        int32_t X[4], Y[4];
        for (int32_t j = 0; j < 4; ++j) {
            const Turned t = TurnPoint(px[j], py[j], s, c);
            X[j] = static_cast<int32_t>(t.x) + cut.x;
            Y[j] = static_cast<int32_t>(t.y) + cut.y;
        }
        // Both side edges are chosen in the same direction, so the shear between top and bottom
        // does not widen the box. With no slope, slant 0.1 and a box at x 100, y 0, 20 wide and 40
        // high, the left corners are 100 and 104 and the right ones 120 and 124, which gives 100
        // to 120.
        const int32_t left = k > 0 ? std::min(X[0], X[2]) : std::max(X[0], X[2]);
        const int32_t rightX = k > 0 ? std::min(X[1], X[3]) : std::max(X[1], X[3]);
        // The height, by contrast, spans the outermost corners, so a turned character is covered
        // from top to bottom.
        const int32_t top = std::min(Y[0], Y[1]), bottomY = std::max(Y[2], Y[3]);
        box.x = left;
        box.y = top;
        box.width = rightX - left;
        box.height = bottomY - top;
        list.boxes[i] = box;
    }
    list.count = count;
}

// Encloses the read characters in frame pixels, using the top-left and bottom-right corner of each
// box. With no read box the result has zero size at the origin.
CharBox CarglyphEngine::RotatedCharsBounds(int32_t cutX, int32_t cutY, const CharBox* records,
                                           int32_t count) {
    const float s = std::sin(CurrentSlope), c = std::cos(CurrentSlope), k = CurrentSlant;
    CharBox bounds;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool first = true;
    for (int32_t i = 0; i < count; ++i) {
        const CharBox& b = records[i];
        if (b.label[0] == '*' || b.label[0] == 0) continue;
        const float y = static_cast<float>(b.y), bottom = static_cast<float>(b.y + b.height);
        const float ax = static_cast<float>(static_cast<int32_t>(static_cast<float>(b.x) + k * y));
        const float bx = static_cast<float>(static_cast<int32_t>(static_cast<float>(b.x + b.width) + k * y));
        const Turned p = TurnPoint(ax, y, s, c), q = TurnPoint(bx, bottom, s, c);
        // Adding 0.5 rounds a positive coordinate to the nearest pixel, where MapCharsToFrame
        // truncates; the two can differ by one.
        const int32_t pX = static_cast<int32_t>(p.x + 0.5f) + cutX,
                      pY = static_cast<int32_t>(p.y + 0.5f) + cutY;
        const int32_t qX = static_cast<int32_t>(q.x + 0.5f) + cutX,
                      qY = static_cast<int32_t>(q.y + 0.5f) + cutY;
        // The first box must set the bounds outright, or the initial zeros would win every
        // minimum.
        if (first) {
            x0 = pX, y0 = pY, x1 = qX, y1 = qY;
            first = false;
        } else {
            x0 = std::min(x0, pX), y0 = std::min(y0, pY), x1 = std::max(x1, qX), y1 = std::max(y1, qY);
        }
    }
    bounds.x = x0;
    bounds.y = y0;
    bounds.width = x1 - x0;
    bounds.height = y1 - y0;
    return bounds;
}

// The return value is 0 on every path, so the outcome is in `out`, with `cut`, K, S, Inverted and
// the measured angles beside it. A non-zero `reread` keeps the slope and slant of an earlier
// reading instead of measuring them, so that reading must come first.
int32_t CarglyphEngine::ProcessCandidate(CharBoxList& out, CharBox candidate, int32_t frameWidth,
                                         int32_t frameHeight, const uint8_t* gray, ImageRef& K, ImageRef& S,
                                         int32_t /*halfWidth*/, int32_t /*halfHeight*/,
                                         const uint8_t* /*edges*/, CharBox& cut, const CharBox* region,
                                         int32_t verify, int32_t reread) {
    out.count = 0;
    Inverted = 0;
    // The work images belong to an engine set up for W x H, so a frame of another size is turned
    // away.
    if (!HasBuffers() || frameWidth != W || frameHeight != H || !gray) return 0;
    uint8_t* scratch[5];
    for (int32_t i = 0; i < 5; ++i) scratch[i] = Image(kScratchImage + i);
    uint8_t* work = Image(kWorkImage);
    const int64_t frameArea = static_cast<int64_t>(W) * H;

    // The cut: turned by the plate's slope, or straight when the slope is not measured (its slope is
    // then 0, so that the mapping back and the deskewed glyphs of the country rules do not turn it).
    cut = candidate;
    if (Params.SlopeDetection != 0) {
        if (reread == 0) {
            CurrentSlope = EstimateSlope(W, H, gray, scratch[0], scratch[1], region ? *region : candidate,
                                         Params.MinSlopeAngle, Params.MaxSlopeAngle,
                                         Params.FastSlopeDetection == 1 ? 1 : 0, cut);
        } else {
            // A re-read looks a little beyond the box: 200 x 50 becomes 230 x 60 before it is
            // clamped to the picture.
            cut.x -= 15;
            cut.y -= 5;
            cut.width += 30;
            cut.height += 10;
            ClampBox(cut, H, W);
        }
        // Tested before the turn writes cut.width x cut.height pixels into K.
        if (cut.width <= 0 || cut.height <= 0 || static_cast<int64_t>(cut.width) * cut.height > frameArea)
            return 0;
        RotateCropBilinear(gray, W, H, cut.x, cut.y, K.data, cut.width, cut.height, CurrentSlope);
    } else {
        CurrentSlope = 0.0f;
        int32_t cw = 0, ch = 0;
        CropRect(gray, W, H, cut, K.data, &cw, &ch);
        // `cut` must name the pixels that really are in K, because the mapping to the frame adds
        // its origin.
        cut.x = std::max(cut.x, 0);
        cut.y = std::max(cut.y, 0);
        cut.width = cw;
        cut.height = ch;
        if (cw <= 0 || ch <= 0) return 0;
    }
    K.width = cut.width;
    K.height = cut.height;

    float f = 1.0f;
    int32_t cw = 0, ch = 0;
    bool accepted = false;
    // The second pass is reached only when the first one has set Inverted; the other outcomes
    // leave the loop or the function.
    for (int32_t pass = 0; pass < 2 && !accepted; ++pass) {
        const int64_t cutArea = static_cast<int64_t>(K.width) * K.height;
        // K is inverted in place, and just once, since Inverted is 0 during the first pass.
        if (Params.EnableColorInverse && Inverted)
            for (int64_t i = 0; i < cutArea; ++i) K.data[i] = static_cast<uint8_t>(255 - K.data[i]);

        // The character area inside the cut.
        CharBox sub;
        if (reread) {
            sub.width = K.width;
            sub.height = K.height;
        } else {
            FindCharArea(K, scratch[0], scratch[1], sub, reread);
            sub.x = std::max(sub.x, 0);
            sub.y = std::max(sub.y, 0);
        }
        // The origin was brought to 0 or above first, so the width and height left over are
        // measured from inside the image.
        sub.width = std::min(sub.width, K.width - sub.x);
        sub.height = std::min(sub.height, K.height - sub.y);

        // The work image: the cut, scaled down once when it is too high for its shape or too wide.
        S.width = K.width;
        S.height = K.height;
        cw = K.width;
        ch = K.height;
        f = 1.0f;
        const int32_t aspect = ch < 1 ? 1 : cw * 100 / ch;
        // A cut at least twice as wide as high may be 170 rows high, a squarer one 320.
        const int32_t limit = aspect >= 200 ? 170 : 320;
        int32_t tw = cw, th = ch;
        float factor = 1.0f;
        if (ch > limit && ch > 10 &&
            static_cast<int64_t>(ScaledSize(0.7f, cw)) * ScaledSize(0.7f, ch) < frameArea) {
            factor = 0.7f;
            tw = ScaledSize(factor, cw);
            th = ScaledSize(factor, ch);
        }
        // Works on the result of the step before, and `factor` keeps the product of both. A 600 x
        // 200 cut goes to 419 x 139, and 400/419 then brings it to about 400 x 132, a total factor
        // near 0.67.
        if (tw > 400) {
            const float s = 400.0f / static_cast<float>(tw);
            const int32_t sw = ScaledSize(s, tw), sh = ScaledSize(s, th);
            if (th > 10 && static_cast<int64_t>(sw) * sh < frameArea) {
                factor *= s;
                tw = sw;
                th = sh;
            }
        }
        if (factor != 1.0f && tw > 0 && th > 0) {
            ResizeBilinear(K.data, cw, ch, work, tw, th);
            cw = tw;
            ch = th;
            // Kept for the end of the function, which divides the boxes by it.
            f = factor;
            sub = ScaleSubBox(sub, f);
        } else {
            std::memcpy(work, K.data, cutArea);
        }
        const ImageRef workRef{cw, ch, work};

        if (verify == 1) {
            CharBox refined;
            if (!VerifyCandidate(workRef, scratch[0], scratch[1], scratch[2], sub, refined, reread)) return 0;
            sub = refined;
        }
        sub.x = std::max(sub.x, 0);
        sub.y = std::max(sub.y, 0);
        sub.width = std::min(sub.width, cw);
        sub.height = std::min(sub.height, ch);

        // The deslanted reading image.
        if (Params.SlantDetection != 0) {
            if (reread == 0) {
                // Cleared so that the inverted pass measures afresh and does not start from the
                // first pass's slant.
                CurrentSlant = 0.0f;
                EstimateSlant(workRef, scratch[0], scratch[1], scratch[2], sub, Params.MinSlantAngle,
                              Params.MaxSlantAngle, CurrentSlant);
            }
            ShearBilinear(work, cw, ch, 0, 0, S.data, cw, ch, CurrentSlant);
        } else {
            std::memcpy(S.data, work, static_cast<size_t>(cw) * ch);
        }
        S.width = cw;
        S.height = ch;

        bool looksLikePlate = true;
        // A re-read is not rejected at this point; it only has its rows trimmed.
        if (reread) {
            TrimPlateRows(workRef, scratch[0], scratch[1], scratch[2], sub);
        } else {
            CharBox band;
            looksLikePlate = VerifyCandidate(workRef, scratch[0], scratch[1], scratch[2], sub, band, reread);
            if (looksLikePlate) sub = band;
        }
        if (!looksLikePlate) {
            if (Params.EnableColorInverse && !Inverted) {
                // The first failure buys one pass on inverted pixels; a failure there finds
                // Inverted set and ends the candidate.
                Inverted = 1;
                continue;
            }
            out.count = 0;
            return 0;
        }
        // The checks above may have replaced or changed the area, so it is fitted to the scaled
        // image again before the reading.
        sub.x = std::max(sub.x, 0);
        sub.y = std::max(sub.y, 0);
        sub.width = std::min(sub.width, cw - sub.x);
        sub.height = std::min(sub.height, ch - sub.y);

        ReadPlate(out, cw, ch, S.data, scratch[0], scratch[1], scratch[2], scratch[3], scratch[4], sub,
                  static_cast<uint8_t>(reread ? 1 : 0));
        // Cut before the judgement, so that boxes beyond MaxCharNo cannot help a reading through.
        out.count = std::min(out.count, Params.MaxCharNo);
        const ReadingVerdict verdict = JudgeReading(out.boxes, out.count, reread, Params.MinCharNo);
        if (verdict == ReadingVerdict::kRefuse) {
            out.count = 0;
            return 0;
        }
        if (verdict == ReadingVerdict::kAccept) {
            accepted = true;
        } else if (Params.EnableColorInverse && !Inverted) {
            // The loop goes round again, and the next pass cuts its work image from the inverted
            // K.
            Inverted = 1;
        } else {
            out.count = 0;
            break;
        }
    }
    if (!accepted) out.count = 0;

    // The country rules of a candidate work on the reading image.
    if (out.count > 0) {
        const char* country = Params.Country;
        int32_t n = out.count;
        if (std::strcmp(country, "Slovakia") != 0)
            RecheckRoundChars(*this, scratch[0], scratch[1], S.data, cw, out.boxes, n);
        if (std::strcmp(country, "Belgium") == 0)
            ApplyRuleBelgium(scratch[0], scratch[1], S.data, cw, ch, out.boxes, n);
        if (std::strcmp(country, "Slovakia") == 0)
            ApplyRuleSlovakia(scratch[0], scratch[1], S.data, cw, ch, out.boxes, n);
        if (std::strcmp(country, "Norway") == 0)
            ApplyRuleNorway(scratch[0], scratch[1], S.data, cw, ch, out.boxes, n);
        if (std::strcmp(country, "Brazil") == 0) ApplyRuleBrazil(out.boxes, n);
        // The rules work with n, so it is brought within the list's capacity before it becomes the
        // count.
        out.count = std::clamp(n, 0, CharBoxList::kCapacity);
    }

    // Back to the cut image's pixels.
    if (f != 1.0f && f > 0.0f) {
        // Positions are rounded and sizes get a full pixel more: at f 0.7, x 70 becomes 100 and a
        // width of 14 becomes 21. CurrentSlant is a ratio of columns to rows, so it holds at both
        // scales and needs no change.
        for (int32_t i = 0; i < out.count; ++i) {
            CharBox& b = out.boxes[i];
            b.x = static_cast<int32_t>(static_cast<float>(b.x) / f + 0.5f);
            b.y = static_cast<int32_t>(static_cast<float>(b.y) / f + 0.5f);
            b.width = static_cast<int32_t>(static_cast<float>(b.width) / f + 1.0f);
            b.height = static_cast<int32_t>(static_cast<float>(b.height) / f + 1.0f);
        }
    }
    return 0;
}

}  // namespace carglyph
