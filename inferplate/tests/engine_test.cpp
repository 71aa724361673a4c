// The engine end to end on generated model folders: frames in flight, plates with texts, boxes and
// scores, the two-line path, the registry's rules, and networks that fail.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "inferplate/Quillon.h"
#include "inferplate/lpr_engine.h"
#include "platform/base/paths.h"
#include "platform/base/sandbox.h"
#include "platform/inference/scripted.h"
#include "platform/testing/wait_until.h"
#include "tools/modelfolder/model_folder.h"

namespace {

using Quillon::ILPREngineWithOpenVINO;
using Quillon::LicensePlateRecogResult;
namespace ie = platform::inference;
namespace mf = modelfolder;

// Runs the whole engine on model folders generated in the sandbox. A test draws plates into the
// quarters of a frame, passes the bytes and shape to an engine from the registry, and compares
// texts, boxes, corners and scores with what was drawn. Engines and scripts are shared by the
// process, so the fixture destroys and clears them after each test. Scripts that replace a
// network's behaviour are set before the engine is requested. Frames submitted asynchronously come
// back oldest first, and each is asked for with its own tag.
const cv::Size kFrame(640, 360);

struct Frame {
    std::vector<unsigned char> pixels;
    std::vector<uint32_t> shape;
};

// Copies the pixels as one block, so the matrix must be continuous, as freshly drawn or converted
// ones are. The shape is width, height, channels, the reverse of the rows and columns order of a
// matrix.
Frame ToFrame(const cv::Mat& image) {
    Frame f;
    f.pixels.assign(image.data, image.data + image.total() * image.elemSize());
    f.shape = {static_cast<uint32_t>(image.cols), static_cast<uint32_t>(image.rows),
               static_cast<uint32_t>(image.channels())};
    return f;
}

// The plate score the detector must give: objectness x class confidence of the reference network
// on the frame as the runtime resizes it.
float ExpectedPlateScore(const cv::Mat& frame, int quarter) {
    // Size and interpolation must match what the runtime does with the frame, otherwise the
    // expected score drifts from the engine's.
    cv::Mat small;
    cv::resize(frame, small, cv::Size(32, 32), 0, 0, cv::INTER_LINEAR);
    const auto outputs = mf::PlateDetectorNetwork().Evaluate({{"data", ie::testgen::ImageTensor(small)}});
    const auto& v = outputs.at("lpd_region").values;
    // The output is a 2 x 2 grid with one cell per quarter, four values per channel. Channel 4 is
    // objectness and channel 5 the class: quarter 3 reads values 19 and 23.
    return v[4 * 4 + quarter] * v[5 * 4 + quarter];
}

ILPREngineWithOpenVINO* Get(ILPREngineWithOpenVINO::COUNTRY country, const std::string& device, float lpd,
                            float td, unsigned pool, unsigned plates, bool rebuild) {
    // A loaded machine can take longer than the engine's default inference wait of 100 ms.
    auto* engine = ILPREngineWithOpenVINO::GetLPREngine(country, device, lpd, td, pool, plates, rebuild);
    // Null is passed on for the tests that expect it. An engine that already existed gets its wait
    // set back to 3000 ms as well, so a test wanting a shorter wait must set it after this call.
    if (engine) engine->SetInferWaitTimeout(3000);
    return engine;
}

class EngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The engine reads its models beside the program: here, a folder in the sandbox.
        platform::SetExecutableFolderForTesting(platform::RuntimePath("program"));
        // Just these two countries are written for the whole suite; a test that needs another one
        // writes the folder itself.
        for (const char* country : {"Taiwan", "Malaysia"}) {
            std::string error;
            ASSERT_TRUE(mf::WriteCountryFolder(platform::ExecutableFolder(), country, {}, &error)) << error;
        }
    }
    // Without this a later test could get an engine with the thresholds, search mode or broken
    // network of an earlier one. Engine pointers are not valid beyond this point.
    void TearDown() override {
        ILPREngineWithOpenVINO::DestroyAllLPREngine();
        ie::ClearAllScripts();
    }
    // Without rebuild, a second call for the same country returns the engine already built.
    static ILPREngineWithOpenVINO* Engine(ILPREngineWithOpenVINO::COUNTRY country, unsigned pool = 8,
                                          bool rebuild = false) {
        return Get(country, "CPU", 0.45f, 0.1f, pool, 10, rebuild);
    }
};

