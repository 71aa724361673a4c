// Plate text rules: pattern distance, look-alike conversion tables, the two layout guessers and the
// per-country corrections applied to every plate text before it is grouped.
#include "readmill/recog/lane/plate_rules.h"

#include <algorithm>

#include "platform/base/debug.h"
#include "platform/base/text.h"

namespace readmill {
namespace {

using namespace plate_country;

bool IsUpper(wchar_t c) { return c >= L'A' && c <= L'Z'; }
bool IsLetterAny(wchar_t c) { return IsUpper(c) || (c >= L'a' && c <= L'z'); }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

struct Conversion {
    wchar_t from;
    wchar_t to;
};

constexpr Conversion kLetterStd[] = {{L'1', L'I'}, {L'0', L'O'}, {L'2', L'Z'}, {L'4', L'A'},
                                     {L'5', L'S'}, {L'6', L'G'}, {L'7', L'Z'}, {L'8', L'B'}};
// Both '0' and 'O' become 'Q' here, and '1' has no entry, so a '1' read at a letter position stays
// a digit and counts against the text in ApplyPlateRule's final check.
constexpr Conversion kLetter1422[] = {{L'U', L'V'}, {L'0', L'Q'}, {L'O', L'Q'}, {L'2', L'Z'}, {L'4', L'A'},
                                      {L'5', L'S'}, {L'6', L'G'}, {L'7', L'Z'}, {L'8', L'B'}};
// '1' has no entry: FixLetterLayout first turns every 'I' into '1', and a '1' left at a letter
// position makes that candidate layout fail.
constexpr Conversion kLetter39[] = {{L'0', L'O'}, {L'2', L'Z'}, {L'4', L'A'}, {L'5', L'S'},
                                    {L'6', L'G'}, {L'7', L'Z'}, {L'8', L'B'}};
constexpr Conversion kDigitStd[] = {{L'A', L'4'}, {L'B', L'8'}, {L'D', L'0'}, {L'G', L'6'}, {L'I', L'1'},
                                    {L'Q', L'0'}, {L'S', L'5'}, {L'Z', L'2'}, {L'O', L'0'}};
constexpr Conversion kDigitWithU[] = {{L'A', L'4'}, {L'B', L'8'}, {L'D', L'0'}, {L'G', L'6'}, {L'I', L'1'},
                                      {L'Q', L'0'}, {L'S', L'5'}, {L'Z', L'2'}, {L'O', L'0'}, {L'U', L'0'}};

// One lookup per character, never chained: the first matching entry decides, and a character
// without an entry comes back unchanged.
template <size_t N>
wchar_t Convert(const Conversion (&table)[N], wchar_t c) {
    for (const auto& entry : table)
        if (entry.from == c) return entry.to;
    return c;
}

enum class LetterTable { Standard, Country1422, Country39 };
enum class DigitTable { Standard, WithU };

wchar_t ToLetter(wchar_t c, LetterTable t) {
    switch (t) {
        case LetterTable::Country1422:
            return Convert(kLetter1422, c);
        case LetterTable::Country39:
            return Convert(kLetter39, c);
        default:
            return Convert(kLetterStd, c);
    }
}

wchar_t ToDigit(wchar_t c, DigitTable t) {
    return t == DigitTable::WithU ? Convert(kDigitWithU, c) : Convert(kDigitStd, c);
}

// Converts each position by a candidate layout: 'A' letter table, 'D' digit table.
void ApplyLayout(std::wstring& text, std::wstring_view layout, LetterTable letters, DigitTable digits) {
    for (size_t k = 0; k < text.size() && k < layout.size(); ++k) {
        if (layout[k] == L'A')
            text[k] = ToLetter(text[k], letters);
        else if (layout[k] == L'D')
            text[k] = ToDigit(text[k], digits);
    }
}

// Counts in [from, to) clipped to the text, so callers may pass an end beyond a short text.
int CountIf(std::wstring_view text, size_t from, size_t to, bool (*pred)(wchar_t)) {
    int n = 0;
    for (size_t k = from; k < to && k < text.size(); ++k) n += pred(text[k]) ? 1 : 0;
    return n;
}

// Lower-case letters are not counted, and a text shorter than three characters is counted whole.
int LettersAmongLast3(std::wstring_view t) {
    return CountIf(t, t.size() < 3 ? 0 : t.size() - 3, t.size(), IsUpper);
}
int LettersAmongFirst3(std::wstring_view t) { return CountIf(t, 0, 3, IsUpper); }

// Index of the best rule of the text's length (smallest distance, a later rule wins a tie), or -1.
int ChooseRule(const std::wstring& pattern, const std::vector<std::wstring>& rules,
               const PlateRuleContext& ctx, const char* lineFormat) {
    int winner = -1;
    int best = 0;
    for (size_t k = 0; k < rules.size(); ++k) {
        const std::wstring& rule = rules[k];
        if (ctx.debug) platform::DebugPrintf(lineFormat, ctx.lane, platform::ToUtf8(rule).c_str());
        // Only rules of the text's own length compete, so an empty rule slot or a rule one
        // character longer can never win.
        if (rule.empty() || rule.size() != pattern.size()) continue;
        const int d = RuleDistance(pattern, rule);
        // With equal lengths the distance passes 40 only when more than 20 characters find no
        // match, so for texts of up to 20 characters the nearest rule wins however badly it fits.
        if (d > static_cast<int>(kMaxPlateChars)) continue;
        // The <= lets a later rule replace an equally good earlier one, so the order of the rule
        // list matters.
        if (winner < 0 || d <= best) {
            winner = static_cast<int>(k);
            best = d;
        }
    }
    return winner;
}

}  // namespace

std::wstring PlatePattern(std::wstring_view text) {
    std::wstring pattern(text.size(), L'S');
    for (size_t k = 0; k < text.size(); ++k) {
        if (IsLetterAny(text[k]))
            pattern[k] = L'A';
        else if (IsDigit(text[k]))
            pattern[k] = L'D';
    }
    return pattern;
}

// Counts the characters matched in order, then takes both lengths less twice that count. For close
// pairs a position-by-position comparison may lower the result. Example: pattern AADDD against
// rule ADDDD matches 4 in order, giving 5 + 5 - 8 = 2; 4 positions agree, giving 5 - 4 = 1, so the
// distance is 1.
int RuleDistance(std::wstring_view p, std::wstring_view r) {
    const int lp = static_cast<int>(p.size());
    const int lr = static_cast<int>(r.size());
    // Characters of `b` found in order in `a`; an 'X' of the rule matches any character.
    auto ordered = [](std::wstring_view a, std::wstring_view b, bool xInB) {
        size_t pos = 0;
        int matched = 0;
        for (wchar_t c : b) {
            for (size_t j = pos; j < a.size(); ++j) {
                const bool any = xInB ? c == L'X' : a[j] == L'X';
                if (any || a[j] == c) {
                    ++matched;
                    // The search goes on behind the last match. A character that is not found
                    // leaves the position alone, so it costs one match and does not end the scan.
                    pos = j + 1;
                    break;
                }
            }
        }
        return matched;
    };
    // The greedy scan depends on its direction, so both are tried and the better one counts. For
    // pattern AAAD and rule DAAA, looking for the rule in the pattern uses up the only D at the
    // end and matches 1, while the reverse matches 3.
    const int m1 = ordered(p, r, true);
    const int m2 = ordered(r, p, false);
    int d = lp + lr - 2 * std::max(m1, m2);
    // One wrong character costs 2 in the ordered count but 1 by position, so near fits are rated
    // again by position, where an 'X' of the rule fits anything.
    if (d <= 4) {
        int h = 0;
        for (int k = 0; k < std::min(lp, lr); ++k) h += (r[k] == p[k] || r[k] == L'X') ? 1 : 0;
        d = std::min(d, std::max(lp, lr) - h);
    }
    return d;
}

void ApplyPlateRule(std::wstring& text, std::wstring_view rule, int country) {
    const bool strict = country == kCountry14 || country == kCountry22;
    // Kept because the check at the end may have to undo the whole conversion.
    const std::wstring before = text;
    const LetterTable letters = strict ? LetterTable::Country1422 : LetterTable::Standard;
    // Rule characters other than A and D, such as 'X', leave their position untouched, as does the
    // part of the text beyond the rule.
    for (size_t k = 0; k < text.size() && k < rule.size(); ++k) {
        const wchar_t r = rule[k];
        if (r == L'A' || r == L'a')
            text[k] = ToLetter(text[k], letters);
        else if (r == L'D' || r == L'd')
            text[k] = ToDigit(text[k], DigitTable::Standard);
    }
    if (strict) {
        // For countries 14 and 22 the converted text must have exactly three digits and capitals
        // at positions 0, 1, 5 and 6; otherwise the conversion is dropped. With rule AADDDAA,
        // "0B12SCD" becomes "QB125CD" and stands.
        const bool stands = CountIf(text, 0, text.size(), IsDigit) == 3 && text.size() >= 7 &&
                            IsUpper(text[0]) && IsUpper(text[1]) && IsUpper(text[5]) && IsUpper(text[6]);
        if (!stands) text = before;
    }
}

void FixLetterLayout(std::wstring& text) {
    const std::wstring copy = text;
    // This change survives the two early returns below; only a text that fits no candidate gets
    // its 'I' back.
    std::replace(text.begin(), text.end(), L'I', L'1');
    const int s = LettersAmongLast3(text);
    const int f = LettersAmongFirst3(text);
    if (s == 0) return;
    const size_t len = text.size();
    if (len < 5 || len > 7) return;
    // Picks merely which candidates are tried first; both orders hold the same layouts. One letter
    // among the last three with three in front, as in AAADA, takes the second order.
    const bool orderA = (s >= 2 && f >= 1) || (s == 1 && f <= 2);
    static const std::vector<std::wstring_view> kOrderA[3] = {
        {L"ADAAA", L"AAADA"}, {L"ADDAAA", L"AAADDA"}, {L"AADDAAA", L"ADDDAAA", L"AAADDDA"}};
    static const std::vector<std::wstring_view> kOrderB[3] = {
        {L"AAADA", L"ADAAA"}, {L"AAADDA", L"ADDAAA"}, {L"AAADDDA", L"AADDAAA", L"ADDDAAA"}};
    // The length check above keeps the index within 0..2 for lengths 5 to 7.
    const auto& candidates = orderA ? kOrderA[len - 5] : kOrderB[len - 5];
    for (size_t c = 0; c < candidates.size(); ++c) {
        // Later candidates start from the original text, where an 'I' is still a letter. "ABI123D"
        // fails AADDAAA and ADDDAAA, then fits AAADDDA with its 'I' intact.
        if (c > 0) text = copy;
        ApplyLayout(text, candidates[c], LetterTable::Country39, DigitTable::Standard);
        bool right = true;
        // Capitals must stand exactly at the 'A' positions. A 'D' position merely must not hold a
        // capital, so a separator there passes too.
        for (size_t k = 0; k < len && right; ++k) right = IsUpper(text[k]) == (candidates[c][k] == L'A');
        if (right) return;
    }
    text = copy;
}

void FixDigitLayout(std::wstring& text) {
    const std::wstring copy = text;
    const int s = LettersAmongLast3(text);
    // Two or three capitals at the end are required; with fewer the text is left as it is.
    if (s <= 1) return;
    const size_t len = text.size();
    if (len < 7 || len > 9) return;
    static const std::vector<std::wstring_view> kThree[3] = {
        {L"DDDDAAA", L"ADDDDAA"}, {L"ADDDDAAA", L"AADDDDAA"}, {L"AAADDDDAA"}};
    static const std::vector<std::wstring_view> kTwo[3] = {
        {L"ADDDDAA", L"DDDDAAA"}, {L"AADDDDAA", L"ADDDDAAA"}, {L"AAADDDDAA"}};
    // The count is 2 or 3 here, and it decides which layout is tried first. Length 9 has a single
    // layout in either table.
    const auto& candidates = s == 3 ? kThree[len - 7] : kTwo[len - 7];
    for (size_t c = 0; c < candidates.size(); ++c) {
        text = copy;
        ApplyLayout(text, candidates[c], LetterTable::Standard,
                    c == 1 ? DigitTable::WithU : DigitTable::Standard);
        int digits = 0;
        bool placed = true;
        for (size_t k = 0; k < len; ++k) {
            if (!IsDigit(text[k])) continue;
            ++digits;
            placed = placed && candidates[c][k] == L'D';
        }
        // Accepted when there are exactly four digits, all at 'D' positions. "A12B4CD" by ADDDDAA
        // becomes "A1284CD".
        if (digits == 4 && placed) return;
    }
    text = copy;
}

bool CorrectPlateText(std::wstring& text, const PlateRuleContext& ctx) {
    const int c = ctx.country;
    if (text.size() > kMaxPlateChars) text.resize(kMaxPlateChars);

    // Drops one character at either end when four capitals lead or four digits close the text.
    // "ABCD1234" becomes "BCD1234", then "BCD123". The length is tested again before the second
    // cut, so no text falls below six characters here.
    if (c == kTrim18 && text.size() > 6) {
        if (CountIf(text, 0, 4, IsUpper) == 4) text.erase(0, 1);
        if (text.size() > 6 && CountIf(text, text.size() - 4, text.size(), IsDigit) == 4) text.pop_back();
    }

    bool useCountryRules = true;
    // Clearing the flag for these two countries is what lets the chain below reach their layout
    // guessers, once no lane rule has won.
    if (c == kDigitLayout34 || c == kLetterLayout39) {
        useCountryRules = false;
    } else if (c == kCountry22 && !text.empty() && IsDigit(text[0]) && text.size() >= 2) {
        const size_t n = text.size();
        const int lastDigits = (IsDigit(text[n - 1]) ? 1 : 0) + (IsDigit(text[n - 2]) ? 1 : 0);
        // A country 22 text that begins with a digit and ends like "23", or like "A3B", keeps its
        // characters unless a lane rule matches.
        if (lastDigits == 2 || (lastDigits == 1 && n >= 3 && IsUpper(text[n - 3]))) useCountryRules = false;
    }

    // Taken after the trimming, since rules are chosen by length, and before any conversion.
    const std::wstring pattern = PlatePattern(text);
    if (c == kNoPureText35) {
        const int letters = static_cast<int>(std::count(pattern.begin(), pattern.end(), L'A'));
        const int digits = static_cast<int>(std::count(pattern.begin(), pattern.end(), L'D'));
        // An empty text also meets this condition, as both counts equal its length of 0, and is
        // dropped.
        if (letters == static_cast<int>(pattern.size()) || digits == static_cast<int>(pattern.size())) {
            if (ctx.debug)
                platform::DebugPrintf(
                    "Morvel getdata m_CamIndex:%d fail all num or str nIdLen:%d, Anum:%d, Dnum:%d, "
                    "szId2AD:%s",
                    ctx.lane, static_cast<int>(pattern.size()), letters, digits,
                    platform::ToUtf8(pattern).c_str());
            return false;
        }
    }

    if (ctx.debug)
        platform::DebugPrintf("Morvel getdata m_CamIndex:%d, szId2AD:%s,CountryInfo_RuleNo:%d", ctx.lane,
                              platform::ToUtf8(pattern).c_str(), static_cast<int>(ctx.countryRules.size()));
    const int laneWinner =
        ChooseRule(pattern, ctx.laneRules, ctx, "Morvel getdata m_CamIndex:%d, user_szRule:%s");
    if (ctx.debug) platform::DebugPrintf("Morvel getdata m_CamIndex:%d, user_nWin:%d", ctx.lane, laneWinner);
    // Any winning lane rule shuts out the country rules and the guessers, even where a country
    // rule would be nearer.
    if (laneWinner >= 0) {
        ApplyPlateRule(text, ctx.laneRules[laneWinner], c);
    } else if (useCountryRules) {
        const int winner =
            ChooseRule(pattern, ctx.countryRules, ctx, "Morvel getdata m_CamIndex:%d, szRule:%s");
        if (ctx.debug) platform::DebugPrintf("Morvel getdata m_CamIndex:%d, nWin:%d", ctx.lane, winner);
        if (winner >= 0) ApplyPlateRule(text, ctx.countryRules[winner], c);
    } else if (c == kLetterLayout39) {
        FixLetterLayout(text);
    } else if (c == kDigitLayout34) {
        FixDigitLayout(text);
    }

    // Runs after the rules, so zeros they produced are replaced as well; for country 14 the switch
    // below turns each 'O' back into '0'.
    if (ctx.replaceAll0O) std::replace(text.begin(), text.end(), L'0', L'O');

    switch (c) {
        case kCountry14:
            // Applies at every position. A letter position the rule turned into 'Q' is not
            // affected, so it does not become a zero here.
            for (auto& ch : text) ch = ch == L'U' ? L'V' : ch == L'O' ? L'0' : ch == L'I' ? L'1' : ch;
            break;
        case kUmlaut15:
            // Only lower-case a, o and u stand for the umlauts; capital A, O and U stay.
            for (auto& ch : text)
                ch = ch == L'a' ? L'\u00C4' : ch == L'o' ? L'\u00D6' : ch == L'u' ? L'\u00DC' : ch;
            break;
        case kQToO13:
        case kQToO42:
            std::replace(text.begin(), text.end(), L'Q', L'O');
            break;
        case kMoveSeparator21:
            for (size_t k = 0; k < text.size();) {
                if (IsLetterAny(text[k]) || IsDigit(text[k])) {
                    ++k;
                    continue;
                }
                const wchar_t moved = text[k];
                text.erase(k, 1);
                text.insert(text.begin(), moved);
                k += 2;
            }
            break;
        default:
            break;
    }
    if (ctx.debug)
        platform::DebugPrintf("Morvel getdata change m_CamIndex:%d, number:%s ", ctx.lane,
                              platform::ToUtf8(text).c_str());
    return true;
}

}  // namespace readmill
