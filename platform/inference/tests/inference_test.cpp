// Runtime tests: generated IR networks load and give the outputs their generator predicts, on OpenCV's
// DNN module and on the scripted backend; requests run in the background from several threads; Wait
// reports each state; bad descriptions, weights and devices are refused with clear messages.
#include "platform/inference/inference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/inference/scripted.h"
#include "platform/inference/testgen/ir_builder.h"
#include "platform/testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
namespace ie = platform::inference;
using namespace platform::inference::testgen;

// The seed fixes the sequence, so a builder made twice with the same seeds holds the same weights.
// Values lie from -scale up to, not including, scale.
std::vector<float> Random(std::size_t n, unsigned seed, float scale = 0.5f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-scale, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = d(gen);
    return v;
}

// The upper bound of the uniform fill is exclusive, so pixels cover 0 to 255. The same seed and
// size give the same image again.
cv::Mat RandomImage(int rows, int cols, int channels, unsigned seed) {
    cv::Mat m(rows, cols, CV_8UC(channels));
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// Every supported layer type in one network with two outputs.
IrBuilder EveryLayerNetwork(WeightPrecision precision) {
    // Shapes for the 1x3x8x8 input: conv1 and leaky1 keep 8x8 with 4 channels; conv2 and both
    // poolings halve that to 4x4, which lets sum add sig2 to maxpool. cat joins 4 + 4 = 8
    // channels, up brings them back to 8x8, and head turns them into the 18 channels yolo reads.
    // Changing one size means following it through to both outputs.
    IrBuilder b("every-layer", precision);
    b.Input("data", {1, 3, 8, 8});
    ConvSpec c1{4, 3, 3, 1, 1, 1, 1, 1, 1, 1};
    // One weight per output channel, input channel and kernel cell, 4 * 3 * 9 = 108, then one bias
    // per output channel.
    b.Convolution("conv1", "data", c1, Random(4 * 3 * 9, 1), Random(4, 2));
    b.Relu("leaky1", "conv1", 0.1f);
    // The last field splits the convolution into 2 groups: each of the 4 filters sees 4 / 2 = 2
    // input channels, hence 4 * 2 * 9 weights below and not 4 * 4 * 9.
    ConvSpec c2{4, 3, 3, 2, 2, 1, 1, 1, 1, 2};
    b.Convolution("conv2", "leaky1", c2, Random(4 * 2 * 9, 3), Random(4, 4));
    b.Sigmoid("sig2", "conv2");
    b.Pooling("maxpool", "leaky1", PoolSpec{true});
    b.Pooling("avgpool", "leaky1", PoolSpec{false});
    b.Add("sum", "sig2", "maxpool");
    b.Concat("cat", {"sum", "avgpool"}, 1);
    b.Upsample("up", "cat", 2);
    // The 18 channels are 3 masked anchors times 4 coordinates, 1 objectness value and 1 class: 3
    // * (4 + 1 + 1). The 1x1 kernel over 8 channels needs 18 * 8 weights.
    b.Convolution("head", "up", ConvSpec{18}, Random(18 * 8, 5), Random(18, 6));
    b.RegionYolo("yolo", "head",
                 RegionSpec{4,
                            1,
                            9,
                            {0, 1, 2},
                            {10, 13, 16, 30, 33, 23, 30, 61, 62, 45, 59, 119, 116, 90, 156, 198, 373, 326}});
    // Moves the channels last, from 1x8x4x4 to 1x4x4x8, so that the reshape keeps the 8 values of
    // a cell side by side.
    b.Permute("perm", "cat", {0, 2, 3, 1});
    // The -1 is worked out from the rest: 4 * 4 * 8 values in rows of 8 leave 16, giving 1x16x8.
    // SoftMax on axis 2 then normalises each row of 8.
    b.Reshape("flat", "perm", {1, -1, 8});
    b.SoftMax("probs", "flat", 2);
    return b;
}

// Gives each test a directory of its own for the generated files and clears the process-wide
// state, that is scripts and the device list, which one test could otherwise pass on to the next.
class Inference : public ::testing::Test {
  protected:
    // LPR_SANDBOX_ROOT must be set in the environment, as its value goes straight into the path.
    // Removing the device variable makes each test start with the CPU alone, whatever the caller's
    // environment lists.
    void SetUp() override {
        dir_ = fs::path(std::getenv("LPR_SANDBOX_ROOT")) /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir_);
        unsetenv("LPR_INFERENCE_DEVICES");
    }
    // Scripts are kept by network name outside the fixture. Several tests load "every-layer", so a
    // script left behind would replace the real outputs of a later one.
    void TearDown() override { ie::ClearAllScripts(); }

    // Goes through files on purpose, so every network used here has also passed the reader. A
    // second call with the same stem overwrites the first pair.
    ie::Network Write(const IrBuilder& b, const std::string& stem = "net") {
        b.Write(Xml(stem), Bin(stem));
        return ie::Core().ReadNetwork(Xml(stem), Bin(stem));
    }
    std::string Xml(const std::string& stem) const { return (dir_ / (stem + ".xml")).string(); }
    std::string Bin(const std::string& stem) const { return (dir_ / (stem + ".bin")).string(); }

    // The input settings must be made before LoadNetwork, which builds the executable from them.
    // With them a request takes 8-bit interleaved images of other sizes and resizes them
    // bilinearly to the network's input.
    static ie::ExecutableNetwork LoadU8(ie::Network network, const std::string& device = "CPU") {
        auto input = network.GetInputsInfo().begin()->second;
        input->SetPrecision(ie::Precision::U8);
        input->SetLayout(ie::Layout::NHWC);
        input->GetPreProcess().SetResizeAlgorithm(ie::ResizeAlgorithm::RESIZE_BILINEAR);
        return ie::Core().LoadNetwork(network, device);
    }

    // The limit is absolute near zero and relative for large values: with 1e-4, a wanted 0 allows
    // 0.0001 and a wanted 99 allows 0.01. Dimensions are compared first, and a mismatch returns
    // before the loop could read past the blob. A failed assertion leaves this helper but not the
    // calling test.
    static void ExpectNear(const ie::Blob::Ptr& blob, const Tensor& want, float tolerance = 1e-4f) {
        ASSERT_EQ(blob->GetDims(), want.dims);
        const float* got = blob->as<float>();
        for (std::size_t i = 0; i < want.values.size(); ++i)
            ASSERT_NEAR(got[i], want.values[i], tolerance * (1.0f + std::abs(want.values[i])))
                << "element " << i;
    }

    fs::path dir_;
};

