// The engine's own cost: a 1920 x 1080 frame with two plates through LPDetectAsync and LPRecogAsync
// (plate detector, crops, corner detector, rectification, recogniser, result), against what a caller
// of bare OpenCV DNN does with the same three networks for the same frame: blobFromImage, setInput
// and forward for the frame, and for each plate's crop and rectified line. The plate detector is the
// model folder's heavy variant (416 x 416 input with real convolutions), so the forwards cost what a
// small real detector costs. "engine" keeps up to 8 frames in flight as the worker does, against 8
// threads that each run the bare forwards of their own copy of the networks (8 frames in flight on
// both sides); "serial" collects each frame before queueing the next, against the bare forwards on one
// thread. Every result the engine returns is checked.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "bench/common/ratio.h"
#include "inferplate/Quillon.h"
#include "inferplate/private_temp.h"
#include "netcloak/DLModelProtect.h"
#include "platform/base/paths.h"
#include "platform/base/sandbox.h"
#include "platform/inference/ir_model.h"
#include "platform/inference/net_builder.h"
#include "tools/modelfolder/model_folder.h"

namespace {

namespace ie = platform::inference;
namespace mf = modelfolder;
using Quillon::ILPREngineWithOpenVINO;

// The target is for the worker's way of driving the engine. "serial" is shown for information: with
// one frame at a time every network's run costs a hand-over to its request thread, which the
// pipelined engine hides.
const bool kEngineTarget = lprbench::DeclareTarget("engine", 1.20);

mf::Options BenchOptions() {
    mf::Options o;
    o.plateInput = 416;
    o.heavy = true;
    return o;
}

constexpr int kInFlight = 8;

struct Fixture;
void FrameForwards(platform::inference::BuiltNet& plate, platform::inference::BuiltNet& corner,
                   platform::inference::BuiltNet& recog, const Fixture& f, std::vector<cv::Mat>& outs);

// One thread's copies of the three networks (an OpenCV network is not shared between threads).
struct NetSet {
    ie::BuiltNet plate, corner, recog;
};

struct Fixture {
    std::vector<unsigned char> pixels;
    std::vector<uint32_t> shape;
    cv::Mat frame;
    std::vector<cv::Mat> crops, lines;
    ie::BuiltNet plate, corner, recog;
    NetSet sets[kInFlight];
    ILPREngineWithOpenVINO* engine = nullptr;

    static ie::BuiltNet Load(const std::string& folder, const std::string& model,
                             const std::string& weights) {
        Quillon::PrivateTempFiles temp;
        const std::string xml = temp.NewFile();
        IDLModelProtect* codec = IDLModelProtect::CreateDLModelProtect(ENCODE_MULTI_PRIME_INV);
        codec->DecodeFile(xml, folder + model);
        IDLModelProtect::ReleaseDLModelProtect(codec);
        ie::IrModel ir = ie::ReadIrDescription(xml);
        ie::ReadIrWeights(ir, folder + weights);
        return ie::BuildNet(ir);
    }

    Fixture() {
        const cv::Size size(1920, 1080);
        // The models go to a runtime folder, not beside the program in the build tree.
        platform::SetExecutableFolderForTesting(platform::RuntimePath("engine_bench"));
        mf::WriteCountryFolder(platform::ExecutableFolder(), "Taiwan", BenchOptions());
        frame = mf::DrawFrame(size, {{0, "", "1234"}, {3, "", "5671", 230}}, BenchOptions());
        pixels.assign(frame.data, frame.data + frame.total() * 3);
        shape = {1920, 1080, 3};
        const std::string folder = platform::ExecutableFolder().string() + "/Model/OpenVINO/Taiwan/";
        plate = Load(folder, "LPDModelFP16.bin", "LPDParamFP16.bin");
        corner = Load(folder, "TDModelFP16.bin", "TDParamFP16.bin");
        recog = Load(folder, "LPRModelFP16.bin", "LPRParamFP16.bin");
        for (NetSet& set : sets) {
            set.plate = Load(folder, "LPDModelFP16.bin", "LPDParamFP16.bin");
            set.corner = Load(folder, "TDModelFP16.bin", "TDParamFP16.bin");
            set.recog = Load(folder, "LPRModelFP16.bin", "LPRParamFP16.bin");
        }
        for (int quarter : {0, 3}) {
            crops.push_back(frame(mf::PlateCrop(quarter, size, BenchOptions())).clone());
            const auto c = mf::CornerPoints(quarter, size, BenchOptions());
            const cv::Point2f origin(static_cast<float>(mf::PlateCrop(quarter, size, BenchOptions()).x),
                                     static_cast<float>(mf::PlateCrop(quarter, size, BenchOptions()).y));
            const cv::Point2f src[4] = {c[0] - origin, c[1] - origin, c[2] - origin, c[3] - origin};
            const cv::Point2f dst[4] = {{0, 0}, {0, 16}, {64, 16}, {64, 0}};
            cv::Mat line;
            cv::warpPerspective(crops.back(), line, cv::getPerspectiveTransform(src, dst), cv::Size(64, 16),
                                cv::INTER_CUBIC);
            lines.push_back(line);
        }
        engine = ILPREngineWithOpenVINO::GetLPREngine(ILPREngineWithOpenVINO::Taiwan, "CPU", 0.45f, 0.1f, 8,
                                                      10, false);
        if (engine) engine->SetInferWaitTimeout(3000);
        Warm();
    }

