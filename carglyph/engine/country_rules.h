// Shared terms of the per-country plate rules: look-alike maps and the largest gap between boxes.
// The rules themselves are members of CarglyphEngine (engine.h).
#pragma once

#include <cstdint>

#include "carglyph/engine/types.h"

namespace carglyph {

// The patterns a lane may store; a larger RuleCount uses only these.
inline constexpr int32_t kMaxRulesUsed = 6;

// `c` at index i of `from` becomes `to[i]`; any other character (and NUL) stays.
char MapLookAlike(char c, const char* from, const char* to);
// The index of the first strictly greatest gap (next x minus this box's right edge) among the gaps
// after records firstGap .. lastGap, searched from the value 0 at index 0: 0 when no gap is positive.
int32_t LargestGap(const CharBox* records, int32_t firstGap, int32_t lastGap);
// The three-letters-three-digits repair of records 0-5: with three letters in front and two digits
// behind, the back becomes digits; with two letters and three digits, the front becomes letters; with one
// letter in front and no digit behind, the front becomes digits.
void RepairLetterDigitHalves(CharBox* records);

}  // namespace carglyph