TEST_F(Inference, GeneratedNetworkGivesPredictedOutputs) {
    // Both passes use the same seeds, so the two networks differ just in how their weights are
    // stored.
    for (WeightPrecision precision : {WeightPrecision::FP32, WeightPrecision::FP16}) {
        SCOPED_TRACE(precision == WeightPrecision::FP16 ? "FP16" : "FP32");
        const IrBuilder b = EveryLayerNetwork(precision);
        ie::Network network = Write(b);
        network.SetBatchSize(1);
        // Outputs are listed by name, whatever their order in the description.
        std::vector<std::string> names;
        for (const auto& [name, data] : network.GetOutputsInfo()) names.push_back(name);
        EXPECT_EQ(names, (std::vector<std::string>{"probs", "yolo"}));

        // The executable network is a temporary that ends with this statement, so the request has
        // to work on without it.
        auto request = LoadU8(network).CreateInferRequest();
        const cv::Mat image = RandomImage(8, 8, 3, 11);
        request->SetBlob("data", ie::WrapImageAsBlob(image));
        request->Infer();
        // The expected tensors come from the builder's own evaluation of the same image, not from
        // stored numbers, so a changed layer or seed needs no new reference data. The image
        // already has the network's 8x8 size, which keeps resizing out of this comparison.
        const auto want = b.Evaluate({{"data", ImageTensor(image)}});
        ExpectNear(request->GetBlob("yolo"), want.at("yolo"));
        ExpectNear(request->GetBlob("probs"), want.at("probs"));
    }
}

