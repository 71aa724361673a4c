// The per-country plate rules on readings: pattern choice and rewrite, the replace-all switches and
// their country exceptions, the Irish repairs, and the position rules of Hong Kong and Brazil on
// labelled boxes laid out as plates.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"

namespace carglyph {
namespace {

// A plate laid out as rows of boxes: each character of `text` gets a box `pitch` pixels right of the
// one before, on the row's y.
struct Plate {
    std::vector<CharBox> boxes;

    // Appends, so the records stand in the order of the calls, one row after the other. The
    // defaults leave a gap of 20 - 14 = 6 pixels between neighbours and give an aspect of 14 * 100
    // / 30 = 46, the figures the gap and aspect cases below build on.
    Plate& Row(const std::string& text, int32_t y, int32_t x0 = 0, int32_t pitch = 20, int32_t width = 14,
               int32_t height = 30) {
        for (size_t i = 0; i < text.size(); ++i) {
            CharBox b;
            b.x = x0 + static_cast<int32_t>(i) * pitch;
            b.y = y;
            b.width = width;
            b.height = height;
            b.label[0] = text[i];
            b.score = 100;
            boxes.push_back(b);
        }
        return *this;
    }
    // Moves records `from` .. end right by `dx`, widening the gap before `from`.
    Plate& Widen(size_t from, int32_t dx) {
        for (size_t i = from; i < boxes.size(); ++i) boxes[i].x += dx;
        return *this;
    }
    std::string Readings() const {
        std::string s;
        for (const CharBox& b : boxes) s += b.label[0];
        return s;
    }
};

std::unique_ptr<CarglyphEngine> RuleEngine(const char* country) {
    auto engine = std::make_unique<CarglyphEngine>();
    CopyLabel(engine->Params.Country, country);
    return engine;
}

// Puts a reading with its boxes into the engine's result fields.
void SetResult(CarglyphEngine& e, const std::string& text, const Plate& plate) {
    std::memset(e.ResultText, 0, sizeof e.ResultText);
    std::memcpy(e.ResultText, text.data(), text.size());
    e.ResultLength = static_cast<int32_t>(text.size());
    for (size_t i = 0; i < plate.boxes.size() && i < 40; ++i) {
        const CharBox& b = plate.boxes[i];
        e.ResultChars[i] = ResultChar{b.y, b.y + b.height, b.x, b.x + b.width, 0};
    }
}

struct StringCase {
    const char* name;
    const char* country;
    // A marks a letter place and D a digit place. CA1Z34A8 already fits AADDDDAA at six of eight
    // places but DDAAAADD at only two, so AADDDDAA is chosen although it stands second in its
    // list; then Z becomes 2 and 8 becomes B.
    std::vector<std::string> rules;
    // Zero with a pattern in the list stores the pattern but leaves it unused: 10B0 keeps its 1
    // and only the switch from 0 to O acts, giving 1OBO.
    int32_t ruleCount;  // -1: the number of rules
    int32_t replace0O, replace1I, replaceI1;
    const char* text;
    bool twoRows;  // the second half of the text one row lower
    const char* expected;
};

// The country decides some repairs: in a letter place 3 and 9 become B for Italy but stay under
// Global, and 6 ends as C under Global but as G for Bulgaria. The two-row Bulgarian case needs no
// pattern: the upper 1234 turns into IZ3A, where 3 stays, and the lower 5678 is kept.
TEST(StringRules, PatternsSwitchesAndCountryExceptions) {
    const std::vector<StringCase> cases = {
        {"two-row Bulgarian plate takes letters above, digits below",
         "Bulgaria",
         {},
         -1,
         0,
         0,
         0,
         "12345678",
         true,
         "IZ3A5678"},
        {"one-row Bulgarian plate without patterns keeps its digits",
         "Bulgaria",
         {},
         -1,
         0,
         0,
         0,
         "12345678",
         false,
         "12345678"},
        {"two-row test is for Bulgaria only", "Global", {}, -1, 0, 0, 0, "12345678", true, "12345678"},
        {"Bulgarian J reads 3", "Bulgaria", {}, -1, 0, 0, 0, "CAJ123", false, "CA3123"},
        {"the best pattern is chosen and fits",
         "Global",
         {"AADDDDAA", "DDAAAADD"},
         -1,
         0,
         0,
         0,
         "CA1234AB",
         false,
         "CA1234AB"},
        {"the best pattern rewrites look-alikes",
         "Global",
         {"DDAAAADD", "AADDDDAA"},
         -1,
         0,
         0,
         0,
         "CA1Z34A8",
         false,
         "CA1234AB"},
        {"Italy: 3, 8 and 9 in letter places",
         "Italy",
         {"AAAADDDD"},
         -1,
         0,
         0,
         0,
         "3B891234",
         false,
         "BBBB1234"},
        {"elsewhere only 8 in letter places",
         "Global",
         {"AAAADDDD"},
         -1,
         0,
         0,
         0,
         "3B891234",
         false,
         "3BB91234"},
        {"6 in a letter place ends as C", "Global", {"DDDDAAA"}, -1, 0, 0, 0, "1234567", false, "1234SCZ"},
        {"Bulgaria keeps G", "Bulgaria", {"DDDDAAA"}, -1, 0, 0, 0, "1234567", false, "1234SGZ"},
        {"a dash blocks every pattern", "Global", {"AAAADDDD"}, -1, 0, 0, 0, "3B8-1234", false, "3B8-1234"},
        {"a lower-case pattern counts as well", "Global", {"aadd"}, -1, 0, 0, 0, "8Z0S", false, "BZ05"},
        {"a pattern of another length is not used", "Global", {"AAA"}, -1, 0, 0, 0, "8Z05", false, "8Z05"},
        {"a pattern scoring 0 is never chosen", "Global", {"AAAA"}, -1, 0, 0, 0, "1234", false, "1234"},
        {"RuleCount 0 keeps the switches, not the patterns",
         "Global",
         {"AAAA"},
         0,
         1,
         0,
         0,
         "10B0",
         false,
         "1OBO"},
        {"both 1/I switches end as 1", "Global", {}, -1, 0, 1, 1, "1I1I", false, "1111"},
        {"0 in a letter place becomes O under the switch",
         "Global",
         {"AADD"},
         -1,
         1,
         0,
         0,
         "A012",
         false,
         "AO12"},
        {"0 in a letter place becomes D", "Global", {"AADD"}, -1, 0, 0, 0, "A012", false, "AD12"},
        {"Argentina keeps a 0 in a letter place", "Argentina", {"AADD"}, -1, 0, 0, 0, "A012", false, "A012"},
        {"O stays in a digit place", "Global", {"AADD"}, -1, 0, 0, 0, "ABOQ", false, "ABO0"},
        {"Bulgarian middle letters follow their neighbours",
         "Bulgaria",
         {"A-ADDDD"},
         -1,
         0,
         0,
         0,
         "A5C1234",
         false,
         "ASC1234"},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = RuleEngine(c.country);
        for (size_t k = 0; k < c.rules.size(); ++k) CopyLabel(e->Params.Rules[k], c.rules[k].c_str());
        e->Params.RuleCount = c.ruleCount < 0 ? static_cast<int32_t>(c.rules.size()) : c.ruleCount;
        e->Params.RuleExtReplaceAll0O = c.replace0O;
        e->Params.RuleExtReplaceAll1I = c.replace1I;
        e->Params.RuleExtReplaceAllI1 = c.replaceI1;
        const std::string text = c.text;
        const size_t half = text.size() / 2;
        Plate plate;
        if (c.twoRows)
            plate.Row(text.substr(0, half), 0).Row(text.substr(half), 35);
        else
            plate.Row(text, 0);
        SetResult(*e, text, plate);
        e->ApplyStringRules();
        EXPECT_STREQ(e->ResultText, c.expected);
        EXPECT_EQ(e->ResultLength, static_cast<int32_t>(text.size()));
    }
}

TEST(StringRules, OutOfRangeLengthAndCountStayInsideTheText) {
    auto e = RuleEngine("Bulgaria");
    CopyLabel(e->Params.Rules[0], "AAAA");
    e->Params.RuleCount = 99;
    e->ResultLength = 1000;
    std::memset(e->ResultText, '8', sizeof e->ResultText - 1);
    e->ApplyStringRules();  // no pattern of 39 characters: only the switches run
    // The pattern AAAA would have turned an 8 into B, so the surviving 8 shows that the text,
    // limited to 39 characters, did not match it.
    EXPECT_EQ(e->ResultText[0], '8');
    e->ResultLength = -5;
    e->ApplyStringRules();
    // The fill above stopped short of the last byte, so a zero here shows that neither call wrote
    // over the terminator.
    EXPECT_EQ(e->ResultText[39], '\0');
}

struct IrishCase {
    const char* text;
    int32_t dashes;
    // Moves record 4 and those after it, so the gap behind record 3 grows from 6 to 26 pixels. In
    // 12L5123 that ties the 5 to the county and makes it S; with even gaps it stays a digit of the
    // serial.
    bool wideGapAfter3;
    const char* expected;
};

// These readings are two year digits, a county of one or two letters and a serial, and a character
// is repaired for the part it falls in. B1C1234 takes two steps: B looks like 8, but 81 is not
// accepted as a year, so the result is 01. In 1DT5123 the D becomes the year digit 0 and the 5 the
// county letter S.
TEST(IrishRules, YearCountyAndSerialRepairs) {
    const std::vector<IrishCase> cases = {
        {"12LX1234", 0, false, "12LK1234"},
        {"I2D1Q34", 0, false, "12D1034"},  // I and J read 1, Q reads 0
        {"12T1234", 0, false, "12D1234"},  // T between digits is the county D
        {"9A01234", 2, false, "94D1234"},  // with two separators: 9A0 is year 94, county D
        {"9A01234", 0, false, "9A01234"},
        {"12YY123", 2, false, "12WW123"},
        {"B1C1234", 0, false, "01C1234"},  // year look-alikes, then 81 is no year
        {"1EC123", 0, false, "11C123"},
        {"12C1P3S", 0, false, "12C1835"},  // the serial takes digit forms
        {"0AB12CD", 0, false, "DAB12CD"},  // letters after a letter: the first is a letter too
        // The two-letter county codes.
        {"12M0123", 0, false, "12MO123"},
        {"12DY123", 0, false, "12OY123"},
        {"12KX123", 0, false, "12KK123"},
        {"12XK123", 0, false, "12KK123"},
        {"12RE123", 0, false, "12KE123"},
        {"12KF123", 0, false, "12KE123"},
        {"1DT5123", 0, false, "10TS123"},  // a year look-alike keeps T before 5
        {"12TH123", 0, false, "12TN123"},
        {"128N123", 0, false, "12RN123"},
        {"12RW123", 0, false, "12RN123"},
        {"12L0123", 0, false, "12LD123"},
        {"12WK123", 0, false, "12WX123"},
        {"12M1123", 0, false, "12MH123"},
        {"12L5123", 0, false, "12L5123"},
        {"12L5123", 0, true, "12LS123"},
    };
    for (const IrishCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.wideGapAfter3 ? " wide gap" : ""));
        auto e = RuleEngine("Ireland");
        // The separator count is an input of its own, set beside the text: 9A01234 becomes 94D1234
        // with two of them and stays as it is with none.
        e->IrelandDashCount = c.dashes;
        Plate plate;
        plate.Row(c.text, 0);
        if (c.wideGapAfter3) plate.Widen(4, 20);
        SetResult(*e, c.text, plate);
        e->ApplyRuleIreland();
        EXPECT_STREQ(e->ResultText, c.expected);
    }
}

