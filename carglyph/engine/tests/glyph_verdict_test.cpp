// The shape tests on characters drawn from the system fonts, prepared as their callers prepare them.
// Each row names a test, the characters it separates and the verdict per face and ink height; the
// faces and heights are fixed, so every verdict is deterministic. A verdict our faces defeat stays
// pinned as it is.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "carglyph/engine/tests/shape_fixture.h"

namespace carglyph {
namespace {

using testing::Drawn;
using testing::GlyphSource;
using testing::Prep;
using testing::Preparation;

// How one test is called: the glyph's size (width 0: its own aspect), its preparation, the call.
struct Caller {
    // With 0 here, as for TellQFromZero or ScoreOne, only the height is fixed. The callbacks
    // therefore pass on d.width, the width the preparation arrived at, and not this field.
    int32_t width;
    // Height the glyph is prepared to, separate from the ink height it is drawn at: a character
    // drawn 24 or 48 high reaches TellHFromM at the same 36 x 36.
    int32_t height;
    // The preparation kind, with a number for the Percent and Bits entries. Gray and TwoClass
    // entries give no number and leave it at its default.
    Preparation prep;
    // Passed on to GlyphSource::Prepared with the size. Only TellIT17 asks for 1; the other
    // entries use 0.
    int margin;
    // Gives tests with different signatures one call shape, so Verdicts can run them alike. The
    // string is the first drawn character, which only TellIT17 and JudgeLeftSide use; fixed extra
    // arguments, such as the 255 of TestNShape or the "0" of TellQFromZero, are written into the
    // lambda and stay the same whichever character is drawn.
    std::function<CharBox(CarglyphEngine&, Drawn&, const std::string&)> run;
};

// Hands out a reference to a function-local static, so the table is built on the first call and
// the reference stays valid for the rest of the run.
const std::map<std::string, Caller>& Callers() {
    using E = CarglyphEngine;
    // The key is the only link between a row and its call: it must equal Row::test to the letter,
    // as Verdicts looks it up with at(). An entry that no row names is never run.
    static const std::map<std::string, Caller> callers = {
        {"TestMShapeA",
         {32,
          32,
          {Prep::Percent, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TestMShapeA(d.data(), d.width, d.height); }}},
        {"TellHFromM",
         {36,
          36,
          {Prep::Gray},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellHFromM(d.data(), d.width, d.height); }}},
        {"TestMShapeB",
         {36,
          36,
          {Prep::Gray},
          0,
          [](E& e, Drawn& d, auto&) { return e.TestMShapeB(d.data(), d.width, d.height); }}},
        {"TellHFromW",
         {36,
          36,
          {Prep::TwoClass},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellHFromW(d.data(), d.width, d.height); }}},
        {"TellMFromWRZero",
         {32,
          32,
          {Prep::Bits, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellMFromWRZero(d.data(), d.width, d.height); }}},
        {"TellHMW",
         {32,
          32,
          {Prep::Bits, 98},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellHMW(d.data(), d.width, d.height); }}},
        {"TestNShape",
         {36,
          36,
          {Prep::TwoClass},
          0,
          [](E& e, Drawn& d, auto&) { return e.TestNShape(d.data(), d.width, d.height, 255); }}},
        {"TestNShapeB",
         {32,
          32,
          {Prep::Percent, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TestNShapeB(d.data(), d.width, d.height); }}},
        {"TellMFromDoubleN",
         {32,
          32,
          {Prep::Percent, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellMFromDoubleN(d.data(), d.width, d.height); }}},
        {"TellNFromM",
         {32,
          32,
          {Prep::Percent, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellNFromM(d.data(), d.width, d.height); }}},
        {"TellVFromWMY",
         {32,
          32,
          {Prep::Percent, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellVFromWMY(d.data(), d.width, d.height); }}},
        {"TellQFromD",
         {32,
          32,
          {Prep::Percent, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellQFromD(d.data(), d.width, d.height); }}},
        {"TellQFromZero",
         {0,
          40,
          {Prep::Bits, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellQFromZero(d.data(), d.width, d.height, "0"); }}},
        {"TellCFromG",
         {32,
          32,
          {Prep::Percent, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellCFromG(d.data(), d.width, d.height); }}},
        {"TellFourFromZero",
         {32,
          32,
          {Prep::Bits, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellFourFromZero(d.data(), d.width, d.height, "0"); }}},
        {"TestZeroShape",
         {32,
          32,
          {Prep::Bits, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TestZeroShape(d.data(), d.width, d.height); }}},
        {"TellYFromT1",
         {32,
          32,
          {Prep::Gray},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellYFromT1(d.data(), d.width, d.height); }}},
        {"TellXFromY",
         {32,
          32,
          {Prep::Percent, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellXFromY(d.data(), d.width, d.height); }}},
        {"TellKFromX",
         {32,
          32,
          {Prep::Percent, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellKFromX(d.data(), d.width, d.height); }}},
        {"TestXShape",
         {32,
          32,
          {Prep::Percent, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TestXShape(d.data(), d.width, d.height); }}},
        {"ScoreOne",
         {0,
          30,
          {Prep::Percent, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.ScoreOne(d.data(), d.width, d.height); }}},
        {"TellIT17",
         {0,
          40,
          {Prep::Percent, 95},
          1,
          [](E& e, Drawn& d, const std::string& c) {
              // The character under test goes in as the reading to start from, and the verdict may
              // differ from it: the row for "J" passes "J" and expects "I".
              return e.TellIT17(d.data(), d.width, d.height, c.c_str());
          }}},
        {"TellJFromThreeNine",
         {26,
          32,
          {Prep::Percent, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellJFromThreeNine(d.data(), d.width, d.height); }}},
        {"TellFiveFromS",
         {40,
          40,
          {Prep::Percent, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellFiveFromS(d.data(), d.width, d.height); }}},
        {"TestTwoShapeA",
         {0,
          32,
          {Prep::Percent, 90},
          0,
          [](E& e, Drawn& d, auto&) { return e.TestTwoShapeA(d.data(), d.width, d.height); }}},
        {"TestTwoShapeB",
         {32,
          32,
          {Prep::Gray},
          0,
          [](E& e, Drawn& d, auto&) { return e.TestTwoShapeB(d.data(), d.width, d.height); }}},
        {"TellSevenFromTwo",
         {32,
          32,
          {Prep::Percent, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellSevenFromTwo(d.data(), d.width, d.height); }}},
        {"TestZShape",
         {32,
          32,
          {Prep::Percent, 95},
          0,
          [](E& e, Drawn& d, auto&) { return e.TestZShape(d.data(), d.width, d.height); }}},
        {"TestZShapeB",
         {32,
          32,
          {Prep::Percent, 100},
          0,
          [](E& e, Drawn& d, auto&) { return e.TestZShapeB(d.data(), d.width, d.height); }}},
        {"TestSixShape",
         {32,
          32,
          {Prep::TwoClass},
          0,
          [](E& e, Drawn& d, auto&) { return e.TestSixShape(d.data(), d.width, d.height); }}},
        {"TellBFromR",
         {32,
          32,
          {Prep::Gray},
          0,
          [](E& e, Drawn& d, auto&) { return e.TellBFromR(d.data(), d.width, d.height); }}},
        {"TestFShape",
         {0,
          32,
          {Prep::Percent, 100},
          0,
          [](E& e, Drawn& d, auto&) { return e.TestFShape(d.data(), d.width, d.height); }}},
        {"JudgeLeftSide",
         {32,
          32,
          {Prep::Gray},
          0,
          [](E& e, Drawn& d, const std::string& c) {
              // Working space with one byte per prepared pixel, created anew for each call so that
              // nothing carries over from the glyph before.
              std::vector<uint8_t> scratch(d.pixels.size());
              // This static method takes the height before the width and the engine as an
              // argument, unlike the member calls above. Both sizes are plain integers and this
              // entry asks for 32 x 32, so neither the compiler nor the verdicts would show them
              // swapped.
              const int32_t side =
                  CarglyphEngine::JudgeLeftSide(d.height, d.width, e, d.data(), scratch.data(), c.c_str());
              // The method returns a number and not a box, so it is wrapped into one to be
              // compared by label like the rest. The rows expect "1" for D and B, and "0" for 0
              // and 8.
              return testing::Verdict(side);
          }}},
    };
    return callers;
}