void ExpectCorners(const Quillon::LicenseQuad& quad, int quarter, const std::array<bool, 4>& present) {
    const auto points = mf::CornerPoints(quarter, kFrame);
    // This order, upper left, lower left, lower right, upper right, is the one of CornerPoints and
    // of the `present` flags. {true, true, false, true} therefore means that the lower right
    // corner is missing.
    const Quillon::LicensePlatePoint* got[4] = {&quad.upper_left, &quad.lower_left, &quad.lower_right,
                                                &quad.upper_right};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        if (!present[k]) {
            // A missing corner is reported as -1, -1 and is not estimated from the other three.
            EXPECT_EQ(got[k]->x, -1);
            EXPECT_EQ(got[k]->y, -1);
        } else {
            EXPECT_NEAR(got[k]->x, points[k].x, 1.5);
            EXPECT_NEAR(got[k]->y, points[k].y, 1.5);
        }
    }
}

TEST_F(EngineTest, EightFramesInFlightComeBackInOrderWithTheirPlates) {
    ILPREngineWithOpenVINO* engine = Engine(ILPREngineWithOpenVINO::Taiwan);
    ASSERT_NE(engine, nullptr);
    struct Case {
        std::vector<mf::PlateSpec> plates;
    };
    // Each plate gives quarter, top text, bottom text and, where needed, brightness. A frame
    // without plates sits in the middle to show that an empty result keeps its place in the queue,
    // and the four-plate frame uses falling brightness to fix the order.
    const std::vector<Case> cases = {
        {{{0, "", "1234"}}},
        {{{3, "", "7654"}}},
        {{{1, "", "1357"}, {2, "", "2 46", 200}}},
        {{}},
        {{{0, "", "17", 255}, {1, "", "27", 235}, {2, "", "37", 215}, {3, "", "47", 195}}},
        {{{2, "", "5555"}}},
        {{{1, "", "6121"}}},
        {{{0, "", "  12"}}},
    };
    std::vector<cv::Mat> images;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        images.push_back(mf::DrawFrame(kFrame, cases[i].plates));
        const Frame f = ToFrame(images.back());
        // Every frame gets its own timestamp and all share tag 7, so the timestamps below prove
        // the order of return.
        ASSERT_EQ(engine->LPDetectAsync(f.pixels, f.shape, 1000 + i, 7), Quillon::S_SUCCESS) << i;
    }
    // Eight frames fill the pool of 8, so the engine must report that it takes no more until one
    // is collected.
    EXPECT_FALSE(engine->IsLPDetectAvailable());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        LicensePlateRecogResult result;
        ASSERT_EQ(engine->LPRecogAsync(result, 7), Quillon::S_SUCCESS);
        EXPECT_EQ(result.timestamp, 1000 + i);
        EXPECT_EQ(result.width, 640u);
        EXPECT_EQ(result.height, 360u);
        EXPECT_EQ(result.channels, 3u);
        EXPECT_TRUE(std::equal(result.data.begin(), result.data.end(), images[i].data));
        // Plates come by detector score: brightest plate first.
        auto expected = cases[i].plates;
        // Sorts by computed scores and not by the drawn brightness, so the expected order rests on
        // the same values the detector sees.
        std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
            return ExpectedPlateScore(images[i], a.quarter) > ExpectedPlateScore(images[i], b.quarter);
        });
        ASSERT_EQ(result.plates.size(), expected.size());
        for (std::size_t p = 0; p < expected.size(); ++p) {
            SCOPED_TRACE(p);
            const auto& plate = result.plates[p];
            std::string text = expected[p].bottom;
            std::string collapsed;
            for (char c : text)  // greedy reading drops blanks and merges repeats
                if (c != ' ' && (collapsed.empty() || collapsed.back() != c)) collapsed += c;
            // "2 46" is expected as "246", "5555" as "5" and "  12" as "12".
            ASSERT_EQ(plate.PlateBottom.size(), 1u);
            EXPECT_EQ(plate.PlateBottom[0].text, collapsed);
            EXPECT_FLOAT_EQ(plate.PlateBottom[0].score, 1.0f);
            EXPECT_TRUE(plate.PlateTop.empty());
            EXPECT_NEAR(plate.fLicensePlateScore, ExpectedPlateScore(images[i], expected[p].quarter), 1e-4);
            const cv::Rect2f box = mf::PlateBox(expected[p].quarter, kFrame);
            // The corners are rounded outwards, down for the upper left and up for the lower
            // right, so the integer box covers the whole plate.
            EXPECT_EQ(plate.oLicensePlateBox.upper_left.x, static_cast<int>(std::floor(box.x)));
            EXPECT_EQ(plate.oLicensePlateBox.upper_left.y, static_cast<int>(std::floor(box.y)));
            EXPECT_EQ(plate.oLicensePlateBox.lower_right.x, static_cast<int>(std::ceil(box.x + box.width)));
            EXPECT_EQ(plate.oLicensePlateBox.lower_right.y, static_cast<int>(std::ceil(box.y + box.height)));
            ExpectCorners(plate.oLicensePlateIDBox, expected[p].quarter, {true, true, true, true});
            EXPECT_GT(plate.fLicensePlateIDScore, 0.9f);
            EXPECT_LE(plate.fLicensePlateIDScore, 1.0f);
            EXPECT_EQ(plate.oLicensePlateImage.width, static_cast<uint32_t>(mf::kRecogWidth));
            EXPECT_EQ(plate.oLicensePlateImage.height, static_cast<uint32_t>(mf::kRecogHeight));
            // One line of 64 x 16 pixels with 3 channels, 3072 bytes.
            EXPECT_EQ(plate.oLicensePlateImage.data.size(), 64u * 16u * 3u);
            // "5555" is the one text that collapses to a single digit. Its plate image has one
            // grey level, so its quality must not be above 0, while the others must be.
            EXPECT_EQ(plate.oLicensePlateQuality.quality > 0.0f,
                      collapsed.size() > 1);  // one grey level: flat
        }
    }
    LicensePlateRecogResult result;
    // The eight collections emptied the queue; a ninth must say so at once instead of waiting.
    EXPECT_EQ(engine->LPRecogAsync(result, 7), Quillon::E_NO_PENDING_FRAME);
}

