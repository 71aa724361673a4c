// Plate localisation on made edge planes: the densest window and its bounds, erasing a tried area,
// the region list, the cut of very wide areas, the narrow-area fallback and degenerate planes.
#include <gtest/gtest.h>

#include <vector>

#include "carglyph/engine/engine.h"

namespace carglyph {
namespace {

// An edge plane of a frame (half its width and height) with textured bands of vertical edges.
struct EdgePlane {
    int32_t hw, hh;
    std::vector<uint8_t> e;
    EdgePlane(int32_t frameWidth, int32_t frameHeight)
        : hw(frameWidth / 2), hh(frameHeight / 2), e(static_cast<size_t>(hw) * hh, 0) {}
    // Every second column of the band carries `value`.
    EdgePlane& Band(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t value = 200) {
        for (int32_t r = y; r < y + h; ++r)
            for (int32_t c = x; c < x + w; c += 2) e[static_cast<size_t>(r) * hw + c] = value;
        return *this;
    }
    int64_t Energy(int32_t x, int32_t y, int32_t w, int32_t h) const {
        int64_t s = 0;
        for (int32_t r = y; r < y + h; ++r)
            for (int32_t c = x; c < x + w; ++c) s += e[static_cast<size_t>(r) * hw + c];
        return s;
    }
};

std::unique_ptr<CarglyphEngine> Engine(int32_t w, int32_t h) {
    auto engine = std::make_unique<CarglyphEngine>();
    EXPECT_TRUE(engine->Allocate(w, h, ""));
    engine->EdgeFactor = 0.3f;
    return engine;
}

// True when the frame box `c` covers the half-plane rectangle (x, y, w, h).
bool Covers(const CharBox& c, int32_t x, int32_t y, int32_t w, int32_t h) {
    return c.x <= 2 * x && c.y <= 2 * y && c.x + c.width >= 2 * (x + w) - 2 &&
           c.y + c.height >= 2 * (y + h) - 2;
}

TEST(LocatePlate, EmptyPlaneGivesTheDefaultArea) {
    auto engine = Engine(320, 240);
    EdgePlane plane(320, 240);
    CharBox c;
    ASSERT_TRUE(engine->LocatePlate(plane.e.data(), plane.hw, plane.hh, 160, 32, c));
    EXPECT_EQ(c.x, 2);
    EXPECT_EQ(c.y, 2);
    EXPECT_EQ(c.width, 194);
    EXPECT_EQ(c.height, 26);
    EXPECT_EQ(engine->PlateCentre.row, 8);
    EXPECT_EQ(engine->PlateCentre.column, 40);
}

TEST(LocatePlate, FindsABandThenAnotherOnceTheFirstIsBlanked) {
    auto engine = Engine(640, 480);
    EdgePlane plane(640, 480);
    plane.Band(100, 100, 80, 16, 220).Band(200, 180, 80, 16, 120);
    CharBox first;
    ASSERT_TRUE(engine->LocatePlate(plane.e.data(), plane.hw, plane.hh, 160, 32, first));
    EXPECT_TRUE(Covers(first, 100, 100, 80, 16))
        << first.x << "," << first.y << " " << first.width << "x" << first.height;
    EXPECT_LT(first.y + first.height, 2 * 180);

    engine->BlankCandidateArea(plane.hw, plane.hh, plane.e.data(), first, 160, 32);
    EXPECT_EQ(plane.Energy(100, 100, 80, 16), 0);
    EXPECT_GT(plane.Energy(200, 180, 80, 16), 0);

    CharBox second;
    ASSERT_TRUE(engine->LocatePlate(plane.e.data(), plane.hw, plane.hh, 160, 32, second));
    EXPECT_TRUE(Covers(second, 200, 180, 80, 16)) << second.x << "," << second.y;
}

TEST(LocatePlate, RegionWithoutTheDensestWindowFailsTheCall) {
    auto engine = Engine(640, 480);
    EdgePlane plane(640, 480);
    plane.Band(100, 100, 80, 16, 220).Band(200, 180, 80, 16, 120);
    engine->Regions.count = 1;
    engine->Regions.rects[0] = {360, 330, 600, 420};  // holds only the weaker band
    CharBox c;
    EXPECT_FALSE(engine->LocatePlate(plane.e.data(), plane.hw, plane.hh, 160, 32, c));
    engine->Regions.rects[0] = {160, 160, 400, 260};  // holds the stronger one
    EXPECT_TRUE(engine->LocatePlate(plane.e.data(), plane.hw, plane.hh, 160, 32, c));
}

TEST(LocatePlate, VeryWideBandIsCutWhereItFadesAndTrimmedBySixths) {
    auto engine = Engine(720, 576);
    EdgePlane plane(720, 576);
    plane.Band(20, 120, 320, 36, 150).Band(140, 120, 80, 36, 254);  // 640 frame pixels, densest in the middle
    CharBox c;
    ASSERT_TRUE(engine->LocatePlate(plane.e.data(), plane.hw, plane.hh, 160, 32, c));
    // Cut where the mean edge value fades at the band's ends (within a quarter of the area's height),
    // then a sixth off each side.
    const int32_t left = c.x / 2, width = c.width / 2, q = c.height / 8;
    EXPECT_NEAR(left, 20 + 320 / 6, q + 2);
    EXPECT_NEAR(width, 320 - 2 * (320 / 6), 2 * q + 2);
    EXPECT_LT(c.width, 440);
}

TEST(LocatePlate, NarrowAreaFailsAndLowersTheEdgeFactor) {
    auto engine = Engine(640, 480);
    EdgePlane plane(640, 480);
    plane.Band(1, 100, 5, 16, 255);
    CharBox c;
    EXPECT_FALSE(engine->LocatePlate(plane.e.data(), plane.hw, plane.hh, 160, 32, c));
    EXPECT_FLOAT_EQ(engine->EdgeFactor, 0.2f);
    EXPECT_LT(c.width, 20);  // half-plane values, for blanking only
    engine->BlankCandidateArea(plane.hw, plane.hh, plane.e.data(), c, 160, 32);
}

TEST(LocatePlate, DegeneratePlanesStayInsideTheirBuffers) {
    auto engine = Engine(64, 48);
    for (int32_t hh : {1, 2, 3, 5}) {
        std::vector<uint8_t> e(static_cast<size_t>(32) * hh, 90);
        CharBox c;
        EXPECT_FALSE(engine->LocatePlate(e.data(), 32, hh, 160, 32, c)) << hh;
        engine->BlankCandidateArea(32, hh, e.data(), CharBox{-40, -40, 500, 500}, 160, 32);
        engine->PlateCentre = {1000, 1000};
        engine->BlankCandidateArea(32, hh, e.data(), c, 160, 32);
    }
    // A plane larger than the engine's buffers is refused.
    std::vector<uint8_t> big(static_cast<size_t>(200) * 200, 0);
    CharBox c;
    EXPECT_FALSE(engine->LocatePlate(big.data(), 200, 200, 160, 32, c));
}

}  // namespace
}  // namespace carglyph