    // Every network's first forward sets up its layers: done here, so that a short run (as the test
    // suite's) times the steady state and not the first frames.
    void Warm();
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

bool CheckFrame(benchmark::State& state, const Quillon::LicensePlateRecogResult& result) {
    std::vector<std::string> texts;
    for (const auto& p : result.plates)
        if (!p.PlateBottom.empty()) texts.push_back(p.PlateBottom[0].text);
    std::sort(texts.begin(), texts.end());
    if (texts != std::vector<std::string>{"1234", "5671"}) {
        state.SkipWithError("the engine did not read the benchmark's plates");
        return false;
    }
    return true;
}

void Fixture::Warm() {
    std::vector<cv::Mat> outs;
    FrameForwards(plate, corner, recog, *this, outs);
    for (NetSet& set : sets) FrameForwards(set.plate, set.corner, set.recog, *this, outs);
    if (!engine) return;
    Quillon::LicensePlateRecogResult result;
    for (int i = 0; i < kInFlight; ++i) engine->LPDetectAsync(pixels, shape, 0, 1);
    for (int i = 0; i < kInFlight; ++i) engine->LPRecogAsync(result, 1);
}

void EngineInFlight(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.engine) return state.SkipWithError("no engine");
    Quillon::LicensePlateRecogResult result;
    for (int i = 0; i < kInFlight - 1; ++i) f.engine->LPDetectAsync(f.pixels, f.shape, i, 1);
    for (auto _ : state) {
        if (f.engine->LPDetectAsync(f.pixels, f.shape, 0, 1) != Quillon::S_SUCCESS)
            return state.SkipWithError("detect");
        if (f.engine->LPRecogAsync(result, 1) != Quillon::S_SUCCESS) return state.SkipWithError("recog");
        if (!CheckFrame(state, result)) return;
    }
    for (int i = 0; i < kInFlight - 1; ++i) {
        if (f.engine->LPRecogAsync(result, 1) != Quillon::S_SUCCESS) return state.SkipWithError("recog");
        if (!CheckFrame(state, result)) return;
    }
    state.SetItemsProcessed(state.iterations());
}

void EngineSerial(benchmark::State& state) {
    Fixture& f = Shared();
    if (!f.engine) return state.SkipWithError("no engine");
    Quillon::LicensePlateRecogResult result;
    for (auto _ : state) {
        if (f.engine->LPDetectAsync(f.pixels, f.shape, 0, 1) != Quillon::S_SUCCESS)
            return state.SkipWithError("detect");
        if (f.engine->LPRecogAsync(result, 1) != Quillon::S_SUCCESS) return state.SkipWithError("recog");
        if (!CheckFrame(state, result)) return;
    }
    state.SetItemsProcessed(state.iterations());
}

void Forward(ie::BuiltNet& net, const cv::Mat& image, cv::Size input, std::vector<cv::Mat>& outs) {
    net.net.setInput(cv::dnn::blobFromImage(image, 1.0, input, cv::Scalar(), false, false),
                     net.inputNames[0]);
    net.net.forward(outs, net.outputPins);
}

void FrameForwards(ie::BuiltNet& plate, ie::BuiltNet& corner, ie::BuiltNet& recog, const Fixture& f,
                   std::vector<cv::Mat>& outs) {
    Forward(plate, f.frame, cv::Size(416, 416), outs);
    for (std::size_t p = 0; p < f.crops.size(); ++p) {
        Forward(corner, f.crops[p], cv::Size(32, 32), outs);
        Forward(recog, f.lines[p], cv::Size(64, 16), outs);
    }
}

void BareForwards(benchmark::State& state) {
    Fixture& f = Shared();
    std::vector<cv::Mat> outs;
    for (auto _ : state) {
        FrameForwards(f.plate, f.corner, f.recog, f, outs);
        benchmark::DoNotOptimize(outs.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// The bare forwards with as many frames in flight as the engine keeps: one thread per frame, each
// with its own networks, taking frames until the iteration's share is done. The time per iteration
// is that of one frame.
void BareForwardsInFlight(benchmark::State& state) {
    Fixture& f = Shared();
    constexpr int kFramesPerRound = 4 * kInFlight;
    for (auto _ : state) {
        std::atomic<int> left{kFramesPerRound};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (NetSet& set : f.sets)
            threads.emplace_back([&] {
                std::vector<cv::Mat> outs;
                while (left.fetch_sub(1) > 0) FrameForwards(set.plate, set.corner, set.recog, f, outs);
            });
        for (std::thread& t : threads) t.join();
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed / kFramesPerRound);
    }
    state.SetItemsProcessed(state.iterations());
}

// The in-flight pair runs at least half a second whatever the command line asks: a short run would
// time the filling of the pipeline, not its steady state.
BENCHMARK(BareForwardsInFlight)
    ->Name("engine/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(0.5);
BENCHMARK(EngineInFlight)->Name("engine/subject")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BareForwards)->Name("serial/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EngineSerial)->Name("serial/subject")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
