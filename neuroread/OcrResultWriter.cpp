// Writing engine results into the shared block: ranking, filtering, plate texts, the result picture
// (blue-green-red again) and the result time.
#include "neuroread/OcrResultWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/base/debug.h"
#include "platform/imaging/yuv.h"

namespace neuroread {

// Exchange sort that also runs k below j. Pass 0 leaves the smallest area in front, and each later
// pass j inserts areas[j] into the already descending front part. {10, 30, 20} becomes {30, 20,
// 10} with order {1, 2, 0}.
std::vector<int> RankByArea(std::vector<int32_t>& areas) {
    std::vector<int> order(areas.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    for (size_t j = 0; j < areas.size(); ++j) {
        for (size_t k = 0; k < areas.size(); ++k) {
            // The strict comparison never swaps equal areas directly, yet ties can still change
            // places: {5, 5, 9} gives order {2, 1, 0}, where a stable sort would give {2, 0, 1}.
            // Replacing this with a library sort could therefore change the order in which plates
            // are written.
            if (areas[j] > areas[k]) {
                std::swap(areas[j], areas[k]);
                std::swap(order[j], order[k]);
            }
        }
    }
    return order;
}

int32_t PlateArea(const Quillon::LicensePlate& plate) {
    const auto& box = plate.oLicensePlateBox;
    // Widening the first operand makes the subtraction and the product below 64-bit. A box of
    // 50000 x 50000 has 2,500,000,000 pixels, which 32 bits would wrap, and is capped at INT32_MAX
    // instead. The absolute value lets a box with exchanged corners still count by its size.
    int64_t w = int64_t(box.lower_right.x) - box.upper_left.x;
    int64_t h = int64_t(box.lower_right.y) - box.upper_left.y;
    int64_t area = std::llabs(w * h);
    return int32_t(std::min<int64_t>(area, INT32_MAX));
}

bool KeepPlate(const Quillon::LicensePlate& plate, float minScore, bool multiSearch) {
    // Must come first, because front() below is undefined on an empty list. A plate with only an
    // upper line is dropped here.
    if (plate.PlateBottom.empty()) return false;
    // A score equal to minScore is dropped too.
    if (minScore >= plate.PlateBottom.front().score) return false;
    if (plate.PlateBottom.size() > 1 && multiSearch) return false;
    return true;
}

std::string PlateTextOf(const Quillon::LicensePlate& plate) {
    std::string text;
    if (!plate.PlateTop.empty()) text = plate.PlateTop.front().text;
    if (!plate.PlateBottom.empty()) text += plate.PlateBottom.front().text;
    return text;
}

std::string CutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[cut] is the first byte left out and exists because the text is longer than maxBytes.
    // For bytes 61 C3 A9 and a limit of 2, text[2] is a continuation byte, so cut moves to 1 and
    // only 61 remains, not half of the two-byte character.
    size_t cut = maxBytes;
    // Step back over continuation bytes so that the character starting at `cut` is left out whole.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

OcrQuadRecord ToQuadRecord(const Quillon::LicenseQuad& quad) {
    OcrQuadRecord r{};
    r.upperLeftX = quad.upper_left.x;
    r.upperLeftY = quad.upper_left.y;
    r.lowerRightX = quad.lower_right.x;
    r.lowerRightY = quad.lower_right.y;
    r.upperRightX = quad.upper_right.x;
    r.upperRightY = quad.upper_right.y;
    r.lowerLeftX = quad.lower_left.x;
    r.lowerLeftY = quad.lower_left.y;
    return r;
}

platform::SystemTime TimestampToLocal(uint64_t timestampMs) {
    platform::SystemTime t;
    if (timestampMs == 0) return t;
    time_t seconds = time_t(timestampMs / 1000);
    struct tm tm {};
    if (!localtime_r(&seconds, &tm)) return t;
    t.wYear = uint16_t(tm.tm_year + 1900);
    t.wMonth = uint16_t(tm.tm_mon + 1);
    t.wDayOfWeek = uint16_t(tm.tm_wday);
    t.wDay = uint16_t(tm.tm_mday);
    t.wHour = uint16_t(tm.tm_hour);
    t.wMinute = uint16_t(tm.tm_min);
    t.wSecond = uint16_t(tm.tm_sec);
    t.wMilliseconds = uint16_t(timestampMs % 1000);
    return t;
}

uint64_t LocalToTimestamp(const platform::SystemTime& local) {
    if (!platform::IsValidSystemTime(local) || local.wYear < 1970) return 0;
    struct tm tm {};
    tm.tm_sec = local.wSecond;
    tm.tm_min = local.wMinute;
    tm.tm_hour = local.wHour;
    tm.tm_mday = local.wDay;
    tm.tm_mon = local.wMonth - 1;
    tm.tm_year = local.wYear - 1900;
    // Lets mktime work out whether daylight saving time applies on that date. A fixed 0 would
    // shift summer times by an hour where clocks change.
    tm.tm_isdst = -1;
    time_t seconds = mktime(&tm);
    // Covers mktime's failure value -1 as well as local times before the epoch, such as midnight
    // on 1 January 1970 east of Greenwich. Both become 0, which TimestampToLocal turns back into
    // an unknown time.
    if (seconds < 0) return 0;
    return uint64_t(seconds) * 1000 + local.wMilliseconds;
}

std::vector<KeptPlate> WriteResult(OcrShareBlock& block, int slot,
                                   const Quillon::LicensePlateRecogResult& result, float minScore,
                                   bool multiSearch) {
    // The picture, by the result's own size and never beyond one frame of the slot.
    size_t pixels = size_t(result.width) * result.height;
    if (result.channels != 3) pixels = 0;
    // Takes the smallest of the announced size, the bytes really present and the slot's capacity,
    // so the copy neither reads past the data nor writes past the slot. When this shortens the
    // picture, ResultSize no longer equals width x height x 3 and SaveResult writes no JPEG. The
    // plates are written either way.
    pixels = std::min({pixels, result.data.size() / 3, kFrameBytes / 3});
    platform::imaging::SwapRedBlue24(result.data.data(), block.ResultImage[slot], pixels);
    block.ResultSize[slot] = int32_t(pixels * 3);
    block.ResultTime[slot] = TimestampToLocal(result.timestamp);
    block.SlotEcho[slot] = slot;

    // The limit is applied in the engine's order, before ranking, so plates after the first
    // kMaxPlates are not considered, whatever their area.
    int n = int(std::min<size_t>(result.plates.size(), kMaxPlates));
    std::vector<int32_t> areas(n);
    for (int k = 0; k < n; ++k) areas[k] = PlateArea(result.plates[k]);
    std::vector<int> order = RankByArea(areas);

    std::vector<KeptPlate> kept;
    for (int rank = 0; rank < n; ++rank) {
        const Quillon::LicensePlate& plate = result.plates[order[rank]];
        if (!KeepPlate(plate, minScore, multiSearch)) continue;
        // The block index advances only for kept plates, so the entries have no gaps: if rank 0 is
        // dropped, rank 1 goes to entry 0. FormatSavedPlates relies on kept[i] describing block
        // entry i.
        int i = int(kept.size());
        // One byte is held back for the terminating zero. Clearing the whole field first supplies
        // it and removes the tail of a longer text from an earlier result.
        std::string text = CutUtf8(PlateTextOf(plate), kPlateTextBytes - 1);
        std::memset(block.PlateText[slot][i], 0, kPlateTextBytes);
        std::memcpy(block.PlateText[slot][i], text.data(), text.size());
        block.PlateKind[slot][i] = kPlateKindWritten;
        block.PlateScore[slot][i] = plate.fLicensePlateScore;
        block.PlateIDScore[slot][i] = plate.fLicensePlateIDScore;
        block.PlateQuality[slot][i] = plate.oLicensePlateQuality.quality;
        block.PlateIDBox[slot][i] = ToQuadRecord(plate.oLicensePlateIDBox);
        block.PlateBox[slot][i] = ToQuadRecord(plate.oLicensePlateBox);
        platform::DebugPrintf("Neuroread i:%d, maxtomin[i]:%d, name :%s, Score:%.5f, IDScore:%.5f, wxh:%d",
                              rank, order[rank], text.c_str(), plate.fLicensePlateScore,
                              plate.fLicensePlateIDScore, areas[rank]);
        kept.push_back({rank, order[rank], areas[rank]});
    }
    // Entries from this count on may still hold plates of an earlier result, so readers must stop
    // here.
    block.OutputCount[slot] = int32_t(kept.size());
    return kept;
}

// Texts and corners are read back from the block, and `kept` supplies only the count and the
// ranks. Call it after WriteResult under the same hold of the slot mutex, or another result may
// have replaced the entries. Printed ranks can skip numbers where plates were dropped.
std::string FormatSavedPlates(const OcrShareBlock& block, int slot, const std::vector<KeptPlate>& kept) {
    std::string out;
    char line[512];
    for (size_t i = 0; i < kept.size(); ++i) {
        const OcrQuadRecord& id = block.PlateIDBox[slot][i];
        const OcrQuadRecord& box = block.PlateBox[slot][i];
        std::snprintf(line, sizeof line,
                      "i:%d, name :%s \r\n oLicensePlateIDBox : upper_left(%d,%d) lower_right(%d,%d) "
                      "upper_right(%d,%d) lower_left(%d,%d) \r\n",
                      kept[i].rank, block.PlateText[slot][i], id.upperLeftX, id.upperLeftY, id.lowerRightX,
                      id.lowerRightY, id.upperRightX, id.upperRightY, id.lowerLeftX, id.lowerLeftY);
        out += line;
        std::snprintf(line, sizeof line,
                      "oLicensePlateBox : upper_left(%d,%d) lower_right(%d,%d) upper_right(%d,%d) "
                      "lower_left(%d,%d) \r\n",
                      box.upperLeftX, box.upperLeftY, box.lowerRightX, box.lowerRightY, box.upperRightX,
                      box.upperRightY, box.lowerLeftX, box.lowerLeftY);
        out += line;
    }
    return out;
}

}  // namespace neuroread