TEST_F(Inference, ScriptedBackendReturnsItsOutputsAfterItsDelay) {
    const IrBuilder b = EveryLayerNetwork(WeightPrecision::FP32);
    ie::Network network = Write(b);
    // The size must match the yolo output exactly, 18 channels of 8x8 or 1152 values. Counting up
    // from 0 makes each value differ, so a shifted or partial copy would show.
    std::vector<float> yolo(18 * 8 * 8);
    std::iota(yolo.begin(), yolo.end(), 0.0f);
    // The key is the name given to the builder, and the script has to be in place before the
    // network is loaded.
    ie::SetScript("every-layer", ie::ScriptedRun{{{"yolo", yolo}}, std::chrono::milliseconds(0), {}});
    auto request = LoadU8(network).CreateInferRequest();
    request->Infer();
    const float* got = request->GetBlob("yolo")->as<float>();
    EXPECT_EQ(std::vector<float>(got, got + yolo.size()), yolo);
    // The script names no "probs", and an output it leaves out reads as zeros.
    EXPECT_EQ(request->GetBlob("probs")->as<float>()[5], 0.0f);

    // Two values for an output of 1152, and below a name that is no output at all, are refused at
    // load and not first when a request runs.
    ie::SetScript("every-layer", ie::ScriptedRun{{{"yolo", {1.0f, 2.0f}}}, {}, {}});
    EXPECT_THROW(LoadU8(network), ie::Error);
    ie::SetScript("every-layer", ie::ScriptedRun{{{"nope", {}}}, {}, {}});
    EXPECT_THROW(LoadU8(network), ie::Error);
}

