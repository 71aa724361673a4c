// Component labelling of a 720 x 576 text mask: the reader's run-based labeller on the packed mask
// (subject) against OpenCV's connected components with statistics on the byte mask (baseline), both
// with 4-connectivity, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench/common/ratio.h"
#include "carglyph/engine/blob_labeler.h"

namespace {

// Labels one drawn text mask over and over with each labeller, and reports the number of
// components found as a counter beside the time. The mask is drawn once and shared; the subject
// gets it packed into 32-bit words before timing starts, while the baseline reads the bytes
// directly.
const bool kTarget = lprbench::DeclareTarget("carglyph_label", 1.0);

constexpr int kWidth = 720;
constexpr int kHeight = 576;

// Rows of plate-like text over the whole frame, ink 1.
const cv::Mat& TextMask() {
    static const cv::Mat mask = [] {
        cv::Mat m = cv::Mat::zeros(kHeight, kWidth, CV_8UC1);
        const char* lines[] = {"AB 123 CD", "KX-4471-Z", "77 GHJ 0918", "W 5522 TT", "NZ 8812 QQ"};
        int y = 60;
        // Text baselines run from 60 in steps of 56, which gives ten rows. Row 4 takes the fifth
        // string and starts at x = 50, as 4 % 3 is 1.
        for (int row = 0; y < kHeight; ++row, y += 56)
            cv::putText(m, lines[row % 5], cv::Point(10 + (row % 3) * 40, y), cv::FONT_HERSHEY_SIMPLEX, 1.6,
                        cv::Scalar(1), 3, cv::LINE_8);
        return m;
    }();
    return mask;
}

std::vector<uint32_t> Packed(const cv::Mat& m) {
    std::vector<uint32_t> words(static_cast<size_t>(kWidth / 32) * kHeight, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (m.at<uint8_t>(y, x))
                words[static_cast<size_t>(y) * (kWidth / 32) + x / 32] |= 1u << (31 - x % 32);
    return words;
}

void RunLabeller(benchmark::State& state) {
    using namespace carglyph;
    const std::vector<uint32_t> mask = Packed(TextMask());
    int64_t size = 0;
    // WorkSize has to come first, as it sets the size of the buffer that Init ties to the handle.
    // Label gets the same dimensions and the same 20 as were used here.
    BlobLabeler::WorkSize(kWidth, kHeight, 20, &size);
    std::vector<uint8_t> buffer(size);
    BlobHandle handle;
    BlobLabeler::Init(&handle, buffer.data(), size);
    int32_t blobs = 0;
    for (auto _ : state) {
        const int32_t code = BlobLabeler::Label(&handle, kWidth, kHeight, mask.data(), 20, 0);
        // Both codes count as finished; any other ends the run, since the loop must be left after
        // SkipWithError.
        if (code != kLabelDone && code != kLabelDoneLowMemory) {
            state.SkipWithError("labelling failed");
            break;
        }
        BlobLabeler::BlobCount(&handle, &blobs);
        benchmark::DoNotOptimize(blobs);
    }
    state.counters["blobs"] = blobs;
}

void RunOpenCv(benchmark::State& state) {
    const cv::Mat& mask = TextMask();
    cv::Mat labels, stats, centroids;
    int n = 0;
    for (auto _ : state) {
        n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 4, CV_32S);
        benchmark::DoNotOptimize(n);
    }
    // OpenCV's count includes the background as label 0, so one is taken off.
    state.counters["components"] = n - 1;
}

}  // namespace

// Wall-clock time is used on both sides, because OpenCV may spread its work over threads whose
// time the main thread's CPU clock would miss.
BENCHMARK(RunLabeller)->Name("carglyph_label/subject")->UseRealTime();
BENCHMARK(RunOpenCv)->Name("carglyph_label/baseline")->UseRealTime();
