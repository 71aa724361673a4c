// The country rules that cut characters again, on drawn plates: the Belgian narrow last U, formats and
// the gap conditions that gate them, the striped emblem taken out of the middle of a long list; the
// Slovak formats and slanted 0-or-D test; the Norwegian R/A test; the Malaysian prefix; and boxes that
// reach past the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "carglyph/engine/tests/shape_fixture.h"

namespace carglyph {
namespace {

using testing::Drawn;
using testing::GlyphSource;
using testing::Plain;

// A light plate with dark characters side by side. '=' draws a block of horizontal stripes (an
// emblem); gaps[i] adds that many pixels before character i.
struct DrawnPlate {
    Drawn image;
    std::vector<CharBox> boxes;
    std::vector<uint8_t> glyph = std::vector<uint8_t>(32 * 32);
    std::vector<uint8_t> crop;

    std::string Readings(int32_t count) const {
        std::string s;
        for (int32_t i = 0; i < count; ++i) s += boxes[i].label[0];
        return s;
    }
};

DrawnPlate DrawPlate(const GlyphSource& src, const std::string& drawn, const std::string& readings,
                     const std::vector<int32_t>& gaps = {}) {
    std::vector<Drawn> chars;
    for (char c : drawn) {
        if (c == '=') {
            Drawn d = Plain(18, 28, 230);
            for (int32_t y = 0; y < 28; y += 4)
                for (int32_t yy = y; yy < y + 2; ++yy)
                    for (int32_t x = 0; x < 18; ++x) d.pixels[static_cast<size_t>(yy) * 18 + x] = 30;
            chars.push_back(d);
        } else {
            chars.push_back(src.Box(std::string(1, c), 0, 28));
        }
    }
    int32_t width = 8;
    for (size_t i = 0; i < chars.size(); ++i) width += chars[i].width + 6 + (i < gaps.size() ? gaps[i] : 0);
    DrawnPlate p;
    p.image = Plain(width + 8, 44, 230);
    int32_t x = 8;
    for (size_t i = 0; i < chars.size(); ++i) {
        x += i < gaps.size() ? gaps[i] : 0;
        const Drawn& d = chars[i];
        for (int32_t y = 0; y < d.height; ++y)
            for (int32_t c = 0; c < d.width; ++c)
                p.image.pixels[static_cast<size_t>(y + 8) * p.image.width + x + c] =
                    d.pixels[static_cast<size_t>(y) * d.width + c];
        CharBox b;
        b.x = x;
        b.y = 8;
        b.width = d.width;
        b.height = d.height;
        b.score = 100;
        b.label[0] = readings[i];
        p.boxes.push_back(b);
        x += d.width + 6;
    }
    p.boxes.resize(CharBoxList::kCapacity);
    p.crop.assign(static_cast<size_t>(p.image.width) * p.image.height, 0);
    return p;
}

// The flat plate turned by `angle` radians and slanted by `shift` pixels of x per row, in a frame with
// a margin of 24 pixels: the boxes move with it, so cutting a box with that slope and a slant of
// shift x height / 32 finds the flat character again. Ground outside the plate is plate-coloured.
DrawnPlate Turned(const DrawnPlate& flat, double angle, double shift) {
    constexpr int32_t kMargin = 24;
    DrawnPlate p = flat;
    p.image = Plain(flat.image.width + 2 * kMargin, flat.image.height + 2 * kMargin, 230);
    const double cs = std::cos(angle), sn = std::sin(angle), det = 1.0 - shift * sn;
    for (int32_t y = 0; y < p.image.height; ++y)
        for (int32_t x = 0; x < p.image.width; ++x) {
            const double dx = x - kMargin, dy = y - kMargin;
            const double u = (dx * cs - (shift - sn) * dy) / det, v = (cs * dy - sn * dx) / det;
            const int32_t u0 = static_cast<int32_t>(std::floor(u)), v0 = static_cast<int32_t>(std::floor(v));
            if (u0 < 0 || v0 < 0 || u0 + 1 >= flat.image.width || v0 + 1 >= flat.image.height) continue;
            const double fu = u - u0, fv = v - v0;
            auto at = [&](int32_t c, int32_t r) {
                return static_cast<double>(flat.image.pixels[static_cast<size_t>(r) * flat.image.width + c]);
            };
            const double value = (1 - fv) * ((1 - fu) * at(u0, v0) + fu * at(u0 + 1, v0)) +
                                 fv * ((1 - fu) * at(u0, v0 + 1) + fu * at(u0 + 1, v0 + 1));
            p.image.pixels[static_cast<size_t>(y) * p.image.width + x] =
                static_cast<uint8_t>(std::lround(value));
        }
    for (CharBox& b : p.boxes) {
        if (b.width == 0) continue;
        const double bx = b.x, by = b.y;
        b.x = static_cast<int32_t>(std::lround(kMargin + bx * cs - by * sn + by * shift));
        b.y = static_cast<int32_t>(std::lround(kMargin + bx * sn + by * cs));
    }
    return p;
}

int32_t ApplyBelgium(CarglyphEngine& e, DrawnPlate& p, int32_t count) {
    e.ApplyRuleBelgium(p.glyph.data(), p.crop.data(), p.image.data(), p.image.width, p.image.height,
                       p.boxes.data(), count);
    return count;
}

class BelgiumRule : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!src_.ok()) GTEST_SKIP() << src_.error();
        engine_ = testing::ShapeEngine("Belgium");
    }
    GlyphSource src_;
    std::unique_ptr<CarglyphEngine> engine_;
};

