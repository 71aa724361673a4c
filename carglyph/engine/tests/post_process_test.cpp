// The reading's post-processing: weak boxes read again, labels checked against the pixels of their
// box, small and over-wide boxes dropped, and the ends of long Italian and Bulgarian readings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carglyph/engine/box_util.h"
#include "carglyph/engine/tests/reader_fixture.h"
#include "carglyph/engine/tests/shape_fixture.h"

namespace carglyph {
namespace {

using testing::Box;
using testing::Drawn;
using testing::GlyphSource;
using testing::OwnedList;
using testing::Plain;

// A candidate picture with the post-processing's four buffers at the sizes the reader hands over.
struct PostReading {
    Drawn image;
    OwnedList boxes;
    std::vector<uint8_t> crop, classifierCrop, normalised, work = std::vector<uint8_t>(32 * 32);

    explicit PostReading(Drawn picture) : image(std::move(picture)) {
        const size_t bytes = std::max<size_t>(static_cast<size_t>(image.width) * image.height, 1600);
        crop.assign(bytes, 0);
        classifierCrop.assign(bytes, 0);
        normalised.assign(bytes, 0);
    }
    CharBox& Add(const CharBox& b) {
        boxes.list.boxes[boxes.list.count++] = b;
        return boxes.list.boxes[boxes.list.count - 1];
    }
    void Run(CarglyphEngine& e) {
        CarglyphEngine::PostProcessReading(image.data(), crop.data(), e, boxes.list, work.data(),
                                           classifierCrop.data(), normalised.data(), image.width,
                                           image.height);
    }
    std::string Text() const {
        std::string s;
        for (int32_t i = 0; i < boxes.list.count; ++i) s += boxes.list.boxes[i].label[0];
        return s;
    }
};

// Glyphs of `text` rendered `inkHeight` high side by side, `margin` pixels in from the top left of a
// light picture; every glyph gets a box read as the glyph itself.
PostReading RenderedReading(const GlyphSource& src, const std::string& text, int inkHeight = 40,
                            int margin = 12) {
    constexpr int32_t kSpacing = 8;
    std::vector<Drawn> glyphs;
    int32_t width = 2 * margin - kSpacing, height = 0;
    for (char c : text) {
        glyphs.push_back(src.Box(std::string(1, c), 0, inkHeight));
        width += glyphs.back().width + kSpacing;
        height = std::max(height, glyphs.back().height);
    }
    PostReading r(Plain(width, height + 2 * margin, 230));
    int32_t left = margin;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const Drawn& d = glyphs[k];
        for (int32_t y = 0; y < d.height; ++y)
            for (int32_t x = 0; x < d.width; ++x)
                r.image.pixels[static_cast<size_t>(y + margin) * r.image.width + x + left] =
                    d.pixels[static_cast<size_t>(y) * d.width + x];
        r.Add(Box(left, margin, d.width, d.height, std::string(1, text[k]).c_str(), 100));
        left += d.width + kSpacing;
    }
    return r;
}

// One glyph on a picture smaller than the look-alike resolution's least buffer, so that only the shape
// checks judge its label.
PostReading LoneGlyph(const GlyphSource& src, char c) {
    return RenderedReading(src, std::string(1, c), 24, 4);
}

class PostProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!src_.ok()) GTEST_SKIP() << src_.error();
    }
    GlyphSource src_;
};