struct ListCase {
    const char* name;
    Plate plate;
    const char* expected;
};

void RunListCases(const char* country, const std::vector<ListCase>& cases,
                  void (CarglyphEngine::*rule)(CharBox*, int32_t&)) {
    // Each case is copied, since the rule rewrites the labels in place and the table is const.
    for (ListCase c : cases) {
        SCOPED_TRACE(c.name);
        auto e = RuleEngine(country);
        const int32_t before = static_cast<int32_t>(c.plate.boxes.size());
        int32_t count = before;
        (e.get()->*rule)(c.plate.boxes.data(), count);
        EXPECT_EQ(c.plate.Readings(), c.expected);
        // The count goes in by reference, yet the rules must not shorten the list: a discarded
        // record keeps its place and reads *.
        EXPECT_EQ(count, before);
    }
}

// In the one-row case the second part starts at 70, behind a box that ends at 54, so its gap of 16
// beats the usual 6; 281 is read as letters and IS4 as digits. For nine records the gap after the
// sixth is 66 / 30 = 2.2 heights with 60 extra pixels and 59 / 30 = 1.96 with 53; only the wider
// one discards the last three.
TEST(HongKongRule, RowsGapsAndEnds) {
    RunListCases(
        "HK",
        {
            {"two rows: letters above, digits below", Plate().Row("28", 0).Row("IZSD", 30, 0), "ZB1250"},
            {"a T of aspect 46 below stays", Plate().Row("28", 0).Row("T234", 30, 0), "ZBT234"},
            {"one row: the widest gap splits", Plate().Row("281", 0).Row("IS4", 0, 70), "ZBI154"},
            {"nine records, a gap of 2.2 heights after the sixth", Plate().Row("ABC123456", 0).Widen(6, 60),
             "ABC123***"},
            {"nine records, a gap of 1.96 heights", Plate().Row("ABC123456", 0).Widen(6, 53), "ABC123456"},
            {"seven records: a leading I goes", Plate().Row("IAB1234", 0), "*AB1234"},
            {"four records: I reads 1", Plate().Row("I2I4", 0), "1214"},
        },
        &CarglyphEngine::ApplyRuleHK);
}

