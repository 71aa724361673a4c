// Per-country plate rules on readings: the pattern and replace-all rules every country gets, the Irish
// year/county/serial repairs, and the position rules of Hong Kong and Brazil. They move look-alike
// readings between their letter and digit forms by where a character stands on the plate, and discard
// parts of the plate frame read as characters. Only the first character of a label changes; a
// discarded record reads '*' and keeps its place.
#include "carglyph/engine/country_rules.h"

#include <cstring>

#include "carglyph/engine/engine.h"

namespace carglyph {

namespace {

// Look-alike maps: the reading at index i of `from` becomes the reading at index i of `to`.
struct LookAlikeMap {
    // Must be as long as `to`, since MapLookAlike uses the index found here in `to` without a
    // check. If a character occurred twice, its first place would count.
    const char* from;
    const char* to;
};
constexpr LookAlikeMap kBgLetters{"80271564", "BOZZISGA"};
constexpr LookAlikeMap kBgDigits{"BDQOZITYSGAUNC", "80002111564000"};
// Equals kBgDigits without the O, so an O at a digit position of a pattern stays as read.
constexpr LookAlikeMap kPatternDigits{"BDQZITYSGAUNC", "8002111564000"};
constexpr LookAlikeMap kHkLetters{"28150", "ZBISD"};
constexpr LookAlikeMap kHkDigits{"ZBISD", "28150"};
constexpr LookAlikeMap kBrLetters{"28145", "ZBIAS"};
// Has no counterpart in kBrLetters for D: a D among the digits becomes 0, but a 0 among the
// letters stays 0.
constexpr LookAlikeMap kBrDigits{"ZBIASD", "281450"};
constexpr LookAlikeMap kIeYear{"DBSGNC", "085600"};
constexpr LookAlikeMap kIeSerial{"PRBDSGCAZU", "8880560420"};
constexpr LookAlikeMap kIeFirst{"805642", "BDSGAZ"};
constexpr LookAlikeMap kBgMiddle{"5648", "SGAB"};

bool IsCountry(const CarglyphEngineParams& params, const char* name) {
    return std::strcmp(params.Country, name) == 0;
}

// strchr also finds the terminator of the set, so without the first test an empty position would
// count as a member.
bool InSet(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

void ReplaceAllSwitches(const CarglyphEngineParams& p, char* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (p.RuleExtReplaceAll0O == 1 && s[i] == '0') s[i] = 'O';
    }
    for (int32_t i = 0; i < n; ++i) {
        if (p.RuleExtReplaceAll1I == 1 && s[i] == '1') s[i] = 'I';
    }
    for (int32_t i = 0; i < n; ++i) {
        if (p.RuleExtReplaceAllI1 == 1 && s[i] == 'I') s[i] = '1';
    }
}

bool IsPlateCharacter(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// Counts the positions whose kind agrees with the pattern; characters other than D and A add
// nothing. Against "AADD" the reading "A812" scores 3. The caller ensures that the pattern has n
// characters.
int32_t PatternScore(const char* pattern, const char* s, int32_t n) {
    int32_t score = 0;
    for (int32_t j = 0; j < n; ++j) {
        const char p = pattern[j];
        if ((p == 'D' || p == 'd') && s[j] >= '0' && s[j] <= '9') ++score;
        if ((p == 'A' || p == 'a') && s[j] >= 'A' && s[j] <= 'Z') ++score;
    }
    return score;
}

// A plate position that the pattern wants to hold a letter.
char ToPatternLetter(const CarglyphEngineParams& p, char c) {
    if (IsCountry(p, "Italy") ? InSet(c, "389") : c == '8') c = 'B';
    // This runs before the general map, which has no entry for 0. For Argentina a 0 therefore
    // stays a 0 even where a letter is wanted.
    if (!IsCountry(p, "Argentina") && c == '0') c = p.RuleExtReplaceAll0O == 1 ? 'O' : 'D';
    c = MapLookAlike(c,
                     "27156"
                     "4",
                     "ZZISG"
                     "A");
    // Comes after the map on purpose of order: a 6 has just become G there, so outside Bulgaria
    // both 6 and G end as C.
    if (!IsCountry(p, "Bulgaria") && c == 'G') c = 'C';
    return c;
}

char Mapped(char c, const LookAlikeMap& map) { return MapLookAlike(c, map.from, map.to); }

void MapRecords(CharBox* records, int32_t first, int32_t last, const LookAlikeMap& map) {
    for (int32_t i = first; i <= last; ++i) records[i].label[0] = Mapped(records[i].label[0], map);
}

}  // namespace

char MapLookAlike(char c, const char* from, const char* to) {
    if (c == '\0') return c;
    const char* hit = std::strchr(from, c);
    return hit != nullptr ? to[hit - from] : c;
}

// Needs at least six records. ':' follows '9' in ASCII, so anything above it counts as a letter
// and anything below as a digit. If one half is complete and the other misses by one, the odd one
// is repaired: "ABCI23" becomes "ABC123". The last case covers digits before letters, as in
// "I23ABC".
void RepairLetterDigitHalves(CharBox* records) {
    int32_t letters = 0, digits = 0;
    for (int32_t k = 0; k <= 2; ++k) letters += records[k].label[0] > ':';
    for (int32_t k = 3; k <= 5; ++k) digits += records[k].label[0] < ':';
    if (letters == 3 && digits == 2) MapRecords(records, 3, 5, {"IZSBD", "12580"});
    if (letters == 2 && digits == 3) MapRecords(records, 0, 2, {"15280", "ISZBD"});
    if (letters == 1 && digits == 0) MapRecords(records, 0, 2, {"ISZBD", "15280"});
}

// Returns the index of the record to the left of the widest gap; the first of equal gaps wins.
// Record lastGap + 1 must exist. If boxes only touch or overlap, no gap exceeds 0 and the result
// is 0, whatever firstGap is.
int32_t LargestGap(const CharBox* records, int32_t firstGap, int32_t lastGap) {
    int32_t best = 0;
    int32_t index = 0;
    for (int32_t i = firstGap; i <= lastGap; ++i) {
        const int32_t gap = records[i + 1].x - (records[i].x + records[i].width);
        if (gap > best) {
            best = gap;
            index = i;
        }
    }
    return index;
}

void CarglyphEngine::ApplyStringRules() {
    const CarglyphEngineParams& p = Params;
    char* s = ResultText;
    const int32_t n = ResultLength < 0 ? 0 : (ResultLength > 39 ? 39 : ResultLength);
    const bool bulgaria = IsCountry(p, "Bulgaria");

    // A two-row Bulgarian plate: four letters above, four digits below.
    if (bulgaria && n == 8) {
        const ResultChar& first = ResultChars[0];
        // The last character must start lower than the first by more than two thirds of the first
        // one's height. With top 10 and bottom 40 that means a top of at least 31. This layout
        // returns early, without switches or patterns.
        if (ResultChars[7].top - first.top > (2 * (first.bottom - first.top)) / 3) {
            for (int32_t j = 0; j < 4; ++j) s[j] = Mapped(s[j], kBgLetters);
            for (int32_t j = 4; j < 8; ++j) s[j] = Mapped(s[j], kBgDigits);
            return;
        }
    }
    if (bulgaria) {
        for (int32_t j = 0; j < n; ++j)
            if (s[j] == 'J') s[j] = '3';
    }
    ReplaceAllSwitches(p, s, n);

    if (p.RuleCount <= 0) return;
    // One character outside 0-9 and A-Z, such as the '*' of a discarded record, keeps the patterns
    // from being applied at all.
    for (int32_t j = 0; j < n; ++j)
        if (!IsPlateCharacter(s[j])) return;

    const int32_t ruleCount = p.RuleCount < kMaxRulesUsed ? p.RuleCount : kMaxRulesUsed;
    const char* chosen = nullptr;
    int32_t bestScore = 0;
    for (int32_t k = 0; k < ruleCount; ++k) {
        const char* pattern = p.Rules[k];
        // Equal length is what lets PatternScore and the loop below index the pattern by text
        // position.
        if (static_cast<int32_t>(strnlen(pattern, CarglyphEngineParams::kRuleSize)) != n) continue;
        const int32_t score = PatternScore(pattern, s, n);
        // The first of equally good patterns wins, and one that agrees nowhere is never chosen.
        if (score > bestScore) {
            bestScore = score;
            chosen = pattern;
        }
    }
    if (chosen == nullptr) {
        ReplaceAllSwitches(p, s, n);
    } else {
        // With the pattern "AADDD" the reading "8B1Z3" becomes "BB123".
        for (int32_t j = 0; j < n; ++j) {
            const char want = chosen[j];
            if (want == 'D' || want == 'd') s[j] = Mapped(s[j], kPatternDigits);
            if (want == 'A' || want == 'a') s[j] = ToPatternLetter(p, s[j]);
        }
    }
    if (bulgaria) {
        // Each middle position sees the change of the one before it.
        for (int32_t j = 1; j <= 3; ++j)
            if (s[j - 1] > '9' && s[j + 1] > '9') s[j] = Mapped(s[j], kBgMiddle);
    }
}

void CarglyphEngine::ApplyRuleIreland() {
    char* s = ResultText;
    const int32_t n = ResultLength < 0 ? 0 : (ResultLength > 39 ? 39 : ResultLength);
    const int32_t k = IrelandDashCount;

    // Runs first, so the tests below never meet I, J or Q in the text.
    for (int32_t j = 0; j < n; ++j) {
        if (s[j] == 'I' || s[j] == 'J') s[j] = '1';
        if (s[j] == 'Q') s[j] = '0';
    }
    if (InSet(s[2], "TBU") && s[1] <= '9' && (s[3] <= '9' || s[3] == 'L')) s[2] = 'D';
    if (k == 2 && n >= 7) {
        // For example "9A01234" becomes "94D1234".
        if ((s[3] <= '9' || s[3] == 'L') && (s[0] == '0' || s[0] == '9') && s[1] == 'A' && s[2] == '0') {
            s[1] = '4';
            s[2] = 'D';
        }
        if (s[2] == 'Y' && s[3] == 'Y') s[2] = s[3] = 'W';
    }
    // The year: the county letter (or its look-alike) at position 2 makes the first two positions digits.
    if (n >= 6 && InSet(s[2], "056CDGKLMRSTW")) {
        s[0] = Mapped(s[0], kIeYear);
        s[1] = Mapped(s[1], kIeYear);
        // The order matters here: the first digit is settled before the second is judged by it.
        // "66" becomes "06" and then keeps its 6, while "16" becomes "10". "88" becomes "08", but
        // "89" stays.
        if (s[0] == '3' && s[1] <= '9') s[0] = '9';
        if (s[0] == '6' && s[1] <= '9') s[0] = '0';
        if (s[0] == '8' && s[1] <= '8') s[0] = '0';
        if (s[1] == '6' && s[0] > '0' && s[0] < '9') s[1] = '0';
        // For example "0L" before a county letter becomes "01".
        if (s[0] < '9' && s[2] > 'A' && InSet(s[1], "EFL")) s[1] = '1';
    }
    if (s[0] <= '9' && s[1] <= '9') {
        s[2] = MapLookAlike(s[2], "506", "SDG");
        // Starts at position 3 although a second county letter may stand there; the rows below
        // turn it back. In "05TS123" the S first becomes 5, and the row for T makes it S again.
        if (n > 3)
            for (int32_t j = 3; j < n; ++j) s[j] = Mapped(s[j], kIeSerial);
        // Two-letter county codes, in this order; each row sees the rows before it.
        if (InSet(s[2], "MS") && s[3] == '0') s[3] = 'O';
        if (s[2] == 'D' && s[3] == 'Y') s[2] = 'O';
        if (s[2] == 'K' && s[3] == 'X') s[3] = 'K';
        if (InSet(s[2], "XR") && s[3] == 'K') s[2] = 'K';
        if (InSet(s[2], "XR") && InSet(s[3], "EY")) s[2] = 'K';
        if (s[2] == 'K' && s[3] == 'F') s[3] = 'E';
        if (s[2] == 'T' && InSet(s[3], "589")) s[3] = 'S';
        if (s[2] == 'T' && InSet(s[3], "HMW")) s[3] = 'N';
        if (InSet(s[2], "8X") && s[3] == 'N') s[2] = 'R';
        if (s[2] == 'R' && InSet(s[3], "HMW")) s[3] = 'N';
        if (s[2] == 'L' && s[3] == 'X') s[3] = 'K';
        if (InSet(s[2], "LW") && s[3] == '0') s[3] = 'D';
        if (s[2] == 'W' && s[3] == 'K') s[3] = 'X';
        if (s[2] == 'M' && s[3] == '1') s[3] = 'H';
        // A 5 after L is taken as a letter only if it stands close to the L and well apart from
        // the next character. Gaps of 4 and 15 pass (12 < 15), gaps of 6 and 15 do not.
        if (s[2] == 'L' && s[3] == '5' &&
            3 * (ResultChars[3].left - ResultChars[2].right) < ResultChars[4].left - ResultChars[3].right)
            s[3] = 'S';
    }
    // Here the second character is a letter, so the year rules do not apply. With more than one
    // further letter the first character is read as a letter too: "5ABC12" becomes "SABC12".
    if (s[1] >= 'A' && n > 2) {
        int32_t letters = 0;
        for (int32_t j = 2; j < n; ++j)
            if (s[j] >= 'A') ++letters;
        if (letters > 1) s[0] = Mapped(s[0], kIeFirst);
    }
}

void CarglyphEngine::ApplyRuleHK(CharBox* records, int32_t& count) {
    const int32_t n = count;
    if (n < 1) return;
    int32_t heightSum = 0;
    for (int32_t i = 1; i < n; ++i) heightSum += records[i].height;
    // Record 0 is not part of the average. A single record gives 0, which avoids a division by
    // zero.
    const int32_t average = n > 1 ? heightSum / (n - 1) : 0;

    // A wide gap after the sixth character: what follows is not part of the number.
    if (n >= 8) {
        const int32_t g = LargestGap(records, 0, n - 2);
        const int32_t gap = records[g + 1].x - (records[g].x + records[g].width);
        // The gap must be at least twice the average height: 60 for an average of 30. Discarded
        // records stay in the list, so the tests on n below still see the full count.
        if (g == 5 && average > 0 && gap * 100 / average >= 200)
            for (int32_t i = 6; i < n; ++i) records[i].label[0] = '*';
    }
    if (n >= 7 && (records[0].label[0] == 'I' || records[0].label[0] == 'L')) records[0].label[0] = '*';
    if (n <= 4) {
        for (int32_t i = 0; i < n; ++i)
            if (records[i].label[0] == 'I') records[i].label[0] = '1';
    }
    if (n == 5 || n == 6) {
        int32_t step = 0;
        int32_t breakAfter = 0;
        for (int32_t i = 0; i < n - 1; ++i) {
            const int32_t dy = records[i + 1].y - records[i].y;
            if (dy > step) {
                step = dy;
                breakAfter = i;
            }
        }
        // A step down of less than two thirds of the average height is no second row, so the
        // widest gap divides letters from digits instead. For an average of 30, two rows need a
        // step of at least 20.
        if (step < (2 * average) / 3) breakAfter = LargestGap(records, 0, n - 2);
        // With the break after the second record, "A81Z34" becomes "AB1234".
        MapRecords(records, 0, breakAfter, kHkLetters);
        for (int32_t i = breakAfter + 1; i < n; ++i) {
            CharBox& r = records[i];
            r.label[0] = Mapped(r.label[0], kHkDigits);
            // A T or Y no wider than 35 percent of its height is taken for a 1; a 10 x 30 box
            // gives 33.
            if ((r.label[0] == 'T' || r.label[0] == 'Y') && r.height > 0 && r.width * 100 / r.height <= 35)
                r.label[0] = '1';
        }
    }
}

void CarglyphEngine::ApplyRuleBrazil(CharBox* records, int32_t& count) {
    const int32_t n = count;
    // The widest gap must follow the third record, which splits the plate into three letters and
    // three digits. Otherwise nothing changes.
    if (n == 6 && LargestGap(records, 0, 4) == 2) {
        MapRecords(records, 0, 2, kBrLetters);
        MapRecords(records, 3, 5, kBrDigits);
    } else if (n == 7) {
        const int32_t g = LargestGap(records, 0, 5);
        // Seven characters may split after two or three letters: "A8C1234" with its widest gap
        // after the C becomes "ABC1234". A widest gap elsewhere leaves the reading alone.
        if (g == 2 || g == 1) {
            MapRecords(records, 0, g, kBrLetters);
            MapRecords(records, g + 1, 6, kBrDigits);
        }
    }
}

}  // namespace carglyph