TEST_F(PostProcess, TolerantLimitsAndEveryUnreadBoxIsReadAgain) {
    PostReading r = RenderedReading(src_, "ABC");
    for (int32_t i = 0; i < r.boxes.list.count; ++i) boxes::ClearReading(r.boxes[i]);
    auto e = testing::ReadingEngine("A", r.image.width, r.image.height);
    r.Run(*e);
    ASSERT_EQ(r.boxes.list.count, 3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(r.boxes[i].label[0], 'A') << i;
    EXPECT_EQ(e->Model->classes[0].scoreLimit, 85);
    EXPECT_FLOAT_EQ(e->Model->classes[0].limitRatio, 0.85f);
}

TEST_F(PostProcess, AFailedReReadIsTriedAgainTallerWithinThePicture) {
    // A box one row taller than the picture does not fit the crop buffer; its taller copy is cut to the
    // picture's height and reads.
    PostReading r(Plain(20, 30, 230, {{4, 4, 12, 22}}, 20));
    r.Add(Box(0, 0, 20, 31));
    auto e = testing::ReadingEngine("A", 64, 48);
    r.Run(*e);
    ASSERT_EQ(r.boxes.list.count, 1);
    EXPECT_EQ(r.boxes[0].label[0], 'A');
    EXPECT_EQ(r.boxes[0].height, 31);
}

TEST_F(PostProcess, SmallBoxesSkipTheChecksAndAreRemoved) {
    PostReading r = RenderedReading(src_, "AB");
    r.Add(Box(2, 2, 8, 5, "X", 100));    // 5 high
    r.Add(Box(12, 2, 1, 20, "X", 100));  // 1 wide
    auto e = testing::ReadingEngine("A", r.image.width, r.image.height);
    r.Run(*e);
    EXPECT_EQ(r.Text(), "AB");
}

// Each case: the glyph drawn, the reading the classifier gave it, what it may read afterwards.
struct RelabelCase {
    char drawn;
    const char* given;
    std::string expected;  // any of these first characters
};

TEST_F(PostProcess, LabelsAreCheckedAgainstTheShapeOfTheirBox) {
    const std::vector<RelabelCase> cases = {
        {'K', "X", "K"},   // a straight left stem
        {'C', "0", "CG"},  // open on the right: no zero
        {'C', "D", "CG"},  //
        {'O', "C", "0"},   // closed on the right: a zero
        {'E', "F", "E"},   // a bottom bar
        {'P', "F", "P"},   // a closed bowl
        {'R', "P", "R"},   // a leg below the bowl
        {'A', "A", "A"},   // no check for an A
    };
    for (const RelabelCase& k : cases) {
        PostReading r = LoneGlyph(src_, k.drawn);
        ASSERT_LT(r.image.width * r.image.height, 1600);
        CopyLabel(r.boxes[0].label, k.given);
        auto e = testing::ReadingEngine("A", r.image.width, r.image.height);
        r.Run(*e);
        ASSERT_EQ(r.boxes.list.count, 1) << k.drawn << " " << k.given;
        EXPECT_NE(k.expected.find(r.boxes[0].label[0]), std::string::npos)
            << k.drawn << " read " << k.given << " became " << r.boxes[0].label;
    }
}

TEST_F(PostProcess, ANarrowUnreadStrokeScoresAsAOne) {
    // Two pixels wide: too narrow for the classifier, wide enough for the stroke test.
    for (int32_t stroke : {2, 0}) {
        PostReading r(Plain(20, 30, 230, {{9, 5, stroke, 20}}, 20));
        r.Add(Box(9, 5, 2, 20));
        auto e = testing::ReadingEngine("A", 64, 48);
        r.Run(*e);
        if (stroke > 0) {
            ASSERT_EQ(r.boxes.list.count, 1);
            EXPECT_EQ(r.boxes[0].label[0], '1');
            EXPECT_GE(r.boxes[0].score, 40);
        } else {
            EXPECT_EQ(r.boxes.list.count, 0);
        }
    }
}

TEST_F(PostProcess, ARelabelledBoxKeepsTheRestOfItsLabel) {
    PostReading r = LoneGlyph(src_, 'C');
    CopyLabel(r.boxes[0].label, "0_UK");
    auto e = testing::ReadingEngine("A", r.image.width, r.image.height);
    r.Run(*e);
    ASSERT_EQ(r.boxes.list.count, 1);
    EXPECT_NE(r.boxes[0].label[0], '0');
    EXPECT_STREQ(r.boxes[0].label + 1, "_UK");
}

TEST_F(PostProcess, AnFNarrowerThanAThirdOfItsHeightIsDropped) {
    for (int32_t width : {12, 14}) {  // of a box 40 high: aspects 30 and 35
        PostReading r = RenderedReading(src_, "F");
        r.boxes[0].width = width;
        r.boxes[0].height = 40;
        auto e = testing::ReadingEngine("A", r.image.width, r.image.height);
        r.Run(*e);
        EXPECT_EQ(r.boxes.list.count, width == 12 ? 0 : 1) << width;
    }
}

TEST_F(PostProcess, OverWideBoxesLoseTheirReadingUnlessWOrM) {
    for (const char* label : {"M", "A"}) {
        // An M drawn twice as wide as high.
        const Drawn m = src_.Prepared("M", 0, 40, 80, 40, testing::Preparation{testing::Prep::Gray, 0});
        PostReading r(Plain(140, 60, 230));
        for (int32_t y = 0; y < m.height; ++y)
            for (int32_t x = 0; x < m.width; ++x)
                r.image.pixels[static_cast<size_t>(y + 10) * r.image.width + x + 10] =
                    m.pixels[static_cast<size_t>(y) * m.width + x];
        r.Add(Box(10, 10, 80, 40, label, 100));
        auto e = testing::ReadingEngine("A", r.image.width, r.image.height);
        r.Run(*e);
        ASSERT_EQ(r.boxes.list.count, 1) << label;
        if (label[0] == 'M')
            EXPECT_NE(r.boxes[0].label[0], '*');
        else
            EXPECT_EQ(r.boxes[0].label[0], '*');
    }
}

struct LongEndsCase {
    const char* country;
    std::string text;
    std::string expected;
};

TEST_F(PostProcess, LongItalianAndBulgarianReadingsLoseStrayEnds) {
    const std::vector<LongEndsCase> cases = {
        {"Italy", "1AB234HL1", "AB234HL"},
        {"Bulgaria", "6AB2345HL", "AB2345HL"},
        {"Global", "1AB234HL1", "?AB234HL?"},  // both ends stay (as 1 or I)
    };
    for (const LongEndsCase& k : cases) {
        PostReading r = RenderedReading(src_, k.text);
        auto e = testing::ReadingEngine("A", r.image.width, r.image.height);
        CopyLabel(e->Params.Country, k.country);
        r.Run(*e);
        std::string text = r.Text();
        if (k.expected.front() == '?') text.front() = text.back() = '?';
        EXPECT_EQ(text, k.expected) << k.country;
    }
}

}  // namespace
}  // namespace carglyph
