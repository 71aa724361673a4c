// What a lane client of the OCR worker reads from the rest of the library: the deep-learning settings
// of section "Engine", the current country's engine country and rules, each lane's plate limits and
// rules, the host's result callback and the vehicle-detection blocks. The recognition process hands
// its lane clients one environment; tests hand in their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "readmill/recog/lane/plate_rules.h"
#include "readmill/recog/lane/recog_types.h"

namespace readmill {

// The "Engine" values a lane client passes to the worker or applies to its results.
struct DeepLearningSettings {
    int32_t engineType = 2;             // dvlEngineType
    float wordWidthPercent = 0;         // dvlWordWidthPercent
    float wordHeightPercent = 0;        // dvlWordHightPercent
    float lpdThreshold = 0.45f;         // dvlLPDThreshold
    float textDetectThreshold = 0.45f;  // dvlTextDetectThreshold
    int32_t textKeepTimeOut = 60000;    // dvlTextKeepTimeOut, ms
    float score = 0.7f;                 // dvlScore
    int32_t searchAlgo = 0;             // dvlSearchAlgo
    bool regionCover = false;           // dvlRegionCover
    float regionCoverValue = 0.85f;     // dvlRegionCoverValue
    float quality = 0;                  // dvlQuality
    bool multiSearchAlgo = false;       // dvlMultiSearchAlgo
    bool runHDDL = false;               // dvlRunHDDL
    bool debug = false;                 // dvlDebug: write the "Morvel" lines
    int32_t engineCountry = -1;         // DLV_Country of the current country
};

// One lane's limits for accepting a plate, with everything its text correction needs.
struct LanePlateLimits {
    int32_t maxPlateNo = 1;
    int32_t maxCharNo = 9;
    int32_t minCharNo = 5;
    int32_t maxHeight = 200;  // dvlMaxHeight
    int32_t minHeight = 40;   // dvlMinHeight
    PlateRuleContext rules;   // country, lane and country rules, "RuleExtReplaceAll-0O"
};

class RecogEnvironment {
  public:
    virtual ~RecogEnvironment() = default;
    virtual DeepLearningSettings DlSettings() const = 0;
    virtual LanePlateLimits PlateLimits(int lane) const = 0;
    // Null while the host registered none.
    virtual LPRResultCallback ResultCallback() const = 0;
    // The mapped return block of camera c of the vehicle-detection process, null when not mapped.
    virtual uint8_t* VehicleReturnBlock(int /*camera*/) const { return nullptr; }
    // The lane's value in the vehicle-detection info block while that block is open.
    virtual std::optional<int32_t> VehicleInfoValue(int /*lane*/) const { return std::nullopt; }
};

}  // namespace readmill