TEST_F(EngineTest, MalaysianPlatesAreReadAsOneOrTwoLines) {
    ILPREngineWithOpenVINO* engine = Engine(ILPREngineWithOpenVINO::Malaysia);
    ASSERT_NE(engine, nullptr);
    // Two lines: the lower line is brighter than the upper one, which the checker takes as two lines.
    const cv::Mat image = mf::DrawFrame(kFrame, {{0, "1213", "5676"}, {3, "", "3421", 200}});
    const Frame f = ToFrame(image);
    LicensePlateRecogResult result;
    ASSERT_EQ(engine->LPRecog(f.pixels, f.shape, result, 5), Quillon::S_SUCCESS);
    ASSERT_EQ(result.plates.size(), 2u);
    const auto& twoLine = result.plates[0];
    ASSERT_EQ(twoLine.PlateTop.size(), 1u);
    ASSERT_EQ(twoLine.PlateBottom.size(), 1u);
    EXPECT_EQ(twoLine.PlateTop[0].text, "1213");
    EXPECT_EQ(twoLine.PlateBottom[0].text, "5676");
    EXPECT_EQ(twoLine.oLicensePlateImage.width, 64u);
    // Two lines of 16 rows give a height of 32; the one-line plate of the same frame has 16. Both
    // readings come out of one engine, so the choice is made per plate.
    EXPECT_EQ(twoLine.oLicensePlateImage.height, 32u);
    const auto& oneLine = result.plates[1];
    EXPECT_TRUE(oneLine.PlateTop.empty());
    ASSERT_EQ(oneLine.PlateBottom.size(), 1u);
    EXPECT_EQ(oneLine.PlateBottom[0].text, "3421");
    EXPECT_EQ(oneLine.oLicensePlateImage.height, 16u);
    // The corners must be placed back in the frame for this plate too, although its crop took the
    // Malaysian path with the swapped channels.
    ExpectCorners(oneLine.oLicensePlateIDBox, 3, {true, true, true, true});
}

TEST_F(EngineTest, CandidateSearchGivesScoredReadings) {
    ILPREngineWithOpenVINO* engine = Engine(ILPREngineWithOpenVINO::Taiwan);
    ASSERT_NE(engine, nullptr);
    // Must come before the frame is read. The default reading gives a score of exactly 1; this one
    // gives a list of readings with scores of their own, the expected text first.
    ASSERT_TRUE(engine->SetSearchAlgo(true));
    const Frame f = ToFrame(mf::DrawFrame(kFrame, {{1, "", "7531"}}));
    LicensePlateRecogResult result;
    ASSERT_EQ(engine->LPRecog(f.pixels, f.shape, result, 1), Quillon::S_SUCCESS);
    ASSERT_EQ(result.plates.size(), 1u);
    ASSERT_FALSE(result.plates[0].PlateBottom.empty());
    EXPECT_EQ(result.plates[0].PlateBottom[0].text, "7531");
    EXPECT_GT(result.plates[0].PlateBottom[0].score, 0.5f);
    EXPECT_LE(result.plates[0].PlateBottom[0].score, 1.0f);
}

