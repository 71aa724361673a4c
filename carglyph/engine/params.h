// The reader's tuning parameters: the record every engine holds and the parser of the parameter text
// ("(" key ":" value ")" groups) in which they travel from the lane configuration and the host.
#pragma once

#include <cstdint>

namespace carglyph {

struct CarglyphEngineParams {
    static constexpr int32_t kMaxRules = 6;
    static constexpr int32_t kRuleSize = 40;

    char Country[256] = "Global";
    int32_t RuleExtReplaceAllQ0 = 0;
    char Rules[kMaxRules][kRuleSize] = {};
    bool Enable2Row = true;
    bool EnableColorInverse = true;
    bool RawGrayScaleInverse = false;
    int32_t SlopeDetection = 1;
    int32_t MinCharHeight = 12;
    int32_t MaxCharHeight = 200;
    int32_t RecognitionLoop = 10;
    int32_t MaxCharNo = 10;
    int32_t MaxRow2No = 5;
    int32_t MinCharNo = 4;
    int32_t MinRow2No = 2;
    int32_t RuleCount = 0;
    int32_t SlantDetection = 1;
    int32_t MaxPlateNo = 1;
    int32_t MinSlopeAngle = -50;
    int32_t MaxSlopeAngle = 50;
    int32_t MinSlantAngle = -8;
    int32_t MaxSlantAngle = 8;
    int32_t FastSlopeDetection = 0;
    int32_t RuleExtReplaceAll0O = 0;
    int32_t RuleExtReplaceAll1I = 0;
    int32_t RuleExtReplaceAllI1 = 0;
};

// Applies a parameter text to `params` (a null text does nothing). RuleCount starts from 0 on every
// call; an over-long key or value (255 characters) ends the parse with what was set so far.
void ApplyParamString(CarglyphEngineParams& params, const char* text);

// Decimal number as the parameter text writes it: leading blanks, a sign, digits; no digits gives 0.
int32_t ParamNumber(const char* text);

// Degrees to the integer shift the slope and slant searches use: sin in single precision times
// `factor`, truncated and made even; +-90 are kept as they are.
int32_t AngleToShift(int32_t degrees, int32_t factor);

}  // namespace carglyph
