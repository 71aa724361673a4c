// The character shape tests on small drawn characters: the size rules and their answers, the rows and
// columns that decide a branch, the country exceptions, and every test run over blank, inked and
// single-stroke pictures of the sizes the callers pass and of sizes below each rule.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "carglyph/engine/char_list.h"
#include "carglyph/engine/tests/shape_fixture.h"

namespace carglyph {
namespace {

using testing::Drawn;
using testing::Fill;
using testing::Plain;

using Call = std::function<CharBox(CarglyphEngine&, Drawn&)>;

// Every test with the verdicts it may give.
struct ShapeTest {
    const char* name;
    Call call;
    std::set<std::string> verdicts;
};

const std::vector<ShapeTest>& AllTests() {
    using E = CarglyphEngine;
    static const std::vector<ShapeTest> tests = {
        {"TestMShapeA",
         [](E& e, Drawn& d) { return e.TestMShapeA(d.data(), d.width, d.height); },
         {"*", "M"}},
        {"TellHFromM",
         [](E& e, Drawn& d) { return e.TellHFromM(d.data(), d.width, d.height); },
         {"*", "M", "H"}},
        {"TestMShapeB",
         [](E& e, Drawn& d) { return e.TestMShapeB(d.data(), d.width, d.height); },
         {"*", "M"}},
        {"TellHFromW",
         [](E& e, Drawn& d) { return e.TellHFromW(d.data(), d.width, d.height); },
         {"*", "H", "W"}},
        {"TellMFromWRZero",
         [](E& e, Drawn& d) { return e.TellMFromWRZero(d.data(), d.width, d.height); },
         {"M", "W", "R", "0", "*"}},
        {"TellHMW",
         [](E& e, Drawn& d) { return e.TellHMW(d.data(), d.width, d.height); },
         {"W", "H", "M", "N"}},
        {"TestNShapeB",
         [](E& e, Drawn& d) { return e.TestNShapeB(d.data(), d.width, d.height); },
         {"*", "N"}},
        {"TestNShape255",
         [](E& e, Drawn& d) { return e.TestNShape(d.data(), d.width, d.height, 255); },
         {"*", "N"}},
        {"TestNShape1",
         [](E& e, Drawn& d) { return e.TestNShape(d.data(), d.width, d.height, 1); },
         {"*", "N"}},
        {"TellMFromDoubleN",
         [](E& e, Drawn& d) { return e.TellMFromDoubleN(d.data(), d.width, d.height); },
         {"*", "M", "NN"}},
        {"TellNFromM",
         [](E& e, Drawn& d) { return e.TellNFromM(d.data(), d.width, d.height); },
         {"*", "N", "M"}},
        {"TellVFromWMY",
         [](E& e, Drawn& d) { return e.TellVFromWMY(d.data(), d.width, d.height); },
         {"*", "V", "W", "M", "Y"}},
        {"TellQFromD", [](E& e, Drawn& d) { return e.TellQFromD(d.data(), d.width, d.height); }, {"Q", "D"}},
        {"TellQFromZero",
         [](E& e, Drawn& d) { return e.TellQFromZero(d.data(), d.width, d.height, "0"); },
         {"0", "Q"}},
        {"TellCFromG",
         [](E& e, Drawn& d) { return e.TellCFromG(d.data(), d.width, d.height); },
         {"*", "C", "G"}},
        {"TellFourFromZero",
         [](E& e, Drawn& d) { return e.TellFourFromZero(d.data(), d.width, d.height, "0"); },
         {"0", "4"}},
        {"TestZeroShape",
         [](E& e, Drawn& d) { return e.TestZeroShape(d.data(), d.width, d.height); },
         {"*", "0", "Q"}},
        {"TellYFromT1",
         [](E& e, Drawn& d) { return e.TellYFromT1(d.data(), d.width, d.height); },
         {"*", "Y", "T", "1"}},
        {"TellXFromY",
         [](E& e, Drawn& d) { return e.TellXFromY(d.data(), d.width, d.height); },
         {"*", "Y", "X"}},
        {"TellKFromX",
         [](E& e, Drawn& d) { return e.TellKFromX(d.data(), d.width, d.height); },
         {"*", "K", "X"}},
        {"ScoreOne", [](E& e, Drawn& d) { return e.ScoreOne(d.data(), d.width, d.height); }, {"", "*", "1"}},
        {"TellIT17",
         [](E& e, Drawn& d) { return e.TellIT17(d.data(), d.width, d.height, "1"); },
         {"*", "1", "I", "T", "J"}},
        {"TellIT17seven",
         [](E& e, Drawn& d) { return e.TellIT17(d.data(), d.width, d.height, "7"); },
         {"*", "1", "7"}},
        {"TestXShape", [](E& e, Drawn& d) { return e.TestXShape(d.data(), d.width, d.height); }, {"*", "X"}},
        {"TellJFromThreeNine",
         [](E& e, Drawn& d) { return e.TellJFromThreeNine(d.data(), d.width, d.height); },
         {"J", "3", "9"}},
        {"TellFiveFromS",
         [](E& e, Drawn& d) { return e.TellFiveFromS(d.data(), d.width, d.height); },
         {"*", "5", "S"}},
        {"TestSixShape",
         [](E& e, Drawn& d) { return e.TestSixShape(d.data(), d.width, d.height); },
         {"6", "G"}},
        {"TellBFromR",
         [](E& e, Drawn& d) { return e.TellBFromR(d.data(), d.width, d.height); },
         {"*", "B", "R"}},
        {"TestTwoShapeA",
         [](E& e, Drawn& d) { return e.TestTwoShapeA(d.data(), d.width, d.height); },
         {"2", "Z"}},
        {"TestTwoShapeB",
         [](E& e, Drawn& d) { return e.TestTwoShapeB(d.data(), d.width, d.height); },
         {"*", "2", "Z"}},
        {"TellZFromTwo",
         [](E& e, Drawn& d) { return e.TellZFromTwo(d.data(), d.width, d.height, d.height); },
         {"*", "Z", "2"}},
        {"TellSevenFromTwo",
         [](E& e, Drawn& d) { return e.TellSevenFromTwo(d.data(), d.width, d.height); },
         {"*", "2", "7"}},
        {"TestZShape", [](E& e, Drawn& d) { return e.TestZShape(d.data(), d.width, d.height); }, {"*", "Z"}},
        {"TestZShapeB",
         [](E& e, Drawn& d) { return e.TestZShapeB(d.data(), d.width, d.height); },
         {"*", "Z"}},
        {"TestFShape", [](E& e, Drawn& d) { return e.TestFShape(d.data(), d.width, d.height); }, {"*", "F"}},
    };
    return tests;
}

Call Find(const char* name) {
    for (const ShapeTest& t : AllTests())
        if (std::strcmp(t.name, name) == 0) return t.call;
    return nullptr;
}

// Blank, inked (255 and 1), a vertical and a horizontal stroke, and a ring, at one size.
std::vector<Drawn> Pictures(int32_t w, int32_t h) {
    std::vector<Drawn> pictures = {Plain(w, h, 0), Plain(w, h, 255), Plain(w, h, 1),
                                   Plain(w, h, 0, {{w / 3, 0, std::max(1, w / 4), h}}),
                                   Plain(w, h, 0, {{0, h / 2, w, std::max(1, h / 8)}})};
    Drawn ring = Plain(w, h, 255);
    for (int32_t y = h / 4; y < h - h / 4; ++y)
        for (int32_t x = w / 4; x < w - w / 4; ++x) ring.pixels[static_cast<size_t>(y) * w + x] = 0;
    pictures.push_back(ring);
    return pictures;
}

TEST(ShapeTests, EveryTestStaysInsideEveryPicture) {
    // The sizes the callers pass, and sizes below every size rule.
    const std::pair<int32_t, int32_t> sizes[] = {{32, 32}, {36, 36}, {40, 40}, {26, 32},  {12, 30}, {13, 40},
                                                 {31, 31}, {32, 31}, {5, 5},   {3, 3},    {2, 2},   {1, 1},
                                                 {1, 32},  {32, 1},  {0, 0},   {201, 201}};
    auto engine = testing::ShapeEngine();
    for (const auto& [w, h] : sizes)
        for (const ShapeTest& t : AllTests())
            for (Drawn& picture : Pictures(w, h)) {
                const CharBox verdict = t.call(*engine, picture);
                EXPECT_TRUE(t.verdicts.count(verdict.label))
                    << t.name << " on " << w << "x" << h << ": " << verdict.label;
            }
}

TEST(ShapeTests, MeasuresStayInsideEveryPicture) {
    auto engine = testing::ShapeEngine();
    std::vector<uint8_t> scratch(200 * 200), work(200 * 200);
    // Profiles, the middle band and the left-side measures at the callers' sizes and below.
    const std::pair<int32_t, int32_t> sizes[] = {{32, 32}, {16, 40}, {40, 40}, {5, 40}, {1, 40},
                                                 {4, 4},   {3, 2},   {1, 1},   {2, 5}};
    for (const auto& [w, h] : sizes)
        for (Drawn& d : Pictures(w, h)) {
            engine->MeasureTopProfile(w, h, d.data(), h);
            engine->MeasureTopProfile(w, h, d.data(), h / 2);
            CarglyphEngine::HasSolidMiddleBand(*engine, w, h, d.data());
            CarglyphEngine::MeasureLeftBulge(d.data(), w, *engine, h);
            CountLeftEdgeShiftsUpper(h, d.data(), w);
            CountRightBulgeRows(h, d.data(), w);
            EXPECT_LE(CarglyphEngine::JudgeLeftSide(h, w, *engine, d.data(), scratch.data(), "8"), 3);
            if (h >= 40) {
                engine->MeasureKArms(w, d.data(), h / 2);
                CountLeftBulgeRows(d.data(), w);
                EXPECT_LE(CarglyphEngine::HasStraightLeftSide(d.data(), scratch.data(), w, "8"), 1);
            }
            if (h >= 32) {
                EXPECT_LE(CarglyphEngine::IsLeftEdgeSteady(d.data(), w), 1);
            }
        }
    // Boxes of every shape over a 40 x 30 gray source, reaching out at the left and right.
    Drawn source = Plain(40, 30, 200, {{5, 5, 4, 20}, {20, 3, 12, 2}}, 20);
    const CharBox boxes[] = {{0, 0, 40, 30}, {-3, 2, 10, 20}, {35, 0, 10, 30}, {10, 2, 1, 6},
                             {10, 2, 30, 6}, {2, 2, 3, 25},   {0, 0, 1, 30}};
    for (const char* label : {"0", "D", "8", "B"})
        for (CharBox box : boxes) {
            CopyLabel(box.label, label);
            CarglyphEngine::RecheckRoundChars(*engine, scratch.data(), work.data(), source.data(), 40, &box,
                                              1);
            EXPECT_TRUE(std::strchr("0D8B", box.label[0])) << box.label;
        }
}

TEST(ShapeTests, SizeRulesGiveTheirOwnAnswers) {
    const struct {
        const char* test;
        int32_t w, h;
        const char* label;
        int32_t score;
    } cases[] = {
        {"TellHFromM", 32, 31, "*", 0},      {"TellHFromW", 201, 201, "*", 0},
        {"TellMFromWRZero", 32, 31, "M", 0}, {"TellHMW", 31, 32, "W", 0},
        {"TellMFromDoubleN", 0, 0, "*", 0},  {"TellNFromM", 32, 30, "*", 0},
        {"TestMShapeA", 201, 32, "*", 0},    {"TellCFromG", 31, 31, "*", 0},
        {"TellCFromG", 32, 31, "*", 0},      {"TestSixShape", 31, 32, "6", 0},
        {"TestSixShape", 32, 201, "6", 0},   {"TellBFromR", 32, 33, "*", 0},
        {"TestTwoShapeA", 1, 32, "2", 0},    {"TestTwoShapeB", 0, 0, "*", 0},
        {"TellSevenFromTwo", 0, 5, "*", 0},  {"TellYFromT1", 30, 32, "*", 0},
        {"TellXFromY", 30, 32, "*", 0},      {"TellKFromX", 30, 32, "*", 0},
        {"TellIT17", 2, 40, "*", 0},         {"TellIT17", 10, 12, "*", 0},
        {"TellIT17", 301, 40, "*", 0},       {"TellFourFromZero", 0, 0, "0", 0},
    };
    auto engine = testing::ShapeEngine();
    for (const auto& c : cases) {
        Drawn d = Plain(std::max(c.w, 1), std::max(c.h, 1), 255);
        d.width = c.w;
        d.height = c.h;
        const CharBox verdict = Find(c.test)(*engine, d);
        EXPECT_STREQ(verdict.label, c.label) << c.test << " " << c.w << "x" << c.h;
        EXPECT_EQ(verdict.score, c.score) << c.test << " " << c.w << "x" << c.h;
    }
    Drawn tall = Plain(10, 400, 255);
    const CharBox tooTall = engine->ScoreOne(tall.data(), 10, 400);
    EXPECT_STREQ(tooTall.label, "");
    EXPECT_EQ(tooTall.score, 0);
}

// A C whose lower bowl reaches up to row 19, with a bar right of centre on rows 19 to 21.
Drawn CWithLowerBar() {
    return Plain(32, 32, 0, {{2, 2, 28, 6}, {2, 2, 6, 28}, {2, 24, 28, 6}, {27, 19, 3, 11}, {12, 19, 18, 3}});
}

TEST(TellCFromG, OnlyItalyLooksForTheLowerBar) {
    Drawn c = CWithLowerBar();
    auto global = testing::ShapeEngine("Global");
    auto italy = testing::ShapeEngine("Italy");
    const CharBox g = global->TellCFromG(c.data(), 32, 32);
    EXPECT_STREQ(g.label, "C");
    EXPECT_EQ(g.score, 80);
    EXPECT_STREQ(italy->TellCFromG(c.data(), 32, 32).label, "G");
    // Without the bar Italy keeps the C as well.
    Drawn plain = Plain(32, 32, 0, {{2, 2, 28, 6}, {2, 2, 6, 28}, {2, 24, 28, 6}});
    EXPECT_STREQ(italy->TellCFromG(plain.data(), 32, 32).label, "C");
}

// A Y whose arms meet the stem at row `crotch`; the stem's left side steps right twice below it.
Drawn YShape(int32_t crotch) {
    Drawn d = Plain(32, 32, 0);
    auto ink = [&](int32_t x, int32_t y) { d.pixels[static_cast<size_t>(y) * 32 + x] = 255; };
    for (int32_t y = 0; y < crotch; ++y)
        for (int32_t k = 0; k < 3; ++k) {
            ink(2 + y / 2 + k, y);
            ink(29 - y / 2 - k, y);
        }
    for (int32_t y = crotch; y < 32; ++y) {
        const int32_t x0 = 13 + (y >= crotch + 8) + (y >= crotch + 12);
        for (int32_t x = x0; x <= 18; ++x) ink(x, y);
    }
    return d;
}

TEST(TellVFromWMY, ItalyNeedsTheCrotchTwoRowsHigher) {
    const struct {
        int32_t crotch;
        const char* global;
        const char* italy;
    } cases[] = {{14, "Y", "Y"}, {16, "Y", "V"}, {17, "Y", "V"}, {19, "V", "V"}};
    auto global = testing::ShapeEngine("Global");
    auto italy = testing::ShapeEngine("Italy");
    for (const auto& c : cases) {
        Drawn d = YShape(c.crotch);
        EXPECT_STREQ(global->TellVFromWMY(d.data(), 32, 32).label, c.global) << c.crotch;
        EXPECT_STREQ(italy->TellVFromWMY(d.data(), 32, 32).label, c.italy) << c.crotch;
    }
}

TEST(TestNShape, ReadsZeroOneAndZero255PicturesAlike) {
    testing::GlyphSource glyphs;
    ASSERT_TRUE(glyphs.ok()) << glyphs.error();
    auto engine = testing::ShapeEngine();
    for (const char* text : {"N", "H", "M"}) {
        Drawn full = glyphs.Prepared(text, 0, 48, 36, 36, {testing::Prep::TwoClass});
        Drawn bits = full;
        for (uint8_t& p : bits.pixels) p = p == 255 ? 1 : 0;
        const std::string a = engine->TestNShape(full.data(), 36, 36, 255).label;
        EXPECT_EQ(engine->TestNShape(bits.data(), 36, 36, 1).label, a) << text;
        EXPECT_EQ(a, text[0] == 'N' ? "N" : "*") << text;
        // A 0/1 picture read with the set value 255 holds no ink at all.
        EXPECT_STREQ(engine->TestNShape(bits.data(), 36, 36, 255).label, "*") << text;
    }
}

TEST(TellIT17, OneTopBarRowOverTwiceTheNextIsAT) {
    // 24 x 40: a bar of 22 columns on row 0, 9 columns on row 1, then a stem 4 wide.
    auto picture = [](int32_t width, bool secondBar) {
        Drawn d = Plain(width, 40, 0, {{1, 0, width - 2, 1}, {8, 1, 9, 1}, {10, 2, 4, 38}});
        if (secondBar) d = Plain(width, 40, 0, {{1, 0, width - 2, 1}, {1, 1, width - 2, 1}, {10, 2, 4, 38}});
        return d;
    };
    auto engine = testing::ShapeEngine();
    Drawn t = picture(24, false);
    const CharBox verdict = engine->TellIT17(t.data(), 24, 40, "1");
    EXPECT_STREQ(verdict.label, "T");
    EXPECT_EQ(verdict.score, 70);
    // The same for a 7 is no T; a bar two rows thick over a stem under 8 wide counts no top row.
    EXPECT_STRNE(engine->TellIT17(t.data(), 24, 40, "7").label, "T");
    Drawn thick = picture(24, true);
    EXPECT_NE(engine->TellIT17(thick.data(), 24, 40, "1").score, 70);
    // Narrower than 41 % of the height: no T at 70 from the top bar.
    Drawn narrow = Plain(16, 40, 0, {{1, 0, 14, 1}, {4, 1, 8, 1}, {6, 2, 4, 38}});
    EXPECT_NE(engine->TellIT17(narrow.data(), 16, 40, "1").score, 70);
}

TEST(TellFourFromZero, NeedsMoreThanFiveColumnsToCountOpenRows) {
    // A 0/1 picture without ink on its left: open rows count only when it is wider than 5.
    auto engine = testing::ShapeEngine();
    const struct {
        int32_t width;
        const char* want;
    } cases[] = {{5, "0"}, {6, "4"}};
    for (const auto& c : cases) {
        Drawn d = Plain(c.width, 32, 0, {{c.width - 1, 0, 1, 32}}, 1);
        EXPECT_STREQ(engine->TellFourFromZero(d.data(), c.width, 32, "0").label, c.want) << c.width;
    }
}

TEST(TellHMW, DeepestMiddleColumnInTheOuterFifthKeepsW) {
    // 0/1 stems at both sides and a middle V hanging from the top, deepest at `centre` (row 8).
    auto engine = testing::ShapeEngine();
    const struct {
        int32_t centre;
        const char* want;
    } cases[] = {{16, "M"}, {26, "W"}};
    for (const auto& c : cases) {
        Drawn d = Plain(32, 32, 0, {{0, 0, 2, 32}, {30, 0, 2, 32}}, 1);
        for (int32_t k = 0; k <= 3; ++k)
            for (int32_t y = 0; y <= 8 - 2 * k; ++y) {
                d.pixels[static_cast<size_t>(y) * 32 + c.centre - k] = 1;
                d.pixels[static_cast<size_t>(y) * 32 + c.centre + k] = 1;
            }
        EXPECT_STREQ(engine->TellHMW(d.data(), 32, 32).label, c.want) << c.centre;
    }
}

TEST(TellSevenFromTwo, ReadsRows26To30) {
    const struct {
        const char* name;
        std::vector<Fill> ink;
        const char* want;
    } cases[] = {
        {"a foot across rows 26 to 30", {{2, 26, 28, 5}}, "2"},
        {"a foot on row 30 only", {{2, 30, 28, 1}}, "2"},
        {"ink only left of W/3", {{0, 26, 10, 5}}, "7"},
        {"a foot on rows 25 and 31", {{2, 25, 28, 1}, {2, 31, 28, 1}}, "7"},
    };
    auto engine = testing::ShapeEngine();
    for (const auto& c : cases) {
        Drawn d = Plain(32, 32, 0, c.ink);
        EXPECT_STREQ(engine->TellSevenFromTwo(d.data(), 32, 32).label, c.want) << c.name;
    }
}

TEST(TellFiveFromS, NoInkInTheMiddleThirdStaysUnread) {
    auto engine = testing::ShapeEngine();
    // A 5 cut in the middle third: bars at the top and bottom only.
    Drawn cut = Plain(40, 40, 0, {{4, 2, 32, 6}, {4, 2, 6, 11}, {4, 28, 32, 8}});
    EXPECT_STREQ(engine->TellFiveFromS(cut.data(), 40, 40).label, "*");
    Drawn whole =
        Plain(40, 40, 0, {{4, 2, 32, 6}, {4, 2, 6, 18}, {4, 18, 28, 6}, {28, 18, 6, 18}, {4, 32, 30, 6}});
    EXPECT_STRNE(engine->TellFiveFromS(whole.data(), 40, 40).label, "*");
}

TEST(ScoreOne, AnswersOneOrNothing) {
    const struct {
        const char* name;
        std::vector<Fill> ink;
        const char* label;
    } cases[] = {
        {"blank", {}, "*"},
        {"a stem filling the box", {{2, 0, 8, 30}}, "1"},
        {"a stem a third wide", {{4, 0, 4, 30}}, "*"},
        {"rows rarely a third wide", {{5, 0, 2, 30}, {0, 14, 12, 1}}, "*"},
        {"a stem broken over four rows", {{2, 0, 8, 10}, {2, 14, 8, 16}}, "*"},
    };
    auto engine = testing::ShapeEngine();
    for (const auto& c : cases) {
        Drawn d = Plain(12, 30, 0, c.ink);
        const CharBox verdict = engine->ScoreOne(d.data(), 12, 30);
        EXPECT_STREQ(verdict.label, c.label) << c.name;
        if (verdict.label[0] == '*') {
            EXPECT_EQ(verdict.score, 0) << c.name;
        }
    }
    Drawn stem = Plain(12, 30, 0, {{2, 0, 8, 30}});
    const CharBox one = engine->ScoreOne(stem.data(), 12, 30);
    EXPECT_EQ(one.x, 1);       // the rising edges lie at column 1
    EXPECT_EQ(one.width, 8);   // the falling edges at column 9
    EXPECT_EQ(one.score, 40);  // every row's edges on the two columns, nothing split or open
}

TEST(TestTwoShapeB, AFirstPassOf80IsTheAnswer) {
    // A gray Z whose top bar is flat on top and thick at its left end below: the first pass reads the
    // flat top as a Z at 80, and that is the answer.
    Drawn z = Plain(32, 32, 200, {{4, 3, 24, 3}, {4, 6, 6, 4}, {4, 24, 24, 4}}, 20);
    for (int32_t y = 8; y < 24; ++y)
        for (int32_t x = 0; x < 5; ++x) z.pixels[static_cast<size_t>(y) * 32 + 24 - (y - 8) + x] = 20;
    auto engine = testing::ShapeEngine();
    const CharBox verdict = engine->TestTwoShapeB(z.data(), 32, 32);
    EXPECT_STREQ(verdict.label, "Z");
    EXPECT_EQ(verdict.score, 80);
    // The row the first pass settles on: the largest two-row sum of the stroke-edge map's upper half.
    Drawn map = Plain(32, 32, 0);
    StrokeEdgeMap(z.data(), 32, 32, map.data());
    int32_t row = 0, best = -1;
    for (int32_t y = 0; y < 16; ++y) {
        const int32_t sum = RectSum(map.data(), 32, 0, y, 32, 2);
        if (sum > best) {
            best = sum;
            row = y;
        }
    }
    // From that row the rising-edge pass would have read the thick left end of the bar as a 2.
    RisingEdgeMapY(z.data(), 32, 32, map.data());
    std::fill(map.pixels.begin(), map.pixels.begin() + row * 32, 0);
    EXPECT_STREQ(engine->TellZFromTwo(map.data(), 32, 32, row + 8).label, "2");
}

}  // namespace
}  // namespace carglyph