TEST_F(EngineTest, ThreeCornersMarkTheMissingOneAndTwoCornersLoseThePlate) {
    ILPREngineWithOpenVINO* engine = Engine(ILPREngineWithOpenVINO::Taiwan);
    ASSERT_NE(engine, nullptr);
    // The flags follow the order upper left, lower left, lower right, upper right.
    const std::array<bool, 4> noLowerRight = {true, true, false, true};
    const std::array<bool, 4> noUpperRight = {true, true, true, false};
    const std::array<bool, 4> twoOnly = {true, false, false, true};
    // Falling brightness, 255, 240, 225, fixes the order of the results, so the lost plate would
    // have been the last.
    const cv::Mat image = mf::DrawFrame(kFrame, {{0, "", "1234", 255, noLowerRight},
                                                 {1, "", "4321", 240, noUpperRight},
                                                 {2, "", "7777", 225, twoOnly}});
    const Frame f = ToFrame(image);
    LicensePlateRecogResult result;
    ASSERT_EQ(engine->LPRecog(f.pixels, f.shape, result, 1), Quillon::S_SUCCESS);
    // Three corners are enough to rectify and read a plate, two are not. The third plate is left
    // out of the result and does not fail the frame.
    ASSERT_EQ(result.plates.size(), 2u);
    EXPECT_EQ(result.plates[0].PlateBottom.at(0).text, "1234");
    ExpectCorners(result.plates[0].oLicensePlateIDBox, 0, noLowerRight);
    EXPECT_EQ(result.plates[1].PlateBottom.at(0).text, "4321");
    ExpectCorners(result.plates[1].oLicensePlateIDBox, 1, noUpperRight);
}

TEST_F(EngineTest, MostPlatesPerFrameKeepsTheBestScored) {
    // A pool of 2 and at most 2 plates per frame. The detector still finds four plates; the limit
    // is applied to their order by score.
    auto* engine = Get(ILPREngineWithOpenVINO::Taiwan, "CPU", 0.45f, 0.1f, 2, 2, false);
    ASSERT_NE(engine, nullptr);
    const Frame f = ToFrame(mf::DrawFrame(
        kFrame, {{0, "", "17", 200}, {1, "", "71", 255}, {2, "", "26", 180}, {3, "", "62", 235}}));
    LicensePlateRecogResult result;
    ASSERT_EQ(engine->LPRecog(f.pixels, f.shape, result, 1), Quillon::S_SUCCESS);
    ASSERT_EQ(result.plates.size(), 2u);
    // Brightness 255 and 235 belong to the second and fourth plate drawn, so keeping the first two
    // found would fail here.
    EXPECT_EQ(result.plates[0].PlateBottom.at(0).text, "71");
    EXPECT_EQ(result.plates[1].PlateBottom.at(0).text, "62");
}

