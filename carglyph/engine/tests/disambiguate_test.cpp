// The look-alike chain after the classifier: the size limits that discard a record at once, the readings
// that end their chain early, the country and switch exceptions, a K whose strokes reach above its box,
// the T-or-7 test, and boxes at and past the picture's edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carglyph/engine/tests/shape_fixture.h"

namespace carglyph {
namespace {

using testing::Drawn;
using testing::GlyphSource;
using testing::Plain;

constexpr size_t kBuffer = 160 * 160;

// One candidate picture and its list, with the chain's three work buffers.
struct Candidate {
    Drawn image;
    std::vector<CharBox> boxes = std::vector<CharBox>(CharBoxList::kCapacity);
    int32_t count = 0;
    std::vector<uint8_t> crop = std::vector<uint8_t>(kBuffer), glyph = std::vector<uint8_t>(kBuffer),
                         scratch = std::vector<uint8_t>(kBuffer);

    CharBox& Add(int32_t x, int32_t y, int32_t w, int32_t h, char reading) {
        CharBox& b = boxes[count++];
        b = CharBox{};
        b.x = x;
        b.y = y;
        b.width = w;
        b.height = h;
        b.score = 100;
        b.label[0] = reading;
        return b;
    }
    void Run(CarglyphEngine& e) {
        CharBoxList list{boxes.data(), count};
        EXPECT_TRUE(e.DisambiguateChars(list, image.data(), crop.data(), glyph.data(), scratch.data(),
                                        kBuffer, image.width, image.height));
        EXPECT_EQ(list.count, count);
    }
};

// `drawn` rendered 40 pixels high at (12, 12) of a light picture, its box read as `reading`.
Candidate OneDrawn(const GlyphSource& src, char drawn, char reading, int face = 0) {
    const Drawn d = src.Box(std::string(1, drawn), face, 40);
    Candidate c;
    c.image = Plain(d.width + 60, d.height + 40, 230);
    for (int32_t y = 0; y < d.height; ++y)
        for (int32_t x = 0; x < d.width; ++x)
            c.image.pixels[static_cast<size_t>(y + 12) * c.image.width + x + 12] =
                d.pixels[static_cast<size_t>(y) * d.width + x];
    c.Add(12, 12, d.width, d.height, reading);
    return c;
}

class Disambiguate : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!src_.ok()) GTEST_SKIP() << src_.error();
    }
    GlyphSource src_;
};

struct LimitCase {
    char reading;
    int32_t width;  // of a box 100 high: the width is the ratio
    bool discarded;
};

TEST_F(Disambiguate, NarrowJAndOddHOrWAreDiscardedAtOnce) {
    auto e = testing::ShapeEngine();
    const std::vector<LimitCase> cases = {
        {'J', 25, true},  {'J', 26, false}, {'H', 30, true},  {'H', 31, false},  {'H', 120, false},
        {'H', 121, true}, {'W', 30, true},  {'W', 31, false}, {'W', 120, false}, {'W', 121, true},
    };
    for (const LimitCase& k : cases) {
        SCOPED_TRACE(std::string(1, k.reading) + " " + std::to_string(k.width));
        Candidate c;
        c.image = Plain(160, 120, 230);
        c.Add(10, 8, k.width, 100, k.reading);
        c.Run(*e);
        // Only the size limit clears the score; any later test changes the reading alone.
        EXPECT_EQ(c.boxes[0].score == 0, k.discarded);
        if (k.discarded) {
            EXPECT_EQ(c.boxes[0].label[0], '*');
        }
    }
}

TEST_F(Disambiguate, NarrowFourOrAIsAnIAndEndsItsChain) {
    auto e = testing::ShapeEngine();
    for (char reading : {'4', 'A'}) {
        // On a blank picture an I that went on through the chain would be discarded as having no ink.
        Candidate c;
        c.image = Plain(80, 120, 230);
        c.Add(10, 8, 30, 100, reading);
        c.Run(*e);
        EXPECT_EQ(c.boxes[0].label[0], 'I') << reading;
        EXPECT_EQ(c.boxes[0].score, 100);
    }
}

TEST_F(Disambiguate, ZeroReadAgainForQUnlessEveryQIsAZero) {
    for (int32_t replaceAll : {0, 1}) {
        auto e = testing::ShapeEngine();
        e->Params.RuleExtReplaceAllQ0 = replaceAll;
        Candidate c = OneDrawn(src_, 'Q', '0');
        c.Run(*e);
        EXPECT_EQ(c.boxes[0].label[0], replaceAll == 0 ? 'Q' : '0') << replaceAll;
    }
}