struct FormatCase {
    const char* text;
    std::vector<int32_t> gaps;
    const char* expected;
};

TEST_F(BelgiumRule, FormatsByLettersDigitsAndTheWidestGap) {
    const std::vector<FormatCase> cases = {
        {"1ABC234", {}, "1ABC234"},           // three letters, three digits: no format
        {"1ABC2S4", {}, "1ABC254"},           // three letters, two digits
        {"1A8C123", {}, "1ABC123"},           // two letters, three digits
        {"12B0456", {}, "12B0456"},           // one letter, three digits: no format
        {"AB12S4", {0, 0, 0, 12}, "ABI254"},  // six, widest gap after record 2
        {"AB12S4", {0, 0, 12}, "AB12S4"},     // six, widest gap after record 1
        {"AB1S4", {0, 0, 12}, "AB154"},       // five need the gap after record 1
        {"AB1S4", {}, "AB1S4"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.text);
        DrawnPlate p = DrawPlate(src_, c.text, c.text, c.gaps);
        const int32_t n = static_cast<int32_t>(std::string(c.text).size());
        EXPECT_EQ(ApplyBelgium(*engine_, p, n), n);
        EXPECT_EQ(p.Readings(n), c.expected);
    }
}

TEST_F(BelgiumRule, NarrowLastUIsTheFrameEdge) {
    for (const auto& [width, kept] : std::vector<std::pair<int32_t, bool>>{{27, false}, {28, true}}) {
        SCOPED_TRACE(width);
        DrawnPlate p = DrawPlate(src_, "1ABC123", "1ABC12U");
        p.boxes[6].height = 100;  // aspect = width
        p.boxes[6].width = width;
        p.boxes[6].y = 0;
        const int32_t n = ApplyBelgium(*engine_, p, 7);
        EXPECT_EQ(n, kept ? 7 : 6);
        EXPECT_EQ(p.boxes[6].label[0] == '*', !kept);
    }
}

struct EmblemCase {
    const char* drawn;
    const char* readings;
    int32_t count;
    const char* expected;
};

