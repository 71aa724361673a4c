// Pieces the stages of one plate reading share: classifying a box over the candidate picture in the
// reading's own buffers, taking a reading into a box, handing a scratch list's boxes over to the
// result list, and the single repair stages, which ReadPlate runs in a fixed order and the tests
// call one by one.
#pragma once

#include <cstdint>

#include "carglyph/engine/reading_loop.h"
#include "carglyph/engine/types.h"

namespace carglyph {

class CarglyphEngine;

namespace readsteps {

// The reading of `box` (clamped to the picture first), or null when it does not read or nothing of
// it lies inside. The record lives until the next classification.
const CharBox* Classify(CarglyphEngine& engine, const PlateReadState& state, CharBox box);
// The box takes the reading's score and its whole label, or only the label's first character.
void TakeReading(CharBox& box, const CharBox& reading, bool wholeLabel);
// Every box of `from` with a positive width goes unread to the front of the result list (a list of 39
// takes no more), which is then sorted by x; `from` is emptied.
void AddUnread(CharBoxList& list, CharBoxList& from);
// Inserts every box of `from` as it is, sorts the result list by x and empties `from`.
void MergeInto(CharBoxList& list, CharBoxList& from);
// Appends while the list holds fewer than 80 records.
void AppendScratch(CharBoxList& list, const CharBox& box);
int32_t ReadBoxCount(const CharBoxList& list);
// Mean height of the read boxes (0 when none).
int32_t MeanReadHeight(const CharBoxList& list);

// The small-box percentage of the removal of low boxes: 80, 65 for "Germany", 85 for "Norway" and
// "Brazil".
int32_t SmallBoxPercent(const char* country);
// Whether so few boxes read that the plate is segmented again by components.
bool NeedsComponentSegmentation(int32_t readCount, uint8_t wholePicture);
// Whether the candidate gave so little that the whole picture is read as the plate.
bool NeedsWholePicture(const CharBoxList& list, int32_t pictureHeight, uint8_t wholePicture);
// Moves the working plate box's left and right edges past a dark frame of 5 or more full mask
// columns, or onto a thinner one.
void TrimPlateEdges(PlateReadState& s);

// The repair stages in the order ReadPlate runs them (see box_repairs.cpp).
void HalveSquareBoxes(CarglyphEngine& e, PlateReadState& s);
void TrimAtThinColumn(CarglyphEngine& e, PlateReadState& s);
void DetachedStrokeFour(CarglyphEngine& e, PlateReadState& s);
void CutMediumHeights(CarglyphEngine& e, PlateReadState& s);
void DropBoxesAbovePlate(PlateReadState& s);
void FitOneRow(PlateReadState& s);
void RefineAndDropLow(CarglyphEngine& e, PlateReadState& s);
void ReadInRowBand(CarglyphEngine& e, PlateReadState& s);
void HandleTwoRows(CarglyphEngine& e, PlateReadState& s);
void RebinarizeWhenEmpty(CarglyphEngine& e, PlateReadState& s);
void InkMeanMask(PlateReadState& s);
void SubSegmentVeryWide(CarglyphEngine& e, PlateReadState& s);
void CutMediumWidths(CarglyphEngine& e, PlateReadState& s);
void ReadThirds(CarglyphEngine& e, PlateReadState& s);
void ReadWideHalves(CarglyphEngine& e, PlateReadState& s);
void CleanUp(CarglyphEngine& e, PlateReadState& s);
void AlignTwoRowHeights(PlateReadState& s);
void DropSlivers(PlateReadState& s);
void TrimLeftMargins(PlateReadState& s);
// `anyAspect` false: boxes of aspect above 80 only.
void SplitAtThinnestMiddle(CarglyphEngine& e, PlateReadState& s, bool anyAspect);
void SplitAtThinnestLeft(CarglyphEngine& e, PlateReadState& s);
void UnreadLeftOfPlate(PlateReadState& s);
void TrimOneRowTops(PlateReadState& s);
void NarrowToSavedMask(PlateReadState& s);
void CutAtThinnestRight(CarglyphEngine& e, PlateReadState& s);
void HalveWithTallerBox(CarglyphEngine& e, PlateReadState& s);
void ReadShorter(CarglyphEngine& e, PlateReadState& s);
void FitBlobsAtEnd(CarglyphEngine& e, PlateReadState& s);
void FitNorwayColumns(PlateReadState& s);

}  // namespace readsteps
}  // namespace carglyph