// Faces and ink heights every row is drawn in: DejaVu Sans Bold and Liberation Sans Bold, 24 and 48.
constexpr int kFaces[] = {0, 1};
// Heights run inside faces, so the four verdicts are face 0 at 24, face 0 at 48, face 1 at 24,
// face 1 at 48. "M M N N" thus means M in the first face and N in the second, at both heights.
// Another face or height lengthens the verdict strings of both tests below.
constexpr int kHeights[] = {24, 48};

// Holds pointers to string literals only, so the table needs no construction at run time and owns
// nothing.
struct Row {
    const char* test;
    const char* text;      // the characters drawn side by side ("NN": two N in one box)
    const char* verdicts;  // one label per face and height, in kFaces x kHeights order
};

const Row kRows[] = {
    {"TestMShapeA", "M", "* * * *"},
    {"TestMShapeA", "N", "* * * *"},
    {"TestMShapeA", "W", "* * * *"},
    {"TestMShapeA", "H", "* * * *"},
    {"TellHFromM", "M", "M M M M"},
    {"TellHFromM", "H", "H H H H"},
    {"TestMShapeB", "M", "M M M M"},
    {"TestMShapeB", "H", "* * * *"},
    {"TellHFromW", "H", "H H H H"},
    {"TellHFromW", "W", "H H H H"},
    {"TellMFromWRZero", "M", "M M M M"},
    {"TellMFromWRZero", "W", "M M M M"},
    {"TellMFromWRZero", "R", "M M M M"},
    {"TellMFromWRZero", "0", "0 0 0 0"},
    {"TellHMW", "H", "H H H H"},
    {"TellHMW", "M", "W W W W"},
    {"TellHMW", "W", "W W W W"},
    {"TellHMW", "N", "N N N N"},
    {"TestNShape", "N", "N N N N"},
    {"TestNShape", "H", "* * * *"},
    {"TestNShape", "M", "* * * *"},
    {"TestNShapeB", "N", "* * * *"},
    {"TestNShapeB", "H", "* * * *"},
    {"TellMFromDoubleN", "M", "M M M M"},
    {"TellMFromDoubleN", "NN", "M M M M"},
    {"TellNFromM", "N", "N N N N"},
    {"TellNFromM", "M", "M M N N"},
    {"TellVFromWMY", "V", "V V V V"},
    {"TellVFromWMY", "W", "W W W W"},
    {"TellVFromWMY", "M", "M M M M"},
    {"TellVFromWMY", "Y", "Y Y Y Y"},
    {"TellQFromD", "Q", "Q Q Q Q"},
    {"TellQFromD", "D", "D D D D"},
    {"TellQFromZero", "0", "0 0 0 0"},
    {"TellQFromZero", "Q", "Q Q Q Q"},
    {"TellCFromG", "C", "C C C C"},
    {"TellCFromG", "G", "G G G G"},
    {"TellFourFromZero", "0", "0 0 0 0"},
    {"TellFourFromZero", "4", "4 4 4 4"},
    {"TestZeroShape", "0", "0 0 0 0"},
    {"TestZeroShape", "Q", "0 0 0 0"},
    {"TellYFromT1", "Y", "Y Y Y Y"},
    {"TellYFromT1", "T", "T T T T"},
    {"TellYFromT1", "1", "T T T T"},
    {"TellXFromY", "X", "X X X X"},
    {"TellXFromY", "Y", "Y Y Y Y"},
    {"TellKFromX", "K", "K K K K"},
    {"TellKFromX", "X", "X X X X"},
    {"TestXShape", "X", "X X X X"},
    {"TestXShape", "Y", "* * * *"},
    {"TestXShape", "K", "* * * *"},
    {"ScoreOne", "1", "1 1 1 1"},
    {"ScoreOne", "I", "* * 1 1"},
    {"TellIT17", "1", "1 1 1 1"},
    {"TellIT17", "I", "I I I I"},
    {"TellIT17", "T", "T T T T"},
    {"TellIT17", "7", "7 7 7 7"},
    {"TellIT17", "J", "I I I I"},
    {"TellJFromThreeNine", "J", "J J J J"},
    {"TellJFromThreeNine", "3", "3 3 3 3"},
    {"TellJFromThreeNine", "9", "9 9 9 9"},
    {"TellFiveFromS", "5", "5 5 5 5"},
    {"TellFiveFromS", "S", "5 5 S S"},
    {"TestTwoShapeA", "2", "2 2 2 2"},
    {"TestTwoShapeA", "Z", "Z Z Z Z"},
    {"TestTwoShapeB", "2", "Z Z 2 2"},
    {"TestTwoShapeB", "Z", "Z Z 2 2"},
    {"TellSevenFromTwo", "2", "2 2 2 2"},
    {"TellSevenFromTwo", "7", "7 7 7 7"},
    {"TestZShape", "Z", "Z Z Z Z"},
    {"TestZShape", "4", "* * * *"},
    {"TestZShapeB", "Z", "Z Z Z Z"},
    {"TestZShapeB", "T", "* * * *"},
    {"TestSixShape", "6", "6 6 6 6"},
    {"TestSixShape", "G", "G G G G"},
    {"TellBFromR", "B", "B B B B"},
    {"TellBFromR", "R", "R R R R"},
    {"TestFShape", "F", "F F F F"},
    {"TestFShape", "E", "F F F F"},
    {"JudgeLeftSide", "0", "0 0 0 0"},
    {"JudgeLeftSide", "D", "1 1 1 1"},
    {"JudgeLeftSide", "8", "0 0 0 0"},
    {"JudgeLeftSide", "B", "1 1 1 1"},
};

