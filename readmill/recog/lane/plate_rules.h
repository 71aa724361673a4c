// Plate text rules: the correction a lane applies to each text the worker read before the text is
// grouped and reported. A text is matched against the lane's and the country's letter/digit patterns
// ('A' letter, 'D' digit, 'X' anything), look-alike characters are converted to fit the best pattern,
// two countries guess the layout instead, and a few countries convert or move single characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace readmill {

// Country indexes (numbers in the country list) whose texts get special treatment.
namespace plate_country {
inline constexpr int kQToO13 = 13;
inline constexpr int kCountry14 = 14;
inline constexpr int kUmlaut15 = 15;
inline constexpr int kTrim18 = 18;
inline constexpr int kMoveSeparator21 = 21;
inline constexpr int kCountry22 = 22;
inline constexpr int kDigitLayout34 = 34;
inline constexpr int kNoPureText35 = 35;
inline constexpr int kLetterLayout39 = 39;
inline constexpr int kQToO42 = 42;
}  // namespace plate_country

// Everything the correction of one text depends on.
struct PlateRuleContext {
    int country = -1;                        // current country index
    int lane = 0;                            // for the log lines
    std::vector<std::wstring> laneRules;     // the lane's six rules (empty ones never match)
    std::vector<std::wstring> countryRules;  // the current country's rules (its rule count of them)
    bool replaceAll0O = false;               // the lane's "RuleExtReplaceAll-0O"
    bool debug = false;                      // dvlDebug: write the "Morvel getdata" lines
};

inline constexpr size_t kMaxPlateChars = 40;

// Letter/digit pattern of a text: 'A' for a-z/A-Z, 'D' for 0-9, 'S' for anything else.
std::wstring PlatePattern(std::wstring_view text);
// Distance between a text's pattern and a rule; 0 is a perfect fit.
int RuleDistance(std::wstring_view pattern, std::wstring_view rule);
// Converts look-alike characters to fit the rule, position by position.
void ApplyPlateRule(std::wstring& text, std::wstring_view rule, int country);
// Layout guesser of country 39 (letters around digits).
void FixLetterLayout(std::wstring& text);
// Layout guesser of country 34 (four digits).
void FixDigitLayout(std::wstring& text);
// The whole correction; false when the text is to be dropped. The text stays within 40 characters.
bool CorrectPlateText(std::wstring& text, const PlateRuleContext& context);

}  // namespace readmill
