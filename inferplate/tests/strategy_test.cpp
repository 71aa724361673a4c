// Country strategies: which countries build what, folders that cannot be built, the two-line
// checker's answers, and plate reading with corner lists the reading cannot use.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>

#include "inferplate/recog_strategy.h"
#include "platform/base/paths.h"
#include "platform/base/sandbox.h"
#include "platform/inference/scripted.h"
#include "tools/modelfolder/model_folder.h"

namespace {

namespace fs = std::filesystem;
namespace ie = platform::inference;
namespace mf = modelfolder;
using Quillon::DetectionBox;
using Quillon::ILPREngineWithOpenVINO;
using Quillon::LicensePlateID;

class StrategyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The engine reads its models beside the program: here, a folder in the sandbox.
        platform::SetExecutableFolderForTesting(platform::RuntimePath("program"));
        for (const char* country : {"Taiwan", "Malaysia"})
            ASSERT_TRUE(mf::WriteCountryFolder(platform::ExecutableFolder(), country));
        // Decoded model files go below TMPDIR: a folder of this test's own, to see that none stay.
        temp_ = fs::path(std::getenv("LPR_SANDBOX_ROOT")) / "tmp";
        fs::create_directories(temp_);
        setenv("TMPDIR", temp_.c_str(), 1);
    }
    void TearDown() override { ie::ClearAllScripts(); }
    bool TempIsEmpty() const { return fs::is_empty(temp_); }

    static std::unique_ptr<Quillon::RecogStrategy> Make(ILPREngineWithOpenVINO::COUNTRY country) {
        auto* s = Quillon::CreateRecogStrategy(country, "CPU", 0.45f, 0.1f, 2, 4);
        return std::unique_ptr<Quillon::RecogStrategy>(static_cast<Quillon::RecogStrategy*>(s));
    }
    fs::path temp_;
};