// Runs one row over the faces and heights and joins the labels with spaces, so that a single
// string comparison shows the whole pattern when one of them differs.
std::string Verdicts(CarglyphEngine& engine, const GlyphSource& glyphs, const Row& row) {
    // at() throws for a name missing from the table, so a misspelt row fails the test and is not
    // skipped.
    const Caller& caller = Callers().at(row.test);
    std::ostringstream out;
    for (int face : kFaces)
        for (int height : kHeights) {
            // Drawn afresh for each call and not const, because the callbacks take it by plain
            // reference and a test may work in its pixels.
            Drawn d = glyphs.Prepared(row.text, face, height, caller.width, caller.height, caller.prep,
                                      caller.margin);
            // A width of 0 means there is no glyph to judge; the test is then not called and "?"
            // takes its place. The label is copied into the string before the returned box goes
            // away.
            const std::string label =
                d.width > 0 ? caller.run(engine, d, std::string(1, row.text[0])).label : "?";
            // tellp() is above 0 only once something has been written, so no space leads the
            // string. An empty label becomes "-", which keeps the four positions countable.
            out << (out.tellp() > 0 ? " " : "") << (label.empty() ? "-" : label);
        }
    return out.str();
}

TEST(ShapeGlyphs, VerdictsPerFaceAndHeight) {
    GlyphSource glyphs;
    // Without the fonts no verdict means anything, so the test stops here with the source's own
    // error.
    ASSERT_TRUE(glyphs.ok()) << glyphs.error();
    // One engine serves the whole table, so anything a test leaves behind in it is there for the
    // rows that follow.
    auto engine = testing::ShapeEngine();
    for (const Row& row : kRows)
        EXPECT_EQ(Verdicts(*engine, glyphs, row), row.verdicts) << row.test << " on " << row.text;
}

