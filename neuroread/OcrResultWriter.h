// Turning one engine result into the slot's result fields of the shared block: ranking the plates by
// area, dropping the weak or ambiguous ones, the plate texts (cut on a character boundary), the result
// picture and its time, and the text that a saved result lists its plates in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "neuroread/QuillonApi.h"
#include "readmill/contracts/OcrShareBlock.h"

namespace neuroread {

// Plate-box areas, largest first, by the exchange procedure the worker has always used (plates of
// equal area keep the order it gives). Returns the result indexes; `areas` is reordered alongside.
std::vector<int> RankByArea(std::vector<int32_t>& areas);

// |(lower-right x - upper-left x) x (lower-right y - upper-left y)| of the plate box.
int32_t PlateArea(const Quillon::LicensePlate& plate);

// Whether a plate is written: its main line has a reading, the best one scores above minScore, and,
// with multiSearch on, it has only one reading.
bool KeepPlate(const Quillon::LicensePlate& plate, float minScore, bool multiSearch);

// The written text: best upper-line reading followed by the best main-line reading.
std::string PlateTextOf(const Quillon::LicensePlate& plate);

// Cuts UTF-8 text to at most maxBytes bytes without splitting a character.
std::string CutUtf8(const std::string& text, size_t maxBytes);

// Engine quad (upper-left, upper-right, lower-right, lower-left) in the block's corner order.
OcrQuadRecord ToQuadRecord(const Quillon::LicenseQuad& quad);

// Local time of a millisecond timestamp with day of week; all zeros for 0 (time unknown).
platform::SystemTime TimestampToLocal(uint64_t timestampMs);
// Milliseconds since the epoch of a local frame time; 0 when the time is not a valid date.
uint64_t LocalToTimestamp(const platform::SystemTime& local);

struct KeptPlate {
    int rank = 0;   // position among the ranked plates
    int index = 0;  // index in the engine's result
    int32_t area = 0;
};

// Writes a successful result into slot `slot` (caller holds the slot mutex). The picture is copied by
// the result's own size, at most one frame of the slot. Returns the plates written, in block order.
std::vector<KeptPlate> WriteResult(OcrShareBlock& block, int slot,
                                   const Quillon::LicensePlateRecogResult& result, float minScore,
                                   bool multiSearch);

// The saved result's text file: two lines per written plate.
std::string FormatSavedPlates(const OcrShareBlock& block, int slot, const std::vector<KeptPlate>& kept);

}  // namespace neuroread
