// The reading loop on 50 made plate crops: ReadPlate with the committed model (subject) against the
// Debian OCR library reading the same crops as one line of plate characters (baseline).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/carglyph/plate_reading.h"
#include "bench/common/ratio.h"

namespace {

// Times one plate read per iteration for two readers that share one fixture, so both go through
// the same crops in the same order. The target of 1.0 lets the subject take at most as long as the
// baseline.
const bool kTarget = lprbench::DeclareTarget("carglyph_read_plate", 1.0);

struct Fixture {
    std::vector<picturemaker::PlateCrop> crops;
    lprbench::PlateReadingRig reader;
    lprbench::TesseractLine ocr;
    Fixture() {
        std::string error;
        auto renderer = picturemaker::GlyphRenderer::OpenPlateFaces(&error);
        if (!renderer || !reader.Open(LPR_COMMITTED_MODEL) || !ocr.Open()) {
            std::fprintf(stderr, "the reader or the OCR library cannot be used: %s\n", error.c_str());
            std::exit(1);
        }
        // A seed that yields no crop is skipped, so at most 100 seeds, 4701 to 4800, are tried for
        // the 50 crops.
        for (uint64_t seed = 4701; crops.size() < 50 && seed < 4801; ++seed) {
            picturemaker::PlateCrop crop;
            if (picturemaker::MakePlateCrop(seed, *renderer, crop)) crops.push_back(std::move(crop));
        }
    }
};

Fixture& Shared() {
    // Built on first use, before the caller's timed loop starts, so opening the readers and
    // drawing crops is not measured.
    static Fixture f;
    return f;
}

void Subject(benchmark::State& state) {
    Fixture& f = Shared();
    std::string text;
    bool inside = false;
    size_t i = 0;
    for (auto _ : state) {
        // The index wraps: with 50 crops, the 51st iteration reads crop 0 again.
        benchmark::DoNotOptimize(f.reader.Read(f.crops[i++ % f.crops.size()], text, inside));
    }
}

void Baseline(benchmark::State& state) {
    Fixture& f = Shared();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(f.ocr.Read(f.crops[i++ % f.crops.size()]));
}

BENCHMARK(Subject)->Name("carglyph_read_plate/subject");
BENCHMARK(Baseline)->Name("carglyph_read_plate/baseline");

}  // namespace
