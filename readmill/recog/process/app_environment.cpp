// Reads the lane clients' settings from the application object's settings.
#include "readmill/recog/process/app_environment.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "readmill/contracts/VehicleDetectionBlocks.h"
#include "readmill/params/readmill_app.h"

namespace readmill {
namespace {

// Gives null for a country outside the table, which DlSettings turns into an engine country of -1
// and PlateLimits into no country rules. The pointer leads into the settings passed in, so it is
// used only while those are at hand.
const DlvCountryRules* CurrentCountryRules(const LibrarySettings& s) {
    const int country = s.currentCountry;
    return (country >= 0 && country < kDlvCountryCount) ? &s.dlvRules[country] : nullptr;
}

}  // namespace

// Builds a new value at each call, so a caller that needs matching fields should keep one result
// rather than call again for each field.
DeepLearningSettings AppRecogEnvironment::DlSettings() const {
    const LibrarySettings& s = app_.settings;
    DeepLearningSettings d;
    d.engineType = s.engineType;
    d.wordWidthPercent = s.wordWidthPercent;
    d.wordHeightPercent = s.wordHightPercent;
    d.lpdThreshold = s.lpdThreshold;
    d.textDetectThreshold = s.textDetectThreshold;
    d.textKeepTimeOut = s.textKeepTimeOut;
    d.score = s.score;
    d.searchAlgo = s.searchAlgo;
    d.regionCover = s.regionCover;
    d.regionCoverValue = s.regionCoverValue;
    d.quality = s.quality;
    d.multiSearchAlgo = s.multiSearchAlgo;
    d.runHDDL = s.runHDDL;
    d.debug = s.dvlDebug;
    const DlvCountryRules* rules = CurrentCountryRules(s);
    d.engineCountry = rules ? rules->DLV_Country : -1;
    return d;
}

LanePlateLimits AppRecogEnvironment::PlateLimits(int lane) const {
    const LibrarySettings& s = app_.settings;
    LanePlateLimits limits;
    // A lane outside the table gets the default limits, without even the country or debug flag
    // filled in.
    if (lane < 0 || lane >= kLaneCount) return limits;
    // One local copy of the lane's rules feeds all the fields taken from lr below.
    const LaneRules lr = s.lanePlateRules.Get(lane);
    limits.maxPlateNo = lr.MaxPlateNo;
    limits.maxCharNo = lr.MaxCharNo;
    limits.minCharNo = lr.MinCharNo;
    limits.maxHeight = lr.dvlMaxHeight;
    limits.minHeight = lr.dvlMinHeight;
    limits.rules.country = s.currentCountry;
    limits.rules.lane = lane;
    limits.rules.laneRules = lr.rules;
    limits.rules.replaceAll0O = lr.replace0O != 0;
    limits.rules.debug = s.dvlDebug;
    if (const DlvCountryRules* rules = CurrentCountryRules(s)) {
        // The stored rule count is bounded before it becomes an iterator offset: -3 copies no
        // rule, and a count above kRuleCount copies kRuleCount of them.
        const int count = std::clamp<int>(rules->RuleNo, 0, kRuleCount);
        limits.rules.countryRules.assign(rules->rules.begin(), rules->rules.begin() + count);
    }
    return limits;
}

LPRResultCallback AppRecogEnvironment::ResultCallback() const {
    // Loaded afresh at each call, so a caller should test and call the same returned pointer; a
    // second call may return another one.
    return reinterpret_cast<LPRResultCallback>(app_.resultCallback.load());
}

// The return block of a camera of the vehicle-detection process, once a camera mapping opened it.
uint8_t* AppRecogEnvironment::VehicleReturnBlock(int camera) const {
    // The upper bound is the container's own size. A camera within it whose view is still null
    // also yields null, so callers have one case to test.
    if (camera < 0 || camera >= static_cast<int>(app_.sharedBlocks.size())) return nullptr;
    return static_cast<uint8_t*>(app_.sharedBlocks[camera].view);
}

// The vehicle-detection process's value for the lane in its info block, once a camera mapping has
// opened that block.
std::optional<int32_t> AppRecogEnvironment::VehicleInfoValue(int lane) const {
    const void* view = app_.vehicleDetectionBlock.view;
    // An empty optional means that there is no value to read, which keeps it apart from a stored
    // 0.
    if (!view || lane < 0 || lane >= kLaneCount) return std::nullopt;
    int32_t value = 0;
    // The values lie one after another, four bytes each, so lane 3 is read 12 bytes after the
    // first. Copying the bytes asks no alignment of the mapped view.
    std::memcpy(
        &value,
        static_cast<const uint8_t*>(view) + offsetof(contracts::PvdInfoBlock, value) + sizeof value * lane,
        sizeof value);
    return value;
}

}  // namespace readmill