// Aspect is width times 100 over height without the fraction: 10 * 100 / 30 = 33 and 11 * 100 / 30
// = 36. At 33 the T becomes 1, while at 36 the Y is kept.
TEST(HongKongRule, NarrowTOrYInTheDigitsReadsOne) {
    auto e = RuleEngine("HK");
    Plate plate;
    plate.Row("AB", 0).Row("T2Y4", 30, 0);
    plate.boxes[2].width = 10;  // aspect 33
    plate.boxes[4].width = 11;  // aspect 36
    int32_t count = 6;
    e->ApplyRuleHK(plate.boxes.data(), count);
    EXPECT_EQ(plate.Readings(), "AB12Y4");
}

// Records count from 0, so a gap after record 1 leaves two letters in front. With seven records a
// split after 1 or 2 turns 81 into BI or 81I into BII, and the rest into digits. A gap after
// record 3, six records split after record 1, and a plate of eight leave the reading untouched.
TEST(BrazilRule, LettersBeforeTheWidestGap) {
    RunListCases("Brazil",
                 {
                     {"seven, gap after record 1", Plate().Row("81IZ4S6", 0).Widen(2, 20), "BI12456"},
                     {"seven, gap after record 2", Plate().Row("81IZ4S6", 0).Widen(3, 20), "BII2456"},
                     {"seven, gap after record 3", Plate().Row("81IZ4S6", 0).Widen(4, 20), "81IZ4S6"},
                     {"six, gap after record 2", Plate().Row("8I1Z4S", 0).Widen(3, 20), "BII245"},
                     {"six, gap after record 1", Plate().Row("8I1Z4S", 0).Widen(2, 20), "8I1Z4S"},
                     {"eight records", Plate().Row("81IZ4S6D", 0).Widen(3, 20), "81IZ4S6D"},
                 },
                 &CarglyphEngine::ApplyRuleBrazil);
}

TEST(ListRules, EmptyListsAreLeftAlone) {
    auto e = RuleEngine("HK");
    CharBox box;
    int32_t count = 0;
    // The pointer refers to a single blank box, so a rule that relabelled a first record despite
    // the zero count would show in the label.
    e->ApplyRuleHK(&box, count);
    e->ApplyRuleBrazil(&box, count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(box.label[0], '\0');
}

}  // namespace
}  // namespace carglyph