TEST_F(Disambiguate, OnlyArgentinaReadsAZeroForAFour) {
    for (const char* country : {"Argentina", "Global"}) {
        auto e = testing::ShapeEngine(country);
        e->Params.RuleExtReplaceAllQ0 = 1;  // leaves the Q re-read out of this case
        Candidate c = OneDrawn(src_, '4', '0');
        c.Run(*e);
        EXPECT_EQ(c.boxes[0].label[0] == '4', std::string(country) == "Argentina") << country;
    }
}

TEST_F(Disambiguate, EightWithANotchedLowerLeftIsANineOutsideItalyAndBulgaria) {
    // An 8 whose lower bowl's left stroke is pushed in over a few rows: its lower left is open in a
    // handful of rows while a stroke still stands left of the middle.
    for (const char* country : {"Global", "Italy", "Bulgaria"}) {
        auto e = testing::ShapeEngine(country);
        Candidate c = OneDrawn(src_, '8', '8');
        const CharBox& b = c.boxes[0];
        for (int32_t y = b.y + b.height * 64 / 100; y < b.y + b.height * 76 / 100; ++y)
            for (int32_t x = b.x; x < b.x + b.width * 54 / 100; ++x)
                c.image.pixels[static_cast<size_t>(y) * c.image.width + x] =
                    x < b.x + b.width * 40 / 100 ? 230 : 30;
        c.Run(*e);
        EXPECT_EQ(c.boxes[0].label[0], std::string(country) == "Global" ? '9' : '8') << country;
    }
}

TEST_F(Disambiguate, KWhoseStrokesReachAboveItsBoxMovesUpFirst) {
    auto e = testing::ShapeEngine();
    Candidate c = OneDrawn(src_, 'R', 'K');
    CharBox& b = c.boxes[0];
    const int32_t top = b.y;
    b.y += b.height / 3;  // the box misses the top of the bowl
    b.height -= b.height / 3;
    const int32_t height = b.height;
    c.Run(*e);
    EXPECT_NE(b.label[0], 'K');
    EXPECT_LE(b.y, top + 1);
    EXPECT_EQ(b.height, height);
    // A K inside its box stays where it is.
    Candidate k = OneDrawn(src_, 'K', 'K');
    const CharBox before = k.boxes[0];
    k.Run(*e);
    EXPECT_EQ(k.boxes[0].y, before.y);
}

TEST_F(Disambiguate, TOrSevenByTheStemLeavingTheBar) {
    auto e = testing::ShapeEngine();
    for (char c : {'T', '7'}) {
        const Drawn d = src_.Prepared(std::string(1, c), 0, 40, 0, 40, {testing::Prep::Percent, 90});
        EXPECT_EQ(e->ClassifyTShape(d.pixels.data(), d.width, d.height).label[0], c);
    }
    const Drawn small = Plain(10, 12, 255);
    EXPECT_STREQ(e->ClassifyTShape(small.pixels.data(), small.width, small.height).label, "*");
    EXPECT_STREQ(e->ClassifyTShape(small.pixels.data(), 2, 40 / 2).label, "*");
}

TEST_F(Disambiguate, BoxesAtAndPastTheEdgesReadNothingOutside) {
    auto e = testing::ShapeEngine();
    const std::string readings = "0123456789ABCDEFGHIJKLMNPQRSTUVWXYZ";
    for (const CharBox& place : std::vector<CharBox>{{-6, -6, 20, 30},
                                                     {50, 70, 20, 30},
                                                     {0, 0, 70, 90},
                                                     {65, 85, 20, 30},
                                                     {10, 10, 2, 6},
                                                     {10, 10, 69, 6}}) {
        Candidate c = OneDrawn(src_, '8', '8');
        c.image = Plain(70, 90, 230, {{20, 20, 6, 40}, {20, 20, 24, 5}, {20, 55, 24, 5}}, 30);
        c.count = 0;
        for (char r : readings) c.Add(place.x, place.y, place.width, place.height, r);
        c.Run(*e);
    }
    Candidate empty;
    empty.image = Plain(10, 10, 230);
    empty.Run(*e);
    // Buffers smaller than a glyph leave every record as it was.
    Candidate c = OneDrawn(src_, 'Q', '0');
    CharBoxList list{c.boxes.data(), c.count};
    EXPECT_TRUE(e->DisambiguateChars(list, c.image.data(), c.crop.data(), c.glyph.data(), c.scratch.data(),
                                     100, c.image.width, c.image.height));
    EXPECT_EQ(c.boxes[0].label[0], '0');
}

}  // namespace
}  // namespace carglyph
