// Plate text rules: the per-country corrections, the rule choice and the two layout guessers.
#include "readmill/recog/lane/plate_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace readmill {
namespace {

// Checks the plate text rules at two levels. A table runs whole texts through CorrectPlateText,
// while direct calls pin down RuleDistance, which scores a layout against a rule, and
// ApplyPlateRule, which bends a text to one rule. CorrectPlateText edits the text in place and
// returns whether the plate is kept, so a row expects either the corrected text or nullopt.
struct RuleCase {
    const char* name;
    int country;
    std::vector<std::wstring> laneRules;
    std::vector<std::wstring> countryRules;
    bool replace0O;
    std::wstring input;
    std::optional<std::wstring> expected;  // nullopt: dropped
};

// AB0123 is one change away from both AAADDD (0 to O) and ADDDDD (B to 8), so the tie rows differ
// only in list order and the later rule wins. Across the lists the lane rule wins the same tie.
TEST(PlateRules, CorrectPlateText) {
    const RuleCase cases[] = {
        {"country 18 trims both ends", 18, {}, {}, false, L"ABCD1234", L"BCD123"},
        {"country 18 short text stays", 18, {}, {}, false, L"ABC123", L"ABC123"},
        {"country 35 all letters dropped", 35, {}, {}, false, L"ABCDEF", std::nullopt},
        {"country 35 all digits dropped", 35, {}, {}, false, L"123456", std::nullopt},
        {"country 35 mixed stays", 35, {}, {}, false, L"ABC123", L"ABC123"},
        {"lane rule turns 0 into O", 1, {L"AAADDD"}, {}, false, L"AB0123", L"ABO123"},
        {"later rule wins a tie", 1, {L"AAADDD", L"ADDDDD"}, {}, false, L"AB0123", L"A80123"},
        {"tie, other order", 1, {L"ADDDDD", L"AAADDD"}, {}, false, L"AB0123", L"ABO123"},
        {"rule of another length never matches", 1, {L"AAADDDD"}, {}, false, L"AB0123", L"AB0123"},
        {"lane rule before country rule", 1, {L"AAADDD"}, {L"ADDDDD"}, false, L"AB0123", L"ABO123"},
        {"country rule when no lane rule fits", 1, {L""}, {L"AAADDD"}, false, L"AB0123", L"ABO123"},
        {"replace all 0 by O", 1, {}, {}, true, L"A0B00", L"AOBOO"},
        {"country 14 rule stands", 14, {}, {L"AADDDAA"}, false, L"AB123CD", L"AB123CD"},
        {"country 14 8 becomes B", 14, {}, {L"AADDDAA"}, false, L"A8123CD", L"AB123CD"},
        {"country 14 conversions", 14, {}, {}, false, L"UOI12", L"V0112"},
        {"country 15 umlauts", 15, {}, {}, false, L"Koln", L"K\u00D6ln"},
        {"country 13 Q to O", 13, {}, {}, false, L"QB123", L"OB123"},
        {"country 21 separator to the front", 21, {}, {}, false, L"AB-12", L"-AB12"},
        {"country 39 layout fits at once", 39, {}, {L"DDDDDDD"}, false, L"AB12CDE", L"AB12CDE"},
        {"country 39 layout converts", 39, {}, {}, false, L"A8I2CDE", L"AB12CDE"},
        {"country 34 layout fits", 34, {}, {}, false, L"AB1234CD", L"AB1234CD"},
        {"country 34 layout converts", 34, {}, {}, false, L"A81234CD", L"AB1234CD"},
        // Two letters among the last three reach the length rule; a 7-character layout would turn the 8.
        {"country 34 length 6 unchanged", 34, {}, {}, false, L"A812CD", L"A812CD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlateRuleContext ctx;
        ctx.country = c.country;
        ctx.laneRules = c.laneRules;
        ctx.countryRules = c.countryRules;
        ctx.replaceAll0O = c.replace0O;
        // A copy, because the correction overwrites its argument.
        std::wstring text = c.input;
        const bool kept = CorrectPlateText(text, ctx);
        EXPECT_EQ(kept, c.expected.has_value());
        // A dropped plate's text is not compared: callers can rely only on the return value there.
        if (c.expected) {
            EXPECT_EQ(text, *c.expected);
        }
    }
}

TEST(PlateRules, RuleDistance) {
    // An X in the rule accepts either kind of character at no cost.
    EXPECT_EQ(RuleDistance(L"AADDD", L"AXDDD"), 0);
    EXPECT_EQ(RuleDistance(L"AADDDD", L"AAADDD"), 1);
    EXPECT_EQ(RuleDistance(L"AADDDD", L"ADDDDD"), 1);
    // The cost is no plain count of mismatches: one costs 1, but four cost 8.
    EXPECT_EQ(RuleDistance(L"AAAA", L"DDDD"), 8);
}

TEST(PlateRules, ApplyPlateRuleCountry14UndoesWrongDigitCount) {
    // The 8 stands where a letter is due, but X and Y stand where digits are due and cannot become
    // any. The text must come back whole, with the 8 not left as B.
    std::wstring text = L"A81XYCD";
    ApplyPlateRule(text, L"AADDDAA", 14);
    EXPECT_EQ(text, L"A81XYCD");
    text = L"AB123CD";
    ApplyPlateRule(text, L"AADDDAA", 14);
    EXPECT_EQ(text, L"AB123CD");
}

TEST(PlateRules, LongTextIsCutTo40) {
    PlateRuleContext ctx;
    // All letters, so the default context must not act like country 35, which drops such a text.
    std::wstring text(60, L'A');
    EXPECT_TRUE(CorrectPlateText(text, ctx));
    EXPECT_EQ(text.size(), kMaxPlateChars);
}

}  // namespace
}  // namespace readmill
