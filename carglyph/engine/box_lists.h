// The character box lists of one plate and the operations the reader works on them with: compaction,
// removal of degenerate and low boxes, sorting, overlap resolution, classification and retries, the
// merge of characters split in two, the column-projection segmentation of an ink mask, and the checks
// that empty the reading of a frame part, bolt or stripe read as a first, last or thin character.
// Every operation works in the list's own scratch half and the caller's buffers; nothing allocates.
#pragma once

#include <cstdint>

#include "carglyph/engine/types.h"

namespace carglyph {

class CarglyphEngine;

// Appends `record` behind the last record; a negative count is taken as 0 and a full list (80
// records) keeps its records and drops the new one.
void AppendCharBox(CharBoxList& list, const CharBox& record);

// The compactions below first cut a count of 40 or more to 39.
// Keeps the read boxes (label not starting with "*"), in their order. Returns 0.
int32_t CompactBoxList(CharBoxList& list);
// Keeps the boxes with width above 1, height above 9 and x, y not negative, in their order. Returns 0.
int32_t DropDegenerateBoxes(CharBoxList& list);
// Exchange sort by x (equal x keep their order against the box in front). Returns the count.
int32_t SortBoxesByX(CharBoxList& list);
// Two-row reading order: boxes further apart in y than 2/3 of a height sort by y, others by x.
void SortBoxesByRow(CharBoxList& list);
// 1 when the intersection covers more than half of the narrower box in both directions.
int32_t BoxesOverlap(const CharBox& a, const CharBox& b);
// Of every overlapping pair one box loses its reading (geometry kept). Returns 0.
int32_t ResolveOverlaps(CharBoxList& list);
// Empties boxes at most `percent` % of the mean read height (1 and I: percent + 5), then drops the
// degenerate ones. Returns true.
bool DropShortBoxes(CharBoxList& list, int32_t percent);

// Cuts `box` of a W x H ink mask (ink 1) into character boxes (unread) by column projection, into `out`.
// `integral` holds (W + 1) x (H + 1) values. False (empty output) for a box that cannot be clamped or
// is 2 pixels or less wide or high.
bool SegmentColumns(const uint8_t* mask, int32_t* integral, int32_t W, int32_t H, CharBox box,
                    CharBoxList& out, int32_t startThreshold, int32_t endThreshold);

// The classifying operations take the gray candidate picture and two work buffers of at least
// max(W x H, 1024) bytes each.
// Classifies every box anew; returns the number of boxes read.
int32_t ClassifyBoxes(const uint8_t* picture, uint8_t* workA, uint8_t* workB, CarglyphEngine& engine,
                      int32_t W, int32_t H, CharBoxList& list);
// Classifies the unread boxes again, moved one pixel right and one taller, then one wider as well;
// returns the number of boxes that read in the retry.
int32_t RetryUnreadBoxes(const uint8_t* picture, uint8_t* workA, uint8_t* workB, CarglyphEngine& engine,
                         int32_t W, int32_t H, CharBoxList& list);
// Removes thin fragments beside a character and merges neighbouring thin boxes that read as one
// character (an "H" must show its crossbar, an "M" no empty columns). Returns 0.
int32_t MergeSplitPairs(const uint8_t* picture, uint8_t* workA, uint8_t* workB, CarglyphEngine& engine,
                        int32_t W, int32_t H, CharBoxList& list);

// The end checks return 1 when they rejected the box (its label then starts with "*"), else 0.
// Judges thin box d against its neighbour e.
int32_t CheckThinChar(CharBoxList& list, int32_t d, int32_t e, const uint8_t* picture, int32_t W, int32_t H,
                      uint8_t* workA, uint8_t* workB);
// Judges the last read box.
int32_t CheckTrailingChar(CharBoxList& list, const uint8_t* picture, int32_t W, int32_t H, uint8_t* workA,
                          uint8_t* workB, CarglyphEngine& engine);
// Judges the first read box.
int32_t CheckLeadingChar(CharBoxList& list, const uint8_t* picture, int32_t W, int32_t H, uint8_t* workA,
                         uint8_t* workB, CarglyphEngine& engine);

}  // namespace carglyph