TEST_F(Inference, WaitReportsEachStateOfARequest) {
    ie::Network network = Write(FixedOutputNetwork("slow", {1, 1, 4, 4}, "out", {1, 2, 1, 1}, {1.5f, -2.5f}));
    std::atomic<bool> started{false};
    // The delay of 800 ms leaves the inference running through the checks that follow the start;
    // the hook tells the test when a thread has really begun it.
    ie::SetScript("slow", ie::ScriptedRun{{{"out", {7.0f, 8.0f}}}, std::chrono::milliseconds(800), [&] {
                                              started = true;
                                          }});
    auto request = ie::Core().LoadNetwork(network, "CPU").CreateInferRequest();
    EXPECT_EQ(request->Wait(ie::WaitMode::STATUS_ONLY), ie::StatusCode::INFER_NOT_STARTED);
    request->StartAsync();
    // The same answer holds whether the job is still queued or already running, so this check
    // needs no synchronisation.
    EXPECT_EQ(request->Wait(ie::WaitMode::STATUS_ONLY), ie::StatusCode::RESULT_NOT_READY);
    // Once the request's thread runs the inference, a wait with a limit ends without the result.
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return started.load(); }));
    EXPECT_EQ(request->Wait(20), ie::StatusCode::RESULT_NOT_READY);
    // A running request can be started again neither in the background nor directly; both calls
    // must throw and leave the current inference to finish, as the next wait shows.
    EXPECT_THROW(request->StartAsync(), ie::Error);
    EXPECT_THROW(request->Infer(), ie::Error);
    EXPECT_EQ(request->Wait(ie::WaitMode::RESULT_READY), ie::StatusCode::OK);
    EXPECT_EQ(request->Wait(ie::WaitMode::STATUS_ONLY), ie::StatusCode::OK);
    // The value is the script's 8, not the -2.5 built into the network, which proves that the
    // scripted backend ran.
    EXPECT_EQ(request->GetBlob("out")->as<float>()[1], 8.0f);
    // A request destroyed while it runs waits for its inference first; a job no thread has taken is
    // dropped.
    started = false;
    // A finished request may be started again. Waiting for the hook before the reset makes sure
    // that destruction meets a running inference and not a queued one.
    request->StartAsync();
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return started.load(); }));
    request.reset();
    std::atomic<int> runs{0};
    ie::ScriptedRun left{{{"out", {7.0f, 8.0f}}}, {}, [&] { ++runs; }};
    // Keeps the request's own thread from taking the job. As nobody waits on this request, the job
    // is still untaken when the reset comes, and the counter has to stay at 0.
    left.runOnlyWhereWaited = true;
    ie::SetScript("slow", left);
    request = ie::Core().LoadNetwork(network, "CPU").CreateInferRequest();
    request->StartAsync();
    request.reset();
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(Inference, AJobNotYetTakenByItsThreadRunsOnceOnTheWaitingThread) {
    ie::Network network =
        Write(FixedOutputNetwork("hooked", {1, 1, 4, 4}, "out", {1, 2, 1, 1}, {1.5f, -2.5f}));
    // The four cases pair success and failure with both kinds of wait, without a limit and with
    // one. At 60000 ms the limit is far longer than the scripted run, so both kinds must give the
    // same status.
    struct Case {
        const char* failure;  // raised by every inference; null: they succeed
        std::int64_t waitMs;
    };
    for (const Case& c : {Case{nullptr, ie::WaitMode::RESULT_READY}, Case{nullptr, 60000},
                          Case{"no memory for the layer", ie::WaitMode::RESULT_READY},
                          Case{"no memory for the layer", 60000}}) {
        SCOPED_TRACE(std::string(c.failure ? c.failure : "success") + " " + std::to_string(c.waitMs));
        std::atomic<int> runs{0}, onWaiter{0};
        const std::thread::id waiter = std::this_thread::get_id();
        // Runs inside each inference, on whichever thread has the job. The counts go up before the
        // throw, so failed inferences are counted as well.
        ie::ScriptedRun script{{{"out", {7.0f, 8.0f}}}, {}, [&] {
                                   ++runs;
                                   if (std::this_thread::get_id() == waiter) ++onWaiter;
                                   if (c.failure) throw std::runtime_error(c.failure);
                               }};
        // An exception thrown by the inference does not reach the caller of Wait; it comes back as
        // GENERAL_ERROR, with its text in LastError.
        const ie::StatusCode expected = c.failure ? ie::StatusCode::GENERAL_ERROR : ie::StatusCode::OK;
        {
            // The request's thread leaves the job to the waiter, which runs it once: a second wait
            // finds it done and runs nothing.
            script.runOnlyWhereWaited = true;
            ie::SetScript("hooked", script);
            auto request = ie::Core().LoadNetwork(network, "CPU").CreateInferRequest();
            request->StartAsync();
            EXPECT_EQ(request->Wait(c.waitMs), expected);
            EXPECT_EQ(request->Wait(c.waitMs), expected);
            EXPECT_EQ(runs.load(), 1);
            EXPECT_EQ(onWaiter.load(), 1);
            // What the waiter ran is reported as the request's thread reports it.
            if (c.failure)
                EXPECT_EQ(request->LastError(), c.failure);
            else
                EXPECT_EQ(request->GetBlob("out")->as<float>()[1], 8.0f);
            EXPECT_EQ(request->Wait(ie::WaitMode::STATUS_ONLY), expected);
        }
        // With the request's thread free to take it too, whichever gets the job runs it once.
        runs = 0;
        // The changed flag takes effect through a new SetScript and a new load, so both follow
        // here.
        script.runOnlyWhereWaited = false;
        ie::SetScript("hooked", script);
        const ie::ExecutableNetwork executable = ie::Core().LoadNetwork(network, "CPU");
        // The race between the two threads can go either way, so it is repeated with a fresh
        // request each time. The counter is not reset between rounds: after round 3 it must be
        // exactly 3, and a job run twice or lost shows at once.
        for (int round = 1; round <= 20; ++round) {
            auto request = executable.CreateInferRequest();
            request->StartAsync();
            // The status is kept because the request is gone by the time it is checked. Counting
            // after the reset also catches a late second run by the request's thread.
            const ie::StatusCode status = request->Wait(c.waitMs);
            request.reset();  // ends the request's thread, which must not run the job a second time
            ASSERT_EQ(runs.load(), round);
            ASSERT_EQ(status, expected);
        }
    }
}

