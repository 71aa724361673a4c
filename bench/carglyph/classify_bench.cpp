// Character classification on made character boxes: the reader's ClassifyChar with the committed model
// (subject) against the same crop, bilinear resize and local codes alone (baseline), so the ratio is
// the cost of the 52 cascades over the patch preparation.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/common/ratio.h"
#include "carglyph/engine/engine.h"
#include "carglyph/engine/raster.h"
#include "tools/charmodel/model_file.h"
#include "tools/charmodel/samples.h"

namespace {

// Times both paths over the same prepared boxes, so that their difference lies in the classifying
// and not in the input. One shared fixture loads the model, makes the boxes and sizes the crop
// buffer before either timed loop starts. Each loop then walks the boxes in turn and wraps round
// at the end.
const bool kTarget = lprbench::DeclareTarget("carglyph_classify", 4.0);

struct Fixture {
    std::vector<charmodel::SamplePicture> boxes;
    carglyph::CarglyphEngine engine;
    std::vector<uint8_t> model;
    std::vector<uint8_t> crop;
    Fixture() {
        std::string error;
        auto renderer = picturemaker::GlyphRenderer::OpenPlateFaces(&error);
        // The model bytes are read into a member, so they last as long as the fixture and not just
        // until the constructor returns.
        if (!renderer || !charmodel::ReadModelFile(LPR_COMMITTED_MODEL, model) ||
            !engine.Allocate(720, 576, "") ||
            carglyph::CarglyphEngine::LoadModel({model.data(), model.size()}, engine, &engine.Model) != 1) {
            std::fprintf(stderr, "the committed character model cannot be used: %s\n", error.c_str());
            std::exit(1);
        }
        engine.SetClassLimitRatio(0.8f);
        charmodel::SampleMaker maker(*renderer);
        // Starts at 512 because Baseline also writes the codes of a 16 x 32 patch into this
        // buffer, even when the box itself is smaller.
        size_t largest = 512;
        // Four tries for each of 52 classes: i = 60 asks for class 8 with sample index 60, so
        // repeats of a class get different seed arguments.
        for (int i = 0; i < 208; ++i) {
            charmodel::SamplePicture p;
            if (maker.Character(i % 52, charmodel::SampleSeed(99, i % 52, i), p)) {
                largest = std::max(largest, static_cast<size_t>(p.box.width) * p.box.height);
                boxes.push_back(std::move(p));
            }
        }
        crop.resize(largest);
    }
};

Fixture& Shared() {
    // Built on the first call, which both benchmarks make ahead of their timed loop.
    static Fixture f;
    return f;
}

void Subject(benchmark::State& state) {
    Fixture& f = Shared();
    uint8_t normalised[16 * 32];
    size_t i = 0;
    for (auto _ : state) {
        const charmodel::SamplePicture& p = f.boxes[i++ % f.boxes.size()];
        benchmark::DoNotOptimize(f.engine.ClassifyChar(normalised, p.gray.data(), f.crop.data(),
                                                       f.crop.size(), p.width, p.height, p.box));
    }
}

void Baseline(benchmark::State& state) {
    Fixture& f = Shared();
    uint8_t normalised[16 * 32];
    size_t i = 0;
    for (auto _ : state) {
        const charmodel::SamplePicture& p = f.boxes[i++ % f.boxes.size()];
        carglyph::CropRect(p.gray.data(), p.width, p.height, p.box, f.crop.data());
        carglyph::ResizeBilinear(f.crop.data(), p.box.width, p.box.height, normalised, 16, 32);
        // The crop can be overwritten here because the resize has already taken what it needs from
        // it.
        carglyph::ComputeLocalCodes(normalised, 16, 32, f.crop.data());
        benchmark::DoNotOptimize(f.crop.data());
    }
}

BENCHMARK(Subject)->Name("carglyph_classify/subject");
BENCHMARK(Baseline)->Name("carglyph_classify/baseline");

}  // namespace
