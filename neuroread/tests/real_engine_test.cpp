// The worker program with the deep-learning engine library, on a model folder of tiny generated
// networks whose answers are known: a plate drawn into the frame comes back as the slot's result.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "neuroread/tests/ShareClient.h"
#include "platform/base/sandbox.h"
#include "tools/modelfolder/model_folder.h"

using neuroread::testing::kWorkerWaitMs;
using neuroread::testing::ShareClient;
using neuroread::testing::SlotParams;
using neuroread::testing::SlotResult;
using neuroread::testing::WorkerProcess;

// Runs the worker program end to end: a test writes generated networks beside the copied worker,
// starts it, waits for its version answer, opens a slot and sends one drawn plate through the
// block. The model folder is written before the start, and the slot is opened only after the
// version answer. Both tests compare the plate text that comes back; the second also searches the
// log for the engines that were refused or made.
TEST(RealEngine, GeneratedModelPlateIsReadThroughTheBlock) {
    std::filesystem::path root = platform::RuntimePath("real");
    WorkerProcess worker(root, NEUROREAD_PATH);
    std::string error;
    ASSERT_TRUE(modelfolder::WriteCountryFolder(root / "VyrLPR_DL", "Taiwan", {}, &error)) << error;
    ShareClient client;
    // Sends the worker's debug lines to its stderr, which WorkerProcess redirects into the file
    // that Log() reads.
    ASSERT_TRUE(worker.Start({{"LPR_DEBUG_OUTPUT", "stderr"}}));
    ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1);
    SlotParams params;
    params.engineType = 1;
    params.country = 0;  // Taiwan
    params.lpdThreshold = 0.45f;
    params.textThreshold = 0.1f;
    params.minScore = 0.0f;
    ASSERT_TRUE(client.OpenSlot(6, params, 60'000));
    // OpenSlot succeeds on any answer, so a failed engine shows only in the log. The spelling
    // searched for must match the worker's line exactly.
    ASSERT_EQ(worker.Log().find("CrateLPREngine CPU fail"), std::string::npos) << worker.Log();
    const cv::Size size(640, 360);
    cv::Mat rgb = modelfolder::DrawFrame(size, {{0, "", "1234"}});
    cv::Mat bgr;
    // The frame is drawn in red-green-blue order, while the block takes blue-green-red.
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    // Copies 640 x 360 x 3 = 691200 bytes in one run; cvtColor allocated bgr itself, so its rows
    // have no gaps.
    std::vector<uint8_t> bytes(bgr.data, bgr.data + bgr.total() * bgr.elemSize());
    platform::SystemTime t{};
    t.wYear = 2024;
    t.wMonth = 5;
    t.wDay = 1;
    t.wHour = 8;
    ASSERT_TRUE(client.SendFrameBytes(6, bytes, size.width, size.height, t));
    SlotResult r;
    ASSERT_TRUE(client.WaitResult(6, size.width, size.height, r, 30'000)) << worker.Log();
    // Must stop the test on failure, since the next line reads texts[0].
    ASSERT_EQ(r.count, 1) << worker.Log();
    EXPECT_EQ(r.texts[0], "1234");
    // The image has to come back byte for byte as it was sent.
    EXPECT_EQ(r.image, bytes);
}

// The accelerated engine type with the HDDL accelerator allowed: the engine of each device the
// inference runtime cannot serve is refused with its reason in the line, and the frame is read by the
// next engine that exists.
TEST(RealEngine, AcceleratorsThatCannotRunSayWhyAndTheFrameFallsBack) {
    struct Case {
        const char* devices;
        std::vector<std::string> lines;
    };
    // With only HDDL listed, both HDDL and GPU are refused and the CPU reads the plate; with both
    // listed, the HDDL engine is made.
    const Case cases[] = {
        {"HDDL",
         {"CrateLPREngine HDDL fail: HDDL runs its text networks on the GPU, which the inference runtime "
          "does "
          "not list (LPR_INFERENCE_DEVICES)",
          "CrateLPREngine GPU fail: GPU is not listed by the inference runtime (LPR_INFERENCE_DEVICES)",
          "CrateLPREngine CPU OK"}},
        {"GPU,HDDL", {"CrateLPREngine HDDL OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices);
        std::filesystem::path root = platform::RuntimePath(std::string("fallback-") + c.devices);
        // Worker and client live for one round of the loop, so this worker has ended before the
        // next one starts on the same block name.
        WorkerProcess worker(root, NEUROREAD_PATH);
        std::string error;
        ASSERT_TRUE(modelfolder::WriteCountryFolder(root / "VyrLPR_DL", "Taiwan", {}, &error)) << error;
        ShareClient client;
        ASSERT_TRUE(worker.Start({{"LPR_DEBUG_OUTPUT", "stderr"}, {"LPR_INFERENCE_DEVICES", c.devices}}));
        ASSERT_EQ(client.WaitVersion(kWorkerWaitMs), 1);
        SlotParams params;
        params.engineType = 2;
        params.runHddl = 1;
        params.lpdThreshold = 0.45f;
        params.textThreshold = 0.1f;
        params.minScore = 0.0f;
        ASSERT_TRUE(client.OpenSlot(2, params, 60'000));
        const cv::Size size(640, 360);
        cv::Mat rgb = modelfolder::DrawFrame(size, {{0, "", "5671"}});
        cv::Mat bgr;
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
        std::vector<uint8_t> bytes(bgr.data, bgr.data + bgr.total() * bgr.elemSize());
        ASSERT_TRUE(
            client.SendFrameBytes(2, bytes, size.width, size.height, platform::SystemTime{2024, 5, 3, 1, 8}));
        SlotResult r;
        ASSERT_TRUE(client.WaitResult(2, size.width, size.height, r, 30'000)) << worker.Log();
        ASSERT_EQ(r.count, 1) << worker.Log();
        EXPECT_EQ(r.texts[0], "5671");
        // Searched after the result has arrived, when the engines have been tried. Each line is
        // looked up by itself, so their order is not checked.
        for (const std::string& line : c.lines)
            EXPECT_NE(worker.Log().find(line), std::string::npos) << line << "\n" << worker.Log();
    }
}