// A wait with a limit answers by when the inference ended, wherever it ran: an inference that outlasts
// the limit is not ready within it, also when the waiter ran it itself and so has its result on return.
// (ATimedWaitOnAJobRunningElsewhereAnswersNotReady has the job on another thread.)
TEST_F(Inference, ATimedWaitAnswersNotReadyForAnInferenceThatOutlastsItsLimitOnTheWaiter) {
    ie::Network network =
        Write(FixedOutputNetwork("timed", {1, 1, 4, 4}, "out", {1, 2, 1, 1}, {1.5f, -2.5f}));
    // Short enough to keep the test quick; the hook derives its length from it, 3 * 20 = 60 ms, so
    // the inference outlasts the limit by a clear margin.
    constexpr std::int64_t kLimitMs = 20;
    std::atomic<int> onWaiter{0};
    const std::thread::id waiter = std::this_thread::get_id();
    ie::ScriptedRun script{{{"out", {7.0f, 8.0f}}}, {}, [&] {
                               // Three times the limit, on the waiter only.
                               if (std::this_thread::get_id() != waiter) return;
                               ++onWaiter;
                               // The end is fixed once on the steady clock and checked after each
                               // sleep, so the hook cannot return before the full 60 ms have
                               // passed.
                               const auto end =
                                   std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kLimitMs);
                               while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_until(end);
                           }};
    script.runOnlyWhereWaited = true;
    ie::SetScript("timed", script);
    auto request = ie::Core().LoadNetwork(network, "CPU").CreateInferRequest();
    request->StartAsync();
    // The call itself lasts at least 60 ms, since the waiter cannot leave an inference it is
    // running, and still answers by the 20 ms limit.
    EXPECT_EQ(request->Wait(kLimitMs), ie::StatusCode::RESULT_NOT_READY);
    EXPECT_EQ(onWaiter.load(), 1);
    EXPECT_EQ(request->Wait(ie::WaitMode::RESULT_READY), ie::StatusCode::OK);
    // The same limit now gives OK, because the inference had ended before this wait began.
    EXPECT_EQ(request->Wait(kLimitMs), ie::StatusCode::OK);
    EXPECT_EQ(request->GetBlob("out")->as<float>()[1], 8.0f);
    EXPECT_EQ(onWaiter.load(), 1);
}

TEST_F(Inference, ATimedWaitOnAJobRunningElsewhereAnswersNotReady) {
    ie::Network network = Write(FixedOutputNetwork("held", {1, 1, 4, 4}, "out", {1, 2, 1, 1}, {1.5f, -2.5f}));
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    // Holds the inference open until the test sets release, so the checks in between do not depend
    // on timing. The hook uses these locals by reference; they must outlive the request, which is
    // declared after them.
    ie::SetScript("held", ie::ScriptedRun{{{"out", {7.0f, 8.0f}}}, {}, [&] {
                                              ++runs;
                                              platform::testing::WaitUntil([&] { return release.load(); });
                                          }});
    auto request = ie::Core().LoadNetwork(network, "CPU").CreateInferRequest();
    request->StartAsync();
    // Another waiter (or the request's own thread) takes the job; this one must not run it again.
    ie::StatusCode other = ie::StatusCode::GENERAL_ERROR;
    // The new thread writes its status to a plain variable; that needs no lock because the test
    // reads it after the join.
    std::thread waiter([&] { other = request->Wait(ie::WaitMode::RESULT_READY); });
    // Without this the timed wait below could find the job untaken and run it itself, which is the
    // case of the previous test.
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return runs.load() == 1; }));
    EXPECT_EQ(request->Wait(20), ie::StatusCode::RESULT_NOT_READY);
    EXPECT_EQ(request->Wait(ie::WaitMode::STATUS_ONLY), ie::StatusCode::RESULT_NOT_READY);
    // Must come before the join: the other waiter returns once the inference ends, and the
    // inference is waiting for this flag.
    release = true;
    waiter.join();
    EXPECT_EQ(other, ie::StatusCode::OK);
    EXPECT_EQ(request->Wait(20), ie::StatusCode::OK);
    EXPECT_EQ(runs.load(), 1);
}