TEST_F(EngineTest, QueueRulesPoolTagsAndFrameChecks) {
    ILPREngineWithOpenVINO* engine = Engine(ILPREngineWithOpenVINO::Taiwan);
    ASSERT_NE(engine, nullptr);
    LicensePlateRecogResult result;
    uint64_t stamp = 9;
    // Fills the result with a valid 2 x 2 x 3 image first, to show that a failed collection clears
    // old pixels and timestamp and cannot pass them off as a new frame.
    result.setImage(std::vector<unsigned char>(12, 1), 2, 2, 3, stamp);
    EXPECT_EQ(engine->LPRecogAsync(result, 0), Quillon::E_NO_PENDING_FRAME);
    EXPECT_TRUE(result.data.empty());
    EXPECT_EQ(result.timestamp, 0u);

    const Frame f = ToFrame(mf::DrawFrame(kFrame, {}));
    // Shapes and byte counts that do not match are refused.
    struct Bad {
        std::vector<unsigned char> pixels;
        std::vector<uint32_t> shape;
    };
    std::vector<unsigned char> longer = f.pixels, shorter = f.pixels;
    longer.push_back(0);
    shorter.pop_back();
    // The two-channel frame has the right number of bytes and fails for its channels alone. The
    // last two shapes multiply to 0 bytes, which matches their empty buffers, so comparing the
    // byte count is not enough: 0x80000000 x 0 x 3 is 0 too.
    const Bad bad[] = {{longer, f.shape},
                       {shorter, f.shape},
                       {f.pixels, {640, 360, 3, 1}},
                       {f.pixels, {640, 360}},
                       {std::vector<unsigned char>(640 * 360 * 2), {640, 360, 2}},
                       {{}, {0x80000000u, 0, 3}},
                       {{}, {0, 0, 3}}};
    for (const auto& b : bad) EXPECT_NE(engine->LPDetectAsync(b.pixels, b.shape, 1, 0), Quillon::S_SUCCESS);
    EXPECT_EQ(engine->LPDetectAsync(longer, f.shape, 1, 0), Quillon::E_INVALID_IMAGE);

    // Tags: the oldest frame must be asked for by its own tag.
    ASSERT_EQ(engine->LPDetectAsync(f.pixels, f.shape, 1, 3), Quillon::S_SUCCESS);
    ASSERT_EQ(engine->LPDetectAsync(f.pixels, f.shape, 2, 5), Quillon::S_SUCCESS);
    // Asking with the wrong tag must not consume anything: the frame with tag 3 is still there for
    // the next call, and tag 5 is served after it.
    EXPECT_EQ(engine->LPRecogAsync(result, 5), Quillon::E_RESULT_OTHER_TAG);
    EXPECT_EQ(engine->LPRecogAsync(result, 3), Quillon::S_SUCCESS);
    EXPECT_EQ(result.timestamp, 1u);
    EXPECT_EQ(engine->LPRecogAsync(result, 5), Quillon::S_SUCCESS);
    EXPECT_EQ(result.timestamp, 2u);
    EXPECT_TRUE(result.plates.empty());
    // A frame without plates is a success and still returns its pixels.
    EXPECT_EQ(result.data.size(), f.pixels.size());

    // Pool of 8: the ninth frame waits for a collection.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(engine->LPDetectAsync(f.pixels, f.shape, i, 1), Quillon::S_SUCCESS);
    EXPECT_TRUE(engine->IsLPDetectPending());
    EXPECT_EQ(engine->LPDetectAsync(f.pixels, f.shape, 8, 1), Quillon::E_POOL_FULL);
    EXPECT_EQ(engine->LPRecogAsync(result, 1), Quillon::S_SUCCESS);
    EXPECT_EQ(engine->LPDetectAsync(f.pixels, f.shape, 8, 1), Quillon::S_SUCCESS);

    // A grey frame is taken too.
    cv::Mat grey;
    // The drawn frames hold red first, hence RGB and not BGR as the source order.
    cv::cvtColor(mf::DrawFrame(kFrame, {{0, "", "1"}}), grey, cv::COLOR_RGB2GRAY);
    // Empties the queue: seven frames of the first batch and the one submitted after the
    // collection.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(engine->LPRecogAsync(result, 1), Quillon::S_SUCCESS);
    const Frame g = ToFrame(grey);
    ASSERT_EQ(engine->LPRecog(g.pixels, g.shape, result, 77), Quillon::S_SUCCESS);
    EXPECT_EQ(result.channels, 1u);
    // The last argument of the synchronous call is the timestamp, returned unchanged.
    EXPECT_EQ(result.timestamp, 77u);
}

TEST_F(EngineTest, SettersCheckTheirRange) {
    ILPREngineWithOpenVINO* engine = Engine(ILPREngineWithOpenVINO::Taiwan);
    ASSERT_NE(engine, nullptr);
    // 0.5 comes last so that the final check can tell that the refused values below left the
    // accepted one in place.
    for (float ok : {0.0f, 1.0f, 0.5f}) {
        EXPECT_TRUE(engine->SetLPDThreshold(ok));
        EXPECT_TRUE(engine->SetTextDetectThreshold(ok));
    }
    // NaN fails every comparison, so a range check written as "below 0 or above 1" would let it
    // through.
    for (float bad : {1.01f, -0.01f, std::nanf("")}) {
        EXPECT_FALSE(engine->SetLPDThreshold(bad));
        EXPECT_FALSE(engine->SetTextDetectThreshold(bad));
    }
    EXPECT_TRUE(engine->SetSearchAlgo(false));
    // Negative waits are accepted and stored as -1, wait without limit. The checks below read the
    // value from three networks, since a single one left with a finite wait could still time out.
    EXPECT_TRUE(engine->SetInferWaitTimeout(-5));
    auto* strategy =
        dynamic_cast<Quillon::RecogStrategy*>(static_cast<Quillon::LPREngine*>(engine)->Strategy());
    ASSERT_NE(strategy, nullptr);
    EXPECT_EQ(strategy->PlateDetector()->Network().GetInferWaitTimeout(), -1);
    EXPECT_EQ(strategy->TextDetector()->Network().GetInferWaitTimeout(), -1);
    EXPECT_EQ(strategy->Recogniser()->Network().GetInferWaitTimeout(), -1);
    EXPECT_FLOAT_EQ(strategy->PlateDetector()->GetConfidenceThreshold(), 0.5f);
}