TEST_F(BelgiumRule, StripedEmblemLeavesTheCharactersAfterIt) {
    const std::vector<EmblemCase> cases = {
        // In the middle of eight: the emblem goes and the last character moves up and stays.
        {"124759=5", "12475905", 7, "1247595"},
        // As the last of seven: it is dropped by lowering the count.
        {"124759=", "1247590", 6, "124759"},
    };
    for (const EmblemCase& c : cases) {
        SCOPED_TRACE(c.readings);
        DrawnPlate p = DrawPlate(src_, c.drawn, c.readings);
        const int32_t n = ApplyBelgium(*engine_, p, static_cast<int32_t>(std::string(c.readings).size()));
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(p.Readings(n), c.expected);
    }
}

TEST_F(BelgiumRule, BoxesPastThePictureAndEmptyListsReadNothingOutside) {
    DrawnPlate p = DrawPlate(src_, "1ABC23E", "1ABC23E");
    // The last character reaches past the right and bottom edges; its frame test has nothing to see.
    p.boxes[6].x = p.image.width - 4;
    p.boxes[6].height = 60;
    p.boxes[0].x = -10;
    p.boxes[0].y = -10;
    EXPECT_EQ(ApplyBelgium(*engine_, p, 7), 7);
    EXPECT_EQ(p.boxes[6].label[0], 'E');
    for (char c : std::string("U36EMIY0DB8W")) {
        SCOPED_TRACE(c);
        DrawnPlate q = DrawPlate(src_, "1ABC123", "1ABC123");
        q.boxes[0].label[0] = c;
        q.boxes[6].label[0] = c;
        q.boxes[6].x = q.image.width + 20;  // wholly outside
        q.boxes[0].y = q.image.height - 2;
        ApplyBelgium(*engine_, q, 7);
    }
    DrawnPlate empty = DrawPlate(src_, "1", "1");
    EXPECT_EQ(ApplyBelgium(*engine_, empty, 0), 0);
}

class CountryGlyphRule : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!src_.ok()) GTEST_SKIP() << src_.error();
    }
    GlyphSource src_;
    std::vector<uint8_t> glyph_ = std::vector<uint8_t>(4096);
};

struct SlovakCase {
    const char* drawn;
    const char* readings;
    const char* expected;
};

TEST_F(CountryGlyphRule, SlovakFormatsAndTheSlantedZeroOrD) {
    auto e = testing::ShapeEngine("Slovakia");
    const std::vector<SlovakCase> cases = {
        {"KA1Q3AB", "KA1Q3AB", "KA1Q3AB"},  // Q is a letter by code: only two digits in the middle
        {"KB123AZ", "K8123A2", "KB123AZ"},
        {"KD123AB", "K0123AB", "KD123AB"},  // a D read as 0 in a letter place
        {"KO123AB", "K0123AB", "K0123AB"},  // an O without the D's straight left side stays 0
        {"KA12Q4BC", "KA12Q48C", "KA12Q4BC"},
    };
    for (const SlovakCase& c : cases) {
        SCOPED_TRACE(c.readings);
        DrawnPlate p = DrawPlate(src_, c.drawn, c.readings);
        const int32_t n = static_cast<int32_t>(std::string(c.readings).size());
        int32_t count = n;
        e->ApplyRuleSlovakia(glyph_.data(), p.crop.data(), p.image.data(), p.image.width, p.image.height,
                             p.boxes.data(), count);
        EXPECT_EQ(count, n);
        EXPECT_EQ(p.Readings(n), c.expected);
    }
}

TEST_F(CountryGlyphRule, NorwegianRWithASlantedStrokeIsA) {
    auto e = testing::ShapeEngine("Norway");
    std::vector<uint8_t> glyph(40 * 80);
    // Drawn A R A: the first two read R; the last record is never tested.
    DrawnPlate p = DrawPlate(src_, "ARA12", "RRR12");
    int32_t count = 3;
    e->ApplyRuleNorway(glyph.data(), p.crop.data(), p.image.data(), p.image.width, p.image.height,
                       p.boxes.data(), count);
    EXPECT_EQ(p.Readings(3), "ARR");
}

