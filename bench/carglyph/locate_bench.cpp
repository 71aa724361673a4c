// The cost of finding a plate candidate: LocatePlate (integral image, densest window, bounds, row
// growth and trims) on the half-size edge plane of a made 720 x 576 frame with one plate, against the
// densest 80 x 16 window alone found with cv::integral and a scan of every window on the same plane.
// Localisation adds four-look-up sums to that one exhaustive search, so the two should cost alike.
#include <benchmark/benchmark.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/common/ratio.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "tools/picturemaker/plate_frames.h"

namespace {

constexpr int kWidth = 720, kHeight = 576;

struct Fixture {
    std::vector<uint8_t> half, edges;
    int hw = kWidth / 2, hh = kHeight / 2;
    picturemaker::PlateTruth truth;
    carglyph::CarglyphEngine engine;
    bool ready = false;

    Fixture() {
        std::string error;
        auto renderer = picturemaker::GlyphRenderer::OpenPlateFaces(&error);
        if (!renderer) return;
        picturemaker::PlateFrameOptions options;
        options.texts = {"KX4721"};
        options.bolts = false;
        picturemaker::PlateFrame frame;
        if (!picturemaker::MakePlateFrame(options, *renderer, frame, &error) || frame.plates.empty()) return;
        truth = frame.plates[0];
        half.resize(static_cast<size_t>(hw) * hh);
        edges.resize(half.size());
        carglyph::HalveImage(frame.gray.data(), kWidth, kHeight, half.data());
        carglyph::VerticalEdgeMap(half.data(), hw, hh, edges.data(), 40, 255);
        ready = engine.Allocate(kWidth, kHeight, "");
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void Locate(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ready) return state.SkipWithError("no plate frame");
    carglyph::CharBox c;
    for (auto _ : state) {
        f.engine.EdgeFactor = 0.3f;
        benchmark::DoNotOptimize(f.engine.LocatePlate(f.edges.data(), f.hw, f.hh, 160, 32, c));
    }
    // The candidate must hold the plate's middle.
    const auto& p = f.truth.plate;
    const int cx = (p.left + p.right) / 2, cy = (p.top + p.bottom) / 2;
    if (cx < c.x || cx >= c.x + c.width || cy < c.y || cy >= c.y + c.height)
        state.SkipWithError("the candidate misses the plate");
}

void DensestWindow(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ready) return state.SkipWithError("no plate frame");
    const cv::Mat plane(f.hh, f.hw, CV_8UC1, f.edges.data());
    cv::Mat sums;
    constexpr int kColumns = 80, kRows = 16;
    for (auto _ : state) {
        cv::integral(plane, sums, CV_32S);
        int best = 0, bestRow = 0, bestColumn = 0;
        for (int r = 0; r + kRows <= f.hh; ++r) {
            const int* top = sums.ptr<int>(r);
            const int* bottom = sums.ptr<int>(r + kRows);
            for (int c = 0; c + kColumns <= f.hw; ++c) {
                const int s = bottom[c + kColumns] - bottom[c] - top[c + kColumns] + top[c];
                if (s > best) {
                    best = s;
                    bestRow = r;
                    bestColumn = c;
                }
            }
        }
        benchmark::DoNotOptimize(bestRow + bestColumn);
    }
}

BENCHMARK(Locate)->Name("locate/subject")->Unit(benchmark::kMicrosecond);
BENCHMARK(DensestWindow)->Name("locate/baseline")->Unit(benchmark::kMicrosecond);

}  // namespace