TEST_F(StrategyTest, CountriesOutsideTheTableBuildNothing) {
    for (int country : {19, 255, -1})
        EXPECT_EQ(Quillon::CreateRecogStrategy(static_cast<ILPREngineWithOpenVINO::COUNTRY>(country), "CPU",
                                               0.45f, 0.1f, 2, 4),
                  nullptr)
            << country;
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(StrategyTest, OnlyMalaysiaHasATwoLineChecker) {
    // Taiwan's folder holds no two-line checker files and needs none.
    EXPECT_FALSE(fs::exists(platform::ExecutableFolder() / "Model/OpenVINO/Taiwan/TLCModelFP16.bin"));
    auto taiwan = Make(ILPREngineWithOpenVINO::Taiwan);
    ASSERT_NE(taiwan, nullptr);
    EXPECT_FALSE(taiwan->IsTwoLineCountry());
    EXPECT_EQ(taiwan->Checker(), nullptr);
    auto malaysia = Make(ILPREngineWithOpenVINO::Malaysia);
    ASSERT_NE(malaysia, nullptr);
    EXPECT_NE(dynamic_cast<Quillon::RecogStrategyMalaysia*>(malaysia.get()), nullptr);
    ASSERT_NE(malaysia->Checker(), nullptr);
    malaysia->SetInferWaitTimeout(-7);
    malaysia->SetSyncInfer(true);
    EXPECT_EQ(malaysia->Checker()->Network().GetInferWaitTimeout(), -1);
    EXPECT_TRUE(malaysia->Checker()->Network().GetSyncInfer());
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(StrategyTest, AFolderMissingAFileFailsAndLeavesNoDecodedFile) {
    ASSERT_TRUE(mf::WriteCountryFolder(platform::ExecutableFolder(), "Vietnam"));
    fs::remove(platform::ExecutableFolder() / "Model/OpenVINO/Vietnam/char_dict/ord_map.bin");
    try {
        Make(ILPREngineWithOpenVINO::Vietnam);
        FAIL() << "built without the order map";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "RecogStrategy Constructor - One or more object(s) is(are) nullptr(s)");
    }
    // A weights file that does not fit its description fails the same way.
    ASSERT_TRUE(mf::WriteCountryFolder(platform::ExecutableFolder(), "Vietnam"));
    std::ofstream(platform::ExecutableFolder() / "Model/OpenVINO/Vietnam/TDParamFP16.bin", std::ios::trunc)
        << "x";
    EXPECT_THROW(Make(ILPREngineWithOpenVINO::Vietnam), std::runtime_error);
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(StrategyTest, TwoLineCheckerAnswers) {
    const auto net = mf::TwoLineCheckerNetwork();
    const std::string base = temp_.string() + "/../tlc";
    net.Write(base + ".xml", base + ".bin");
    struct Case {
        float one, two;
        int32_t result;
    };
    for (const Case c : {Case{0.3f, 0.7f, 1}, Case{0.7f, 0.3f, 0}, Case{0.5f, 0.5f, 3}}) {
        ie::ScriptedRun run;
        run.outputs["tlc_out"] = {c.one, c.two};
        ie::SetScript(mf::kTwoLineNetwork, run);
        Quillon::TwoLineChecker checker(base + ".xml", base + ".bin", "CPU");
        checker.Network().SetInferWaitTimeout(-1);
        int32_t result = 3;
        EXPECT_EQ(checker.Check(result), Quillon::E_NO_PENDING_REQUEST);
        EXPECT_EQ(result, 3);
        ASSERT_EQ(checker.Network().InferAsync(cv::Mat(224, 224, CV_8UC3, cv::Scalar::all(0))),
                  Quillon::S_SUCCESS);
        ASSERT_EQ(checker.Check(result), Quillon::S_SUCCESS);
        EXPECT_EQ(result, c.result) << c.one << " " << c.two;
    }
}

std::vector<DetectionBox> Corners(std::initializer_list<std::pair<int, cv::Point2f>> list) {
    std::vector<DetectionBox> boxes;
    for (const auto& [cls, centre] : list) boxes.push_back({centre.x - 2, centre.y - 2, 4, 4, 0.9f, cls});
    return boxes;
}

TEST_F(StrategyTest, ReadingNeedsThreeOrFourCornersAndSurvivesCoincidentOnes) {
    auto taiwan = Make(ILPREngineWithOpenVINO::Taiwan);
    auto malaysia = Make(ILPREngineWithOpenVINO::Malaysia);
    ASSERT_NE(taiwan, nullptr);
    ASSERT_NE(malaysia, nullptr);
    taiwan->SetInferWaitTimeout(-1);
    malaysia->SetInferWaitTimeout(-1);
    cv::Mat crop(40, 160, CV_8UC3, cv::Scalar(10, 120, 250));
    cv::Mat plate;
    std::vector<LicensePlateID> top{{"x", 1}}, bottom{{"y", 1}};
    const auto two = Corners({{0, {40, 10}}, {1, {40, 30}}});
    const auto five = Corners({{0, {40, 10}}, {1, {40, 30}}, {2, {120, 30}}, {3, {120, 10}}, {3, {121, 10}}});
    for (const auto* corners : {&two, &five}) {
        EXPECT_EQ(taiwan->RecognizePlates(crop, *corners, plate, top, bottom), Quillon::E_RECOG_FAIL);
        EXPECT_TRUE(top.empty());
        EXPECT_TRUE(bottom.empty());
    }
    // All four corners on one point: no width, so the plate is one line and nothing throws.
    const auto same = Corners({{0, {50, 20}}, {1, {50, 20}}, {2, {50, 20}}, {3, {50, 20}}});
    cv::Mat before = crop.clone();
    top = {{"x", 1}};
    EXPECT_NO_THROW(malaysia->RecognizePlates(crop, same, plate, top, bottom));
    EXPECT_TRUE(top.empty());
    EXPECT_FALSE(malaysia->IsTwoLinePlate(crop, same));
    // The Malaysian reading swaps the crop's first and third channels in place (twice here).
    EXPECT_EQ(cv::norm(crop, before, cv::NORM_INF), 0.0);
    EXPECT_TRUE(malaysia->IsTwoLinePlate(crop, same) == false);
    EXPECT_EQ(crop.at<cv::Vec3b>(0, 0), cv::Vec3b(250, 120, 10));
    // A grey crop cannot be swapped: it is read as one line.
    cv::Mat grey(40, 160, CV_8UC1, cv::Scalar(250));
    const auto four = Corners({{0, {40, 10}}, {1, {40, 30}}, {2, {120, 30}}, {3, {120, 10}}});
    EXPECT_EQ(malaysia->RecognizePlates(grey, four, plate, top, bottom), Quillon::S_SUCCESS);
    EXPECT_TRUE(top.empty());
    ASSERT_EQ(bottom.size(), 1u);
    EXPECT_EQ(bottom[0].text, "");  // white reads as blanks only
    EXPECT_EQ(plate.rows, mf::kRecogHeight);
}

}  // namespace