struct MalaysiaCase {
    const char* drawn;
    const char* readings;
    std::vector<int32_t> gaps;
    const char* expected;
};

TEST_F(CountryGlyphRule, MalaysianPrefixAndDigits) {
    auto e = testing::ShapeEngine("Malaysia");
    const std::vector<MalaysiaCase> cases = {
        {"W81", "W81", {}, "W81"},                   // three records: unchanged
        {"WB1234", "W81234", {0, 0, 10}, "WB1234"},  // prefix of two
        {"WBS12345", "W85I2D4B", {0, 0, 0, 10}, "WBS12048"},
        {"WD1234", "W01234", {0, 0, 10}, "WD1234"},  // a D read as 0 in the prefix
        {"WQ1234", "W01234", {0, 0, 10}, "WQ1234"},  // a Q's tail crosses the right half
    };
    for (const MalaysiaCase& c : cases) {
        SCOPED_TRACE(c.readings);
        DrawnPlate p = DrawPlate(src_, c.drawn, c.readings, c.gaps);
        const int32_t n = static_cast<int32_t>(std::string(c.readings).size());
        int32_t count = n;
        e->ApplyRuleMalaysia(p.image.width, p.image.height, p.image.data(), glyph_.data(), p.boxes.data(),
                             count);
        EXPECT_EQ(count, n);
        EXPECT_EQ(p.Readings(n), c.expected);
    }
}

struct NewZealandCase {
    const char* drawn;
    const char* readings;
    const char* expected;
};

TEST_F(CountryGlyphRule, NewZealandFormatAndLeadingBar) {
    auto e = testing::ShapeEngine("New Zealand");
    const std::vector<NewZealandCase> cases = {
        {"FDB123", "FD8123", "FDB123"},  // F and D are letters: the 8 between them is a B
        {"ADB123", "AD8123", "AD8123"},  // the format is only for plates that start with F, D or C
        {"FDZ123", "FDZ1Z3", "FDZ123"},  // three letters, two digits
        {"1ABC1234", "1ABC1234", "*ABC1234"},
    };
    for (const NewZealandCase& c : cases) {
        SCOPED_TRACE(c.readings);
        DrawnPlate p = DrawPlate(src_, c.drawn, c.readings);
        const int32_t n = static_cast<int32_t>(std::string(c.readings).size());
        int32_t count = n;
        e->ApplyRuleNewZealand(p.image.width, p.image.height, p.image.data(), glyph_.data(), p.boxes.data(),
                               count);
        EXPECT_EQ(count, n);
        EXPECT_EQ(p.Readings(n), c.expected);
    }
}

TEST_F(CountryGlyphRule, NewZealandNarrowLIsOne) {
    auto e = testing::ShapeEngine("New Zealand");
    for (const auto& [width, expected] : std::vector<std::pair<int32_t, char>>{{38, '1'}, {39, 'L'}}) {
        DrawnPlate p = DrawPlate(src_, "L", "L");
        p.boxes[0].height = 100;
        p.boxes[0].width = width;
        int32_t count = 1;
        e->ApplyRuleNewZealand(p.image.width, p.image.height, p.image.data(), glyph_.data(), p.boxes.data(),
                               count);
        EXPECT_EQ(p.boxes[0].label[0], expected) << width;
    }
}

int32_t ApplySouthAfrica(CarglyphEngine& e, DrawnPlate& p, int32_t count) {
    e.ApplyRuleSouthAfrica(p.image.width, p.image.height, p.image.data(), p.glyph.data(), p.boxes.data(),
                           count);
    return count;
}

struct SouthAfricaCase {
    const char* drawn;
    const char* readings;
    std::vector<int32_t> gaps;
    int32_t count;
    const char* expected;
};

