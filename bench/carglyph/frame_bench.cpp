// The cost of reading a whole frame: ProcessFrame on a made 720 x 576 frame with one plate (frame
// copy, grey, half and edge planes, localisation, candidate cut and checks, the reading loop and the
// result table), against one plain imaging pass over the same frame (cv::cvtColor to grey, cv::resize
// to half size, cv::Sobel on the half plane and cv::integral), which is what any reader pays before it
// starts looking. No target: the figure shows what the search and the reading add to that pass.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/carglyph/plate_reading.h"
#include "tools/picturemaker/plate_frames.h"

namespace {

constexpr int kWidth = 720, kHeight = 576;

struct Fixture {
    lprbench::FrameReadingRig reader;
    picturemaker::PlateFrame frame;
    std::vector<uint8_t> colour;  // mode 2: top-down colour
    bool ready = false;

    Fixture() {
        std::string error;
        auto renderer = picturemaker::GlyphRenderer::OpenPlateFaces(&error);
        if (!renderer || !reader.Open(LPR_COMMITTED_MODEL)) return;
        picturemaker::PlateFrameOptions options;
        options.texts = {"AB12CD"};
        options.seed = 2;
        options.charHeight = 28;
        if (!picturemaker::MakePlateFrame(options, *renderer, frame, &error)) return;
        ready = picturemaker::FrameModeBuffer(frame, 2, colour);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void ReadFrame(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ready) return state.SkipWithError("no reader or plate frame");
    carglyph::CarglyphEngine& engine = f.reader.Engine();
    for (auto _ : state) benchmark::DoNotOptimize(engine.ProcessFrame(f.colour.data(), 2, 0));
    if (std::string(engine.PlateResults[0].Text) != f.frame.plates[0].text)
        state.SkipWithError("the frame did not read");
}

void ImagingPass(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.ready) return state.SkipWithError("no reader or plate frame");
    const cv::Mat colour(kHeight, kWidth, CV_8UC3, f.colour.data());
    cv::Mat gray, half, edges, sums;
    for (auto _ : state) {
        cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
        cv::resize(gray, half, cv::Size(kWidth / 2, kHeight / 2), 0, 0, cv::INTER_NEAREST);
        cv::Sobel(half, edges, CV_8U, 1, 0);
        cv::integral(edges, sums, CV_32S);
        benchmark::DoNotOptimize(sums.data);
    }
}

BENCHMARK(ReadFrame)->Name("frame/subject")->Unit(benchmark::kMillisecond);
BENCHMARK(ImagingPass)->Name("frame/baseline")->Unit(benchmark::kMillisecond);

}  // namespace
