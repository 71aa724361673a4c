// Helpers of the frame pipeline that need no engine: the plausibility count of a candidate's reading
// and the merge of a second character row into the plate's list.
#pragma once

#include <cstdint>

#include "carglyph/engine/types.h"

namespace carglyph {

// How plausible a reading is: the number of well-scored characters, 0 for readings of tiny boxes, of
// mostly thin strokes, of repeated 7 or U, or of only U.
int32_t ReadingScore(const CharBox* records, int32_t count, int32_t reread);

// What becomes of a candidate's reading: kept, tried once more on inverted pixels (when that is
// enabled) or refused outright (ten or more characters of which at most one reads well).
enum class ReadingVerdict { kAccept, kRetry, kRefuse };
ReadingVerdict JudgeReading(const CharBox* records, int32_t count, int32_t reread, int32_t minCharNo);

// Inserts the taller characters of `row` at the front of `plate` (in their order) when both lie at
// about the same height; a row further away than one and a half mean heights is left out.
void MergeRowChars(CharBoxList& plate, const CharBoxList& row);

}  // namespace carglyph