TEST_F(CountryGlyphRule, SouthAfricanEndsAndLetterGroups) {
    auto e = testing::ShapeEngine("SouthAfrica");
    const std::vector<SouthAfricaCase> cases = {
        // The last bar goes with the count, the new last A stays, then the first bar goes (count stays).
        {"I2345678A1", "I2345678A1", {}, 9, "*2345678A*"},
        {"AB0123GP", "AB0123GP", {0, 0, 0, 12}, 8, "ABD123GP"},  // two letters, three digits
        {"ABC123GP", "ABC123GP", {0, 0, 0, 12}, 8, "ABC123GP"},
        {"AB0123GP", "AB0123GP", {0, 0, 12}, 8, "AB0123GP"},  // the widest gap after record 1: no repair
        {"A8C123", "A8C123", {0, 0, 0, 12}, 6, "ABC123"},     // a letter group of two letters and a digit
        {"AB6P", "AB6P", {}, 4, "ABGP"},
        {"ABQ1", "ABQ1", {}, 4, "AB01"},
        {"ABF1", "ABE1", {}, 4, "ABF1"},  // an E without its lower bar
        {"ABE1", "ABE1", {}, 4, "ABE1"},
        {"ABB1", "AB01", {}, 4, "ABB1"},  // a B read 0: its waist closes
        {"AB01", "AB01", {}, 4, "AB01"},
    };
    for (const SouthAfricaCase& c : cases) {
        SCOPED_TRACE(c.readings);
        DrawnPlate p = DrawPlate(src_, c.drawn, c.readings, c.gaps);
        EXPECT_EQ(ApplySouthAfrica(*e, p, static_cast<int32_t>(std::string(c.readings).size())), c.count);
        EXPECT_EQ(p.Readings(static_cast<int32_t>(std::string(c.readings).size())), c.expected);
    }
}

TEST_F(CountryGlyphRule, SouthAfricanFarLastMarkIsDropped) {
    auto e = testing::ShapeEngine("SouthAfrica");
    // The last mark's gap is 2 heights (dropped, count kept) or 1.89 heights (kept).
    for (const auto& [gap, expected] : std::vector<std::pair<int32_t, char>>{{56, '*'}, {52, '3'}}) {
        SCOPED_TRACE(gap);
        DrawnPlate p = DrawPlate(src_, "ABC123", "ABC123");
        p.boxes[5].height = 28;
        p.boxes[5].x = p.boxes[4].x + p.boxes[4].width + gap;
        EXPECT_EQ(ApplySouthAfrica(*e, p, 6), 6);
        EXPECT_EQ(p.boxes[5].label[0], expected);
    }
}

TEST_F(CountryGlyphRule, SouthAfricanBoxesPastTheFrameAndEmptyLists) {
    auto e = testing::ShapeEngine("SouthAfrica");
    for (char c : std::string("1KEV4WNMY0D6CGHQ")) {
        SCOPED_TRACE(c);
        DrawnPlate p = DrawPlate(src_, "ABC123", "ABC123");
        p.boxes[0].label[0] = c;
        p.boxes[0].x = -12;
        p.boxes[0].y = -20;
        p.boxes[5].label[0] = c;
        p.boxes[5].x = p.image.width - 3;
        p.boxes[5].height = 90;
        ApplySouthAfrica(*e, p, 6);
    }
    DrawnPlate empty = DrawPlate(src_, "1", "1");
    EXPECT_EQ(ApplySouthAfrica(*e, empty, 0), 0);
    int32_t count = 1;
    e->ApplyRuleSouthAfrica(10, 10, nullptr, empty.glyph.data(), empty.boxes.data(), count);
    EXPECT_EQ(count, 1);
}

