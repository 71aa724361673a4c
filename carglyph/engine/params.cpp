// Parser of the reader's parameter text. Keys are compared exactly, case included; unknown keys and
// malformed groups are skipped; a key given twice takes its last value.
#include "carglyph/engine/params.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/base/text.h"

namespace carglyph {
namespace {

// Turns a text of "(key:value)" groups into fields of a CarglyphEngineParams. ApplyParamString
// cuts the text from left to right and hands one key and value at a time to Apply, which looks the
// key up in tables of numbers, flags and angles and then among a few special names. Numbers go
// through ParamNumber, and angles from there to AngleToShift. A field the text does not name keeps
// what the record held before, except RuleCount.
constexpr size_t kMaxField = 255;  // a key or value of this length ends the parse

void SetText(char* dst, size_t size, std::string_view value) { platform::CopyBounded(dst, size, value); }

void Apply(CarglyphEngineParams& p, std::string_view key, std::string_view value) {
    // The value is a slice of the whole text without a terminator of its own, so it is copied
    // before ParamNumber walks over it.
    const std::string number(value);
    auto num = [&] { return ParamNumber(number.c_str()); };
    struct IntKey {
        const char* key;
        int32_t CarglyphEngineParams::*field;
    };
    static const IntKey kInts[] = {
        {"RuleExtReplaceAll-Q0", &CarglyphEngineParams::RuleExtReplaceAllQ0},
        {"SlopeDetection", &CarglyphEngineParams::SlopeDetection},
        {"MinCharHeight", &CarglyphEngineParams::MinCharHeight},
        {"MaxCharHeight", &CarglyphEngineParams::MaxCharHeight},
        {"RecognitionLoop", &CarglyphEngineParams::RecognitionLoop},
        {"MaxCharNo", &CarglyphEngineParams::MaxCharNo},
        {"MaxRow2No", &CarglyphEngineParams::MaxRow2No},
        {"MinCharNo", &CarglyphEngineParams::MinCharNo},
        {"MinRow2No", &CarglyphEngineParams::MinRow2No},
        {"SlantDetection", &CarglyphEngineParams::SlantDetection},
        {"FastSlopeDetection", &CarglyphEngineParams::FastSlopeDetection},
        {"RuleExtReplaceAll-0O", &CarglyphEngineParams::RuleExtReplaceAll0O},
        {"RuleExtReplaceAll-1I", &CarglyphEngineParams::RuleExtReplaceAll1I},
        {"RuleExtReplaceAll-I1", &CarglyphEngineParams::RuleExtReplaceAllI1},
    };
    for (const IntKey& k : kInts)
        if (key == k.key) {
            p.*k.field = num();
            return;
        }
    struct BoolKey {
        const char* key;
        bool CarglyphEngineParams::*field;
    };
    static const BoolKey kBools[] = {
        {"Enable2Row", &CarglyphEngineParams::Enable2Row},
        {"EnableColorInverse", &CarglyphEngineParams::EnableColorInverse},
        {"RawGrayScaleInverse", &CarglyphEngineParams::RawGrayScaleInverse},
    };
    for (const BoolKey& k : kBools)
        if (key == k.key) {
            // "-1" turns a flag on; a word such as "true" has no digits, gives 0 and turns it off.
            p.*k.field = num() != 0;
            return;
        }
    struct AngleKey {
        const char* key;
        int32_t CarglyphEngineParams::*field;
        int32_t factor;
    };
    static const AngleKey kAngles[] = {
        {"MinSlopeAngle", &CarglyphEngineParams::MinSlopeAngle, 160},
        {"MaxSlopeAngle", &CarglyphEngineParams::MaxSlopeAngle, 160},
        {"MinSlantAngle", &CarglyphEngineParams::MinSlantAngle, 36},
        {"MaxSlantAngle", &CarglyphEngineParams::MaxSlantAngle, 36},
    };
    for (const AngleKey& k : kAngles)
        if (key == k.key) {
            // The field receives a shift, not degrees: "MaxSlopeAngle:10" stores 28, while the
            // record's initial 50 is already a shift.
            p.*k.field = AngleToShift(num(), k.factor);
            return;
        }
    if (key == "Country") {
        SetText(p.Country, sizeof p.Country, value);
    } else if (key == "MaxPlateNo") {
        const int32_t v = num();
        p.MaxPlateNo = v > 8 ? 8 : v;
    } else if (key == "Rule") {
        // A rule keeps its first 39 characters; a seventh and later rule replaces the sixth.
        const int32_t k = p.RuleCount < CarglyphEngineParams::kMaxRules - 1
                              ? p.RuleCount
                              : CarglyphEngineParams::kMaxRules - 1;
        SetText(p.Rules[k], CarglyphEngineParams::kRuleSize, value);
        // k is at most 5, so the count stops at kMaxRules however many rules follow.
        p.RuleCount = k + 1;
    }
    // "GarbageSkipCharNo", "FixChinese", "AutoChinese", "RuleExt" and unknown keys change nothing.
}

}  // namespace

int32_t ParamNumber(const char* text) {
    const char* s = text;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    bool negative = false;
    // One sign is taken at most: "+-5" stops at the minus and gives 0.
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        // Pinned one above INT32_MAX, so that negation can still reach INT32_MIN exactly; the next
        // digit multiplies about 2.1e9 by 10, which fits 64 bits.
        if (v > INT32_MAX) v = static_cast<int64_t>(INT32_MAX) + 1;  // saturate instead of overflowing
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t AngleToShift(int32_t degrees, int32_t factor) {
    if (degrees == 90 || degrees == -90) return degrees;
    const double magnitude = std::fabs(static_cast<double>(degrees));
    const float m = static_cast<float>(magnitude * static_cast<double>(3.1416f) / 180.0);
    const float t = static_cast<float>(std::sin(static_cast<double>(m)));
    int32_t k = static_cast<int32_t>(static_cast<double>(t) * factor);
    // Odd shifts grow away from zero: 10 degrees with factor 160 gives 27.78, cut to 27, made 28.
    // The sign comes back last, so -10 gives -28.
    if (k % 2 != 0) k += 1;
    return degrees < 0 ? -k : k;
}

void ApplyParamString(CarglyphEngineParams& params, const char* text) {
    if (!text) return;
    // Reset after the null check, so a null text also leaves the earlier rules in force.
    params.RuleCount = 0;
    const std::string_view all(text);
    size_t pos = 0;
    while (true) {
        const size_t open = all.find('(', pos);
        if (open == std::string_view::npos) return;
        const size_t colon = all.find(':', open + 1);
        if (colon == std::string_view::npos) {
            pos = open + 1;
            continue;
        }
        // The key runs to the next colon wherever that stands: in "(a)(b:1)" it is "a)(b", which
        // matches no name.
        const std::string_view key = all.substr(open + 1, colon - open - 1);
        if (key.size() >= kMaxField) return;
        // A final group without ")" runs to the end of the text.
        const size_t close = all.find(')', colon + 1);
        const size_t valueEnd = close == std::string_view::npos ? all.size() : close;
        const std::string_view value = all.substr(colon + 1, valueEnd - colon - 1);
        if (value.size() >= kMaxField) return;
        Apply(params, key, value);
        if (close == std::string_view::npos) return;
        pos = close + 1;
    }
}

}  // namespace carglyph