// The 0/8/B/D re-check on boxes around drawn characters, each read first as itself and then as its
// look-alike. 8 and B follow the drawing alone; a 0 or D whose left side is straight keeps its reading.
TEST(ShapeGlyphs, RoundCharactersRechecked) {
    GlyphSource glyphs;
    ASSERT_TRUE(glyphs.ok()) << glyphs.error();
    auto engine = testing::ShapeEngine();
    // Shared by the calls below and not cleared between them. 200 x 200 leaves ample room: 48 of
    // ink with a margin of 3 on both sides makes 54 rows.
    std::vector<uint8_t> scratch(200 * 200), work(200 * 200);
    const struct {
        char drawn;
        const char* readings;  // the box is read as each of these in turn
        // "D0" for a drawn D means that read as D it stays D and read as 0 it stays 0. "88" for a
        // drawn 8 means that the reading B was corrected to 8.
        const char* verdicts;  // per face and height, per reading
    } rows[] = {
        {'0', "0D", "00 00 00 00"},
        {'D', "D0", "D0 D0 D0 D0"},
        {'8', "8B", "88 88 88 88"},
        {'B', "B8", "BB BB BB BB"},
    };
    for (const auto& row : rows) {
        std::ostringstream out;
        for (int face : kFaces)
            for (int height : kHeights) {
                // Drawn once and used for both readings, with a margin of 3 around the character
                // that the box below has to leave out.
                const Drawn box = glyphs.Box(std::string(1, row.drawn), face, height, 3);
                out << (out.tellp() > 0 ? " " : "");
                for (const char* r = row.readings; *r != 0; ++r) {
                    // A new box for each reading, since the re-check writes its answer into the
                    // label; reusing it would start the second reading from the first one's
                    // result.
                    CharBox b;
                    b.x = 3;
                    b.y = 3;
                    // Takes the margin off both sides, 2 x 3 = 6, to match the offset of 3 above.
                    // A different margin in the Box call has to change these four values too.
                    b.width = box.width - 6;
                    b.height = box.height - 6;
                    // Sets the first character only. The label is streamed as a string below, so
                    // this counts on a new box having a zeroed label.
                    b.label[0] = *r;
                    // Takes the whole drawn plane with its own width, not the width of the
                    // character box, and a list of boxes, here a single one.
                    CarglyphEngine::RecheckRoundChars(*engine, scratch.data(), work.data(), box.pixels.data(),
                                                      box.width, &b, 1);
                    out << b.label;
                }
            }
        EXPECT_EQ(out.str(), row.verdicts) << row.drawn;
    }
}

}  // namespace
}  // namespace carglyph
