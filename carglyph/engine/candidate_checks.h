// Searches and box helpers of the candidate checks that need no engine: the shear of a plate's edge
// rows (slope), the shear that opens the most empty columns between characters (slant), and the
// fit of a plate box to its read characters and the full ink columns of its frame.
#pragma once

#include <cstdint>

#include "carglyph/engine/types.h"

namespace carglyph {

// The shift (of one edge column against the other over `width`) from minShift while below maxShift,
// every second one and every second column with `fast`, under which the rows of `edges` pile up into
// the sharpest line above and below the centre row. `profile` holds rows + 2 max(|min|, |max|) values.
void FindBestShear(int32_t rows, int32_t minShift, const uint8_t* edges, uint8_t* scratch, int32_t* profile,
                   int32_t width, int32_t maxShift, int32_t fast, int32_t* bestShift, int32_t centreColumn,
                   int32_t centreRow);

// The shift of the last row against the first (minShift .. maxShift) under which most columns of a w x h
// ink image (1 = ink) are empty; ties keep the one found first outwards from 0, and of +k and -k the
// negative one unless the positive one is strictly better. `padded` holds (w + w/2) x h bytes,
// `columnSums` w values, `counts` maxShift - minShift + 1 values.
int32_t FindSlantShear(int32_t width, int32_t height, const uint8_t* ink, uint8_t* padded,
                       int32_t* columnSums, int32_t* counts, int32_t minShift, int32_t maxShift,
                       int32_t* bestCount);

// Fits the plate box to the union of the read boxes (two pixels more above and below) and to the full
// ink columns of the plate frame beside them. False for fewer than 3 read boxes. `scratchA` and
// `scratchB` hold the picture's size each.
bool FitPlateBoxToChars(const CharBoxList& list, uint8_t* scratchA, uint8_t* scratchB, int32_t width,
                        int32_t height, const uint8_t* gray, CharBox& plateBox);

}  // namespace carglyph