// Four threads share one executable network, while each has a request of its own and reuses it for
// five rounds. The yolo output is checked against the builder's prediction for that round's image,
// so results mixed up between requests would show.
TEST_F(Inference, RequestsRunInTheBackgroundFromSeveralThreads) {
    const IrBuilder b = EveryLayerNetwork(WeightPrecision::FP32);
    const ie::ExecutableNetwork executable = LoadU8(Write(b));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread index is captured by value because the loop goes on changing it; everything
        // else is shared by reference and lives until after the joins.
        threads.emplace_back([&, t] {
            auto request = executable.CreateInferRequest();
            for (int round = 0; round < 5; ++round) {
                // Gives each thread and round its own seed, for example 203 for thread 2 in round
                // 3, so no two requests work on the same image.
                const cv::Mat image = RandomImage(8, 8, 3, static_cast<unsigned>(100 * t + round));
                request->SetBlob("data", ie::WrapImageAsBlob(image));
                request->StartAsync();
                if (request->Wait(ie::WaitMode::RESULT_READY) != ie::StatusCode::OK) {
                    // Threads just count, and the test checks the total once after the joins. Each
                    // round adds at most one, for a bad status or for its first wrong element.
                    ++mismatches;
                    continue;
                }
                const Tensor want = b.Evaluate({{"data", ImageTensor(image)}}).at("yolo");
                const float* got = request->GetBlob("yolo")->as<float>();
                for (std::size_t i = 0; i < want.values.size(); ++i)
                    if (std::abs(got[i] - want.values[i]) > 1e-4f * (1.0f + std::abs(want.values[i]))) {
                        ++mismatches;
                        break;
                    }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(Inference, InputsAreResizedOrConvertedAsDeclared) {
    IrBuilder b("pass");
    b.Input("data", {1, 1, 8, 8});
    // A single 1x1 kernel of weight 1 passes the pixels through unchanged, so the output shows
    // exactly what the input conversion produced.
    b.Convolution("out", "data", ConvSpec{}, {1.0f});
    ie::Network network = Write(b);
    auto request = LoadU8(network).CreateInferRequest();

    // Height and width shrink by different factors, 16 to 8 and 12 to 8, so swapping rows and
    // columns would change the result.
    const cv::Mat big = RandomImage(16, 12, 1, 5);
    request->SetBlob("data", ie::WrapImageAsBlob(big));
    request->Infer();
    cv::Mat small;
    // The expected input is made by OpenCV's own bilinear resize to 8-bit pixels, and the
    // request's resizing has to agree with it within the tolerance.
    cv::resize(big, small, cv::Size(8, 8), 0, 0, cv::INTER_LINEAR);
    ExpectNear(request->GetBlob("out"), b.Evaluate({{"data", ImageTensor(small)}}).at("out"));

    // A fresh request's own blob takes U8 pixels at the network's size.
    auto own = LoadU8(network).CreateInferRequest()->GetBlob("data");
    EXPECT_EQ(own->GetDims(), (std::vector<std::size_t>{1, 1, 8, 8}));
    EXPECT_EQ(own->GetTensorDesc().precision, ie::Precision::U8);

    // Resizing covers height and width but not channels: three channels for a one-channel input
    // are refused. The next line offers a well-formed blob under an output's name, so the name
    // alone is the reason to refuse it.
    EXPECT_THROW(request->SetBlob("data", ie::WrapImageAsBlob(RandomImage(8, 8, 3, 1))), ie::Error);
    EXPECT_THROW(request->SetBlob("out", own), ie::Error);
    EXPECT_THROW(request->GetBlob("none"), ie::Error);
    try {
        // The region is 4 pixels wide but keeps the parent's row step of 10, so its rows do not
        // follow each other in memory.
        ie::WrapImageAsBlob(RandomImage(10, 10, 1, 2)(cv::Rect(1, 1, 4, 4)));
        ADD_FAILURE() << "a region of an image is not dense";
    } catch (const ie::Error& e) {
        EXPECT_STREQ(e.what(), "Doesn't support conversion from not dense cv::Mat");
    }

    // Without a resize setting only the network's own size is taken.
    auto plain =
        ie::Core().LoadNetwork(ie::Core().ReadNetwork(Xml("net"), Bin("net")), "CPU").CreateInferRequest();
    // The network was read from its files again because LoadU8 had put a resize setting on the
    // earlier one; here the 16x12 image must be refused.
    EXPECT_THROW(plain->SetBlob("data", ie::WrapImageAsBlob(big)), ie::Error);
}

TEST_F(Inference, FixedOutputNetworkGivesItsValues) {
    // 18 values for a 1x2x3x3 output, spread from -5 to 5 so that negative and larger numbers are
    // compared too.
    const std::vector<float> values = Random(2 * 3 * 3, 9, 5.0f);
    ie::Network network = Write(FixedOutputNetwork("fixed", {1, 3, 6, 6}, "grid", {1, 2, 3, 3}, values));
    auto request = LoadU8(network).CreateInferRequest();
    // A random image of another size is passed on purpose: the output must be the fixed values
    // whatever the input holds.
    request->SetBlob("data", ie::WrapImageAsBlob(RandomImage(20, 30, 3, 4)));
    request->Infer();
    ExpectNear(request->GetBlob("grid"), Tensor{{1, 2, 3, 3}, values});
}

TEST_F(Inference, LayersAreFoundWithTheirParameters) {
    ie::Network network = Write(EveryLayerNetwork(WeightPrecision::FP32));
    ie::LayerPtr yolo = network.GetLayerByName("yolo");
    EXPECT_EQ(yolo->type, "RegionYolo");
    EXPECT_EQ(yolo->GetParamAsInts("mask"), (std::vector<int>{0, 1, 2}));
    // Nine anchors of two numbers each; the mask picks three of them but does not shorten the
    // list.
    EXPECT_EQ(yolo->GetParamAsFloats("anchors").size(), 18u);
    EXPECT_EQ(yolo->GetParamAsUInt("classes"), 1u);
    EXPECT_THROW(yolo->GetParamAsInts("nothing"), ie::Error);
    EXPECT_THROW(network.GetLayerByName("conv1")->GetParamAsInt("kernel"), ie::Error);  // "3,3" is two values
    EXPECT_THROW(network.GetLayerByName("no-such-layer"), ie::Error);
    EXPECT_EQ(network.GetInputsInfo().begin()->second->GetTensorDesc().dims,
              (std::vector<std::size_t>{1, 3, 8, 8}));
    // The network is described with a batch of 1; setting 1 again is accepted in the first test,
    // while 2 is refused.
    EXPECT_THROW(network.SetBatchSize(2), ie::Error);
}

TEST_F(Inference, BadDescriptionsAndWeightsGiveClearErrors) {
    // A valid pair whose files the cases below combine with bad ones. The two weights come first
    // in the .bin file and take 2 * 4 = 8 bytes, which is the range the truncation message names.
    IrBuilder good("good");
    good.Input("data", {1, 1, 4, 4});
    good.Convolution("conv", "data", ConvSpec{2}, {1.0f, 2.0f}, {0.5f, 0.5f});
    good.Write(Xml("good"), Bin("good"));

    IrBuilder unknown("unknown");
    unknown.Input("data", {1, 1, 4, 4});
    unknown.Raw("odd", "Foo", {"data"}, {1, 1, 4, 4});
    unknown.Write(Xml("unknown"), Bin("unknown"));

    // Six channels fit one anchor with 4 coordinates, 1 objectness value and 1 class, so the shape
    // is right and do_softmax is left as the reason to refuse it.
    IrBuilder softmaxRegion("v2");
    softmaxRegion.Input("data", {1, 6, 2, 2});
    softmaxRegion.Raw("region", "RegionYolo", {"data"}, {1, 6, 2, 2},
                      {{"coords", "4"}, {"classes", "1"}, {"num", "1"}, {"do_softmax", "1"}});
    softmaxRegion.Write(Xml("v2"), Bin("v2"));

    {
        auto bytes = good.Weights();
        // Five bytes end inside the second weight. Both streams are temporaries, closed at the end
        // of their statements, so the files are complete on disk before any case reads them.
        std::ofstream(Bin("short"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 5);
        std::ofstream(Xml("broken"), std::ios::binary) << "<net name=\"x\"><layers><layer id=\"0\"";
    }
    struct Case {
        std::string xml, bin, message;
    } cases[] = {
        {Xml("unknown"), Bin("unknown"), "unsupported type 'Foo'"},
        {Xml("good"), Bin("short"), "truncated: layer 'conv' needs bytes 0 to 8"},
        {Xml("good"), Bin("missing"), "cannot be read"},
        {Xml("missing"), Bin("good"), "cannot be read"},
        {Xml("broken"), Bin("good"), "not valid XML"},
        {Xml("v2"), Bin("v2"), "do_softmax"},
    };
    // Each message is searched for as a part of the error text, so wording around it may change
    // while the cause it names must stay.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            ie::Core().ReadNetwork(c.xml, c.bin);
            ADD_FAILURE() << "accepted";
        } catch (const ie::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // The reader needs the description before the weights, and both before GetNetwork. The same
    // reader is used again after the two errors, so a call out of order must not spoil it.
    ie::NetworkReader reader;
    EXPECT_THROW(reader.ReadWeights(Bin("good")), ie::Error);
    EXPECT_THROW(reader.GetNetwork(), ie::Error);
    reader.ReadNetwork(Xml("good"));
    reader.ReadWeights(Bin("good"));
    EXPECT_EQ(reader.GetNetwork().GetName(), "good");
}

TEST_F(Inference, DevicesBeyondTheCpuExistOnlyWhenListed) {
    IrBuilder b("tiny");
    b.Input("data", {1, 1, 2, 2});
    b.Convolution("out", "data", ConvSpec{}, {2.0f});
    ie::Network network = Write(b);
    {
        ie::Core core;
        EXPECT_EQ(core.GetAvailableDevices(), (std::vector<std::string>{"CPU"}));
        EXPECT_THROW(core.LoadNetwork(network, "GPU"), ie::Error);
        EXPECT_THROW(core.SetConfig({{"GPU_THROUGHPUT_STREAMS", "GPU_THROUGHPUT_AUTO"}}, "GPU"), ie::Error);
        core.AddExtension(ie::Extension("cpu_extension_avx2.dll"), "CPU");
        EXPECT_THROW(ie::Extension("other.dll"), ie::Error);
        EXPECT_THROW(ie::Core("plugins.xml"), ie::Error);
    }
    // Set before the next Core is made. The list has a space before GPU and is out of order, yet
    // the devices come back trimmed and sorted, without MYRIAD, which is then also refused at
    // load.
    setenv("LPR_INFERENCE_DEVICES", "HDDL, GPU,MYRIAD", 1);
    ie::Core core;
    EXPECT_EQ(core.GetAvailableDevices(), (std::vector<std::string>{"CPU", "GPU", "HDDL"}));
    core.SetConfig({{"GPU_THROUGHPUT_STREAMS", "GPU_THROUGHPUT_AUTO"}}, "GPU");
    core.SetConfig({{"CLDNN_PLUGIN_THROTTLE", "1"}}, "GPU");
    // A setting accepted for the GPU is refused for the CPU, and the extension the CPU took above
    // is refused for the GPU: each is tied to its device.
    EXPECT_THROW(core.SetConfig({{"CLDNN_PLUGIN_THROTTLE", "1"}}, "CPU"), ie::Error);
    EXPECT_THROW(core.AddExtension(ie::Extension("cpu_extension_avx2.dll"), "GPU"), ie::Error);
    for (const char* device : {"GPU", "HDDL"}) {
        auto executable = core.LoadNetwork(network, device);
        EXPECT_EQ(executable.GetDevice(), device);
        auto request = executable.CreateInferRequest();
        // No input precision was set here, so the request's own blob holds floats. The weight of 2
        // turns 1.5 into 3.0 at the same position, the last of the 2x2 cells.
        request->GetBlob("data")->as<float>()[3] = 1.5f;
        request->Infer();
        EXPECT_EQ(request->GetBlob("out")->as<float>()[3], 3.0f);
    }
    EXPECT_THROW(core.LoadNetwork(network, "MYRIAD"), ie::Error);
    unsetenv("LPR_INFERENCE_DEVICES");
}

}  // namespace
