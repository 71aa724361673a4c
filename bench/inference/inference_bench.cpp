// Overhead of the runtime layer: one request's Infer on an 8-bit RGB image (wrap, conversion to the
// network's floats, forward, result hand-over) against what a caller of bare OpenCV DNN does for the
// same network and image (blobFromImage, setInput, forward).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/dnn.hpp>
#include <string>

#include "bench/common/ratio.h"
#include "platform/inference/inference.h"
#include "platform/inference/ir_model.h"
#include "platform/inference/net_builder.h"
#include "platform/inference/testgen/ir_builder.h"

namespace {

namespace ie = platform::inference;
using namespace platform::inference::testgen;

const bool kTarget = lprbench::DeclareTarget("inference", 1.10);

std::vector<float> Weights(std::size_t n, unsigned seed) {
    cv::Mat m(1, static_cast<int>(n), CV_32F);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, -0.1, 0.1);
    return std::vector<float>(m.begin<float>(), m.end<float>());
}

// A small plate-detector-like network: three convolution stages and a region output.
struct Fixture {
    std::string xml, bin;
    cv::Mat image;

    Fixture() {
        const char* root = std::getenv("LPR_SANDBOX_ROOT");
        const auto dir =
            std::filesystem::path(root && *root ? root : std::filesystem::temp_directory_path().string()) /
            "inference-bench";
        std::filesystem::create_directories(dir);
        xml = (dir / "net.xml").string();
        bin = (dir / "net.bin").string();
        IrBuilder b("bench", WeightPrecision::FP16);
        b.Input("data", {1, 3, 128, 128});
        b.Convolution("c1", "data", ConvSpec{16, 3, 3, 1, 1, 1, 1, 1, 1, 1}, Weights(16 * 3 * 9, 1),
                      Weights(16, 2));
        b.Relu("r1", "c1", 0.1f);
        b.Pooling("p1", "r1", PoolSpec{});
        b.Convolution("c2", "p1", ConvSpec{32, 3, 3, 1, 1, 1, 1, 1, 1, 1}, Weights(32 * 16 * 9, 3),
                      Weights(32, 4));
        b.Relu("r2", "c2", 0.1f);
        b.Pooling("p2", "r2", PoolSpec{});
        b.Convolution("c3", "p2", ConvSpec{64, 3, 3, 1, 1, 1, 1, 1, 1, 1}, Weights(64 * 32 * 9, 5),
                      Weights(64, 6));
        b.Relu("r3", "c3", 0.1f);
        b.Convolution("head", "r3", ConvSpec{18}, Weights(18 * 64, 7), Weights(18, 8));
        b.RegionYolo("yolo", "head", RegionSpec{4, 1, 9, {0, 1, 2}, Weights(18, 9)});
        b.Write(xml, bin);
        image = cv::Mat(128, 128, CV_8UC3);
        cv::randu(image, 0, 256);
        // One OpenCV thread for both sides: the layer's own cost is what is compared, not how OpenCV's
        // thread pool fares against whatever else the machine runs.
        cv::setNumThreads(1);
    }
};

Fixture& Shared() {
    static Fixture f;
    return f;
}

void BM_Subject(benchmark::State& state) {
    Fixture& f = Shared();
    ie::Core core;
    ie::Network network = core.ReadNetwork(f.xml, f.bin);
    auto input = network.GetInputsInfo().begin()->second;
    input->SetPrecision(ie::Precision::U8);
    input->SetLayout(ie::Layout::NHWC);
    input->GetPreProcess().SetResizeAlgorithm(ie::ResizeAlgorithm::RESIZE_BILINEAR);
    auto request = core.LoadNetwork(network, "CPU").CreateInferRequest();
    for (auto _ : state) {
        request->SetBlob("data", ie::WrapImageAsBlob(f.image));
        request->Infer();
        benchmark::DoNotOptimize(request->GetBlob("yolo")->as<float>()[0]);
    }
}

void BM_Baseline(benchmark::State& state) {
    Fixture& f = Shared();
    ie::IrModel model = ie::ReadIrDescription(f.xml);
    ie::ReadIrWeights(model, f.bin);
    ie::BuiltNet built = ie::BuildNet(model);
    std::vector<cv::Mat> outs;
    for (auto _ : state) {
        built.net.setInput(cv::dnn::blobFromImage(f.image), "data");
        built.net.forward(outs, built.outputPins);
        benchmark::DoNotOptimize(outs[0].ptr<float>()[0]);
    }
}

BENCHMARK(BM_Subject)->Name("inference/subject")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline)->Name("inference/baseline")->Unit(benchmark::kMicrosecond);

}  // namespace