TEST_F(EngineTest, ThresholdsOutOfRangeAtConstructionFallBackToTheDefaults) {
    // Without the check, -1 would let every anchor of every cell through as a plate.
    auto* engine = Get(ILPREngineWithOpenVINO::Taiwan, "CPU", -1.0f, std::nanf(""), 8, 10, false);
    ASSERT_NE(engine, nullptr);
    auto* strategy =
        dynamic_cast<Quillon::RecogStrategy*>(static_cast<Quillon::LPREngine*>(engine)->Strategy());
    EXPECT_FLOAT_EQ(strategy->PlateDetector()->GetConfidenceThreshold(), Quillon::kDefaultPlateThreshold);
    EXPECT_FLOAT_EQ(strategy->TextDetector()->GetConfidenceThreshold(), Quillon::kDefaultTextThreshold);
    const Frame f = ToFrame(mf::DrawFrame(kFrame, {{2, "", "3456"}}));
    LicensePlateRecogResult result;
    ASSERT_EQ(engine->LPRecog(f.pixels, f.shape, result, 1), Quillon::S_SUCCESS);
    // Exactly one plate shows that the replaced threshold is also the one used in detection.
    ASSERT_EQ(result.plates.size(), 1u);
    EXPECT_EQ(result.plates[0].PlateBottom.at(0).text, "3456");
}

TEST_F(EngineTest, RegistryKeysDevicesAndCountries) {
    // Device names are compared with their case, so "cpu" and "Gpu" are as unknown as "NPU" or no
    // name.
    for (const char* device : {"cpu", "Gpu", "NPU", ""})
        EXPECT_EQ(Get(ILPREngineWithOpenVINO::Taiwan, device, 0.45f, 0.1f, 8, 10, false), nullptr) << device;
    ILPREngineWithOpenVINO* first = Engine(ILPREngineWithOpenVINO::Taiwan);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Engine(ILPREngineWithOpenVINO::Taiwan), first);
    // A country without strategy gives an engine that refuses everything.
    auto* none = Get(static_cast<ILPREngineWithOpenVINO::COUNTRY>(19), "CPU", 0.45f, 0.1f, 8, 10, false);
    ASSERT_NE(none, nullptr);
    const Frame f = ToFrame(mf::DrawFrame(kFrame, {}));
    LicensePlateRecogResult result;
    // The frame itself is valid. Without a strategy the asynchronous call answers E_INVALID_IMAGE
    // and the synchronous one E_NOT_READY, so callers cannot rely on one code for this state.
    EXPECT_EQ(none->LPDetectAsync(f.pixels, f.shape, 1, 0), Quillon::E_INVALID_IMAGE);
    EXPECT_EQ(none->LPRecog(f.pixels, f.shape, result, 1), Quillon::E_NOT_READY);
    EXPECT_FALSE(none->SetLPDThreshold(0.5f));
    EXPECT_FALSE(none->SetSearchAlgo(true));
    EXPECT_FALSE(none->SetInferWaitTimeout(10));
    EXPECT_FALSE(none->IsLPDetectAvailable());
    // A pool or plate count of 0 cannot build networks.
    EXPECT_EQ(Get(ILPREngineWithOpenVINO::Malaysia, "CPU", 0.45f, 0.1f, 0, 10, false), nullptr);
    EXPECT_EQ(Get(ILPREngineWithOpenVINO::Malaysia, "CPU", 0.45f, 0.1f, 8, 0, false), nullptr);
}

TEST_F(EngineTest, MissingCountryFolderGivesNullAndALaterRequestTriesAgain) {
    namespace fs = std::filesystem;
    const fs::path folder = platform::ExecutableFolder() / "Model" / "OpenVINO" / "Romania";
    // A sandbox used before may still hold the folder, and the first request would then succeed.
    fs::remove_all(folder);
    EXPECT_EQ(Engine(ILPREngineWithOpenVINO::Romania), nullptr);
    EXPECT_EQ(Engine(ILPREngineWithOpenVINO::Romania), nullptr);
    ASSERT_TRUE(mf::WriteCountryFolder(platform::ExecutableFolder(), "Romania"));
    // A failed build is not remembered: asking again, even without rebuild, builds the engine.
    ILPREngineWithOpenVINO* engine = Engine(ILPREngineWithOpenVINO::Romania);
    EXPECT_NE(engine, nullptr);
    // The networks were loaded when the engine was built, so removing the folder does not disturb
    // it.
    fs::remove_all(folder);
    // A built engine stays until it is rebuilt; the rebuild then fails for the missing folder.
    EXPECT_EQ(Engine(ILPREngineWithOpenVINO::Romania), engine);
    EXPECT_EQ(Engine(ILPREngineWithOpenVINO::Romania, 8, true), nullptr);
    // Israel's folder is never written.
    EXPECT_EQ(Engine(ILPREngineWithOpenVINO::Israel), nullptr);
}