// Bright characters on a dark plate: the inverted flag gives the frame rules the same glyphs.
TEST_F(CountryGlyphRule, FrameRulesReadInvertedPlates) {
    for (const char* country : {"Malaysia", "New Zealand", "SouthAfrica"}) {
        SCOPED_TRACE(country);
        auto e = testing::ShapeEngine(country);
        e->Inverted = 1;
        const std::string country_name = country;
        const char* drawn = country_name == "Malaysia"      ? "WD1234"
                            : country_name == "SouthAfrica" ? "ABF1"
                                                            : "L";
        const char* readings = country_name == "Malaysia"      ? "W01234"
                               : country_name == "SouthAfrica" ? "ABE1"
                                                               : "L";
        const char* expected = country_name == "Malaysia"      ? "WD1234"
                               : country_name == "SouthAfrica" ? "ABF1"
                                                               : "L";
        DrawnPlate p =
            DrawPlate(src_, drawn, readings,
                      country_name == "Malaysia" ? std::vector<int32_t>{0, 0, 10} : std::vector<int32_t>{});
        for (uint8_t& v : p.image.pixels) v = static_cast<uint8_t>(255 - v);
        const int32_t n = static_cast<int32_t>(std::string(readings).size());
        int32_t count = n;
        if (country_name == "Malaysia")
            e->ApplyRuleMalaysia(p.image.width, p.image.height, p.image.data(), glyph_.data(), p.boxes.data(),
                                 count);
        else if (country_name == "SouthAfrica")
            count = ApplySouthAfrica(*e, p, n);
        else
            e->ApplyRuleNewZealand(p.image.width, p.image.height, p.image.data(), glyph_.data(),
                                   p.boxes.data(), count);
        EXPECT_EQ(p.Readings(n), expected);
    }
}

// A plate turned by 6 degrees and slanted by 0.4 pixel per row: the Malaysian and South African frame
// rules cut with the plate's slope and slant and read the flat characters again; the Slovak rule finds the
// slant itself; the Norwegian rule measures the crop as it is (turned only: its candidate comes
// straightened).
TEST_F(CountryGlyphRule, TurnedAndSlantedPlates) {
    const double angle = 6.0 * 3.14159265358979 / 180.0, shift = 0.4;
    {
        auto e = testing::ShapeEngine("Malaysia");
        e->CurrentSlope = static_cast<float>(angle);
        e->CurrentSlant = static_cast<float>(shift * 28 / 32);
        DrawnPlate p = Turned(DrawPlate(src_, "WD1234", "W01234", {0, 0, 10}), angle, shift);
        int32_t count = 6;
        e->ApplyRuleMalaysia(p.image.width, p.image.height, p.image.data(), glyph_.data(), p.boxes.data(),
                             count);
        EXPECT_EQ(p.Readings(6), "WD1234");
    }
    {
        auto e = testing::ShapeEngine("SouthAfrica");
        e->CurrentSlope = static_cast<float>(angle);
        e->CurrentSlant = static_cast<float>(shift * 28 / 32);
        DrawnPlate p = Turned(DrawPlate(src_, "ABF1", "ABE1"), angle, shift);
        EXPECT_EQ(ApplySouthAfrica(*e, p, 4), 4);
        EXPECT_EQ(p.Readings(4), "ABF1");
    }
    {
        auto e = testing::ShapeEngine("Norway");
        std::vector<uint8_t> glyph(40 * 80);
        DrawnPlate p = Turned(DrawPlate(src_, "ARA12", "RRR12"), angle, 0.0);
        int32_t count = 3;
        e->ApplyRuleNorway(glyph.data(), p.crop.data(), p.image.data(), p.image.width, p.image.height,
                           p.boxes.data(), count);
        EXPECT_EQ(p.Readings(3), "ARR");
    }
    {
        auto e = testing::ShapeEngine("Slovakia");
        DrawnPlate p = Turned(DrawPlate(src_, "KD123AB", "K0123AB"), 0.0, shift);
        int32_t count = 7;
        e->ApplyRuleSlovakia(glyph_.data(), p.crop.data(), p.image.data(), p.image.width, p.image.height,
                             p.boxes.data(), count);
        EXPECT_EQ(p.Readings(7), "KD123AB");
    }
}

}  // namespace
}  // namespace carglyph