TEST_F(EngineTest, BrokenNetworkStaysBrokenUntilTheEngineIsRebuilt) {
    // Each inference of the plate network outlasts the engine's wait of 20 ms, whichever thread runs it:
    // on a request's own thread it holds until the test lets it go (a minute at most); run by the wait
    // itself, on the test's thread, it takes three times the wait. The engine is built twice, once with
    // the requests' threads running their jobs (the test waits until both have started) and once with
    // the jobs left to the wait.
    const std::thread::id testThread = std::this_thread::get_id();
    const Frame f = ToFrame(mf::DrawFrame(kFrame, {{0, "", "1234"}}));
    LicensePlateRecogResult result;
    for (const bool onTheWait : {false, true}) {
        SCOPED_TRACE(onTheWait ? "run by the wait" : "run by the requests' threads");
        // The counters and the flag are shared pointers copied into the script, because a request
        // can still be running its job after this pass of the loop has ended.
        auto ranByTheWait = std::make_shared<std::atomic<int>>(0);
        auto ranElsewhere = std::make_shared<std::atomic<int>>(0);
        auto released = std::make_shared<std::atomic<bool>>(false);
        ie::ScriptedRun slow;
        slow.runOnlyWhereWaited = onTheWait;
        slow.onRun = [released, ranByTheWait, ranElsewhere, testThread] {
            const auto start = std::chrono::steady_clock::now();
            if (std::this_thread::get_id() == testThread) {
                ++*ranByTheWait;
                // Sleeps until 60 ms after the start and checks the clock again, so an early
                // wake-up cannot shorten the job below the engine's wait of 20 ms.
                while (std::chrono::steady_clock::now() < start + std::chrono::milliseconds(60))
                    std::this_thread::sleep_until(start + std::chrono::milliseconds(60));
                return;
            }
            ++*ranElsewhere;
            while (!*released && std::chrono::steady_clock::now() < start + std::chrono::seconds(60))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        ie::SetScript(mf::kPlateNetwork, slow);
        // Rebuilding is needed in both passes: it makes the new script take effect and, in the
        // second, replaces the engine broken by the first.
        ILPREngineWithOpenVINO* engine = Engine(ILPREngineWithOpenVINO::Taiwan, 8, true);
        ASSERT_NE(engine, nullptr);
        ASSERT_TRUE(engine->SetInferWaitTimeout(20));
        ASSERT_EQ(engine->LPDetectAsync(f.pixels, f.shape, 1, 0), Quillon::S_SUCCESS);
        ASSERT_EQ(engine->LPDetectAsync(f.pixels, f.shape, 2, 0), Quillon::S_SUCCESS);
        if (!onTheWait) {
            // Otherwise the wait could run out before a request's thread had started its job, and
            // the test would not cover a job that is really running.
            ASSERT_TRUE(platform::testing::WaitUntil([&] { return *ranElsewhere == 2; }));
        }
        EXPECT_EQ(engine->LPRecogAsync(result, 0), Quillon::E_ENGINE_BROKEN);
        EXPECT_TRUE(result.data.empty());
        // The second frame was submitted before the break. Its collection fails as well but takes
        // it off the queue, so the third call finds nothing pending instead of failing as broken
        // for ever.
        EXPECT_EQ(engine->LPRecogAsync(result, 0), Quillon::E_ENGINE_BROKEN);
        EXPECT_EQ(engine->LPRecogAsync(result, 0), Quillon::E_NO_PENDING_FRAME);
        EXPECT_EQ(engine->LPDetectAsync(f.pixels, f.shape, 3, 0), Quillon::E_ENGINE_BROKEN);
        // A generous wait does not mend the network; the broken state outlasts the setting that
        // caused it.
        ASSERT_TRUE(engine->SetInferWaitTimeout(3000));
        EXPECT_EQ(engine->LPRecog(f.pixels, f.shape, result, 4), Quillon::E_ENGINE_BROKEN);
        EXPECT_EQ(Engine(ILPREngineWithOpenVINO::Taiwan), engine);  // still the broken one
        // In the second pass the first collection runs one job inside its wait and breaks the
        // network. The second collection fails without waiting, so the count stays at 1 although
        // two frames were submitted.
        EXPECT_EQ(*ranByTheWait, onTheWait ? 1 : 0);
        *released = true;  // the engine's requests end with the next rebuild
    }

    // Must come before the rebuild, so that the new engine runs the real plate network and not the
    // slow script.
    ie::ClearAllScripts();
    ILPREngineWithOpenVINO* rebuilt = Engine(ILPREngineWithOpenVINO::Taiwan, 8, true);
    ASSERT_NE(rebuilt, nullptr);
    ASSERT_EQ(rebuilt->LPRecog(f.pixels, f.shape, result, 5), Quillon::S_SUCCESS);
    ASSERT_EQ(result.plates.size(), 1u);
    EXPECT_EQ(result.plates[0].PlateBottom.at(0).text, "1234");
}

TEST_F(EngineTest, HddlRunsThePlateDetectorAloneAndTheRestOnTheGpu) {
    // With HDDL as the one device present the build fails, because the networks other than the
    // plate detector need the GPU. Adding the GPU to the list makes the same request succeed.
    setenv("LPR_INFERENCE_DEVICES", "HDDL", 1);
    EXPECT_EQ(Get(ILPREngineWithOpenVINO::Taiwan, "HDDL", 0.45f, 0.1f, 8, 10, false), nullptr);
    setenv("LPR_INFERENCE_DEVICES", "GPU,HDDL", 1);
    auto* engine = Get(ILPREngineWithOpenVINO::Taiwan, "HDDL", 0.45f, 0.1f, 8, 10, false);
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(engine, Engine(ILPREngineWithOpenVINO::Taiwan));
    const Frame f = ToFrame(mf::DrawFrame(kFrame, {{3, "", "2345"}}));
    LicensePlateRecogResult result;
    ASSERT_EQ(engine->LPRecog(f.pixels, f.shape, result, 1), Quillon::S_SUCCESS);
    ASSERT_EQ(result.plates.size(), 1u);
    EXPECT_EQ(result.plates[0].PlateBottom.at(0).text, "2345");
    // The variable belongs to the process, and later tests would otherwise see this device list.
    unsetenv("LPR_INFERENCE_DEVICES");
}

TEST_F(EngineTest, ASecondWeakerBoxOfACornerIsDropped) {
    // Corner detector outputs fixed as the real network gives them, plus a weaker upper-left box in
    // the upper-right quarter. Kept, it would make five corners and lose the plate.
    std::vector<float> v(27 * 4, 0.0f);
    const auto at = [&](int anchor, int channel, int cell) -> float& {
        return v[(anchor * 9 + channel) * 4 + cell];
    };
    // Cells run by rows and classes around the plate: upper left 0, lower left 1, lower right 2,
    // upper right 3. The upper right cell, number 1, therefore holds class 3.
    const int classOfCell[4] = {0, 3, 1, 2};
    for (int cell = 0; cell < 4; ++cell) {
        for (int anchor = 0; anchor < 3; ++anchor) {
            at(anchor, 2, cell) = at(anchor, 3, cell) = std::log(4.0f / 22.0f);
            // Switches every anchor off first; below, anchor 0 is switched on in each cell for its
            // true corner. The x and y logits stay 0, which is the middle of the cell.
            at(anchor, 4, cell) = -30.0f;
            for (int j = 0; j < 4; ++j) at(anchor, 5 + j, cell) = -10.0f;
        }
        at(0, 4, cell) = 10.0f;
        at(0, 5 + classOfCell[cell], cell) = 10.0f;
    }
    // The logistic of -2 is about 0.12, against 0.5 for the cell's true corner. The distance keeps
    // overlap suppression from removing the extra box, so it must be dropped for repeating a
    // class.
    at(1, 0, 1) = -2.0f;           // left part of the upper-right cell, clear of its own corner
    // The logistic of log(4) is 4 / 5. That passes the threshold of 0.1 but is weaker than the
    // true upper left corner, whose logit of 10 gives nearly 1.
    at(1, 4, 1) = std::log(4.0f);  // objectness 0.8
    at(1, 5 + 0, 1) = 10.0f;       // class 0: upper left
    ie::ScriptedRun run;
    run.outputs["td_out"] = v;
    ie::SetScript(mf::kCornerNetwork, run);
    ILPREngineWithOpenVINO* engine = Engine(ILPREngineWithOpenVINO::Taiwan);
    ASSERT_NE(engine, nullptr);
    // The plate network has no script, so the plate is really detected in quarter 1 and its crop
    // then meets the fixed corner outputs.
    const Frame f = ToFrame(mf::DrawFrame(kFrame, {{1, "", "1234"}}));
    LicensePlateRecogResult result;
    ASSERT_EQ(engine->LPRecog(f.pixels, f.shape, result, 1), Quillon::S_SUCCESS);
    ASSERT_EQ(result.plates.size(), 1u);
    EXPECT_EQ(result.plates[0].PlateBottom.at(0).text, "1234");
    // Had the weaker box replaced the true one, the upper left corner would lie in the right half
    // of the plate, far outside the tolerance.
    ExpectCorners(result.plates[0].oLicensePlateIDBox, 1, {true, true, true, true});
}

}  // namespace
