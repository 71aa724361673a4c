// The network wrapper and the region detector on networks whose outputs the scripted backend fixes:
// request pool and broken state, output order, decoding (scaling, clamping, activation, anchors by
// output name), suppression at the overlap threshold, and outputs the detector must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <opencv2/core.hpp>

#include "inferplate/Quillon.h"
#include "inferplate/openvino_ctrl.h"
#include "inferplate/yolo_detector.h"
#include "platform/inference/scripted.h"
#include "platform/inference/testgen/ir_builder.h"

namespace {

namespace ie = platform::inference;
namespace tg = platform::inference::testgen;
using Quillon::DetectionBox;
using Quillon::OpenVinoCtrl;
using Quillon::YoloDetector;

// Builds tiny networks, fixes what they output and checks what the detector and the network
// wrapper make of it. A builder describes the network, its files go to the sandbox, and a script
// registered under the network's name replaces the computed outputs. Most detector tests then
// submit a black image and compare the fetched boxes, so the image matters there just for its
// size. Scripts are shared state looked up by name, so they are set before the network is built
// and cleared after each test. The grey network at the end has no script and really computes its
// output.
struct Files {
    std::string xml, bin;
};

// LPR_SANDBOX_ROOT must be set, since the getenv result goes straight into a std::string. The
// random base name keeps the networks written by one test in separate file pairs.
Files Write(const tg::IrBuilder& net) {
    const std::string base = std::string(std::getenv("LPR_SANDBOX_ROOT")) + "/" + std::to_string(std::rand());
    net.Write(base + ".xml", base + ".bin");
    return {base + ".xml", base + ".bin"};
}

// The stride equals the kernel, so the windows tile the input without overlap: k = 16 turns 32 x
// 32 into 2 x 2.
tg::PoolSpec Average(std::size_t k) {
    tg::PoolSpec p;
    p.max = false;
    p.kernelH = p.kernelW = p.strideH = p.strideW = k;
    return p;
}

// A 32 x 32 input reduced to a side x side grid and given `channels` channels.
std::string Grid(tg::IrBuilder& b, const std::string& in, const std::string& name, std::size_t side,
                 std::size_t channels) {
    // The side must divide 32, otherwise the integer division gives windows that do not produce
    // the requested grid. Sides 1, 2 and 4 give windows of 32, 16 and 8.
    const std::string pooled = b.Pooling(name + "_pool", in, Average(32 / side));
    tg::ConvSpec c;
    c.outChannels = channels;
    // One weight for each pair of output channel and input channel, three of the latter. Zeros are
    // enough, because the tests that look at values take them from a script.
    return b.Convolution(name, pooled, c, std::vector<float>(channels * 3, 0.0f));
}

// One plain output (no region layer), C channels on a side x side grid.
tg::IrBuilder Plain(const std::string& name, std::size_t side, std::size_t channels) {
    tg::IrBuilder b(name);
    Grid(b, b.Input("data", {1, 3, 32, 32}), "out", side, channels);
    return b;
}

// Same grid as Plain, followed by a region layer. The network's output is then called "region",
// not "out", and scripts must use that key.
tg::IrBuilder Region(const std::string& name, std::size_t side, std::size_t channels, tg::RegionSpec desc) {
    tg::IrBuilder b(name);
    const std::string grid = Grid(b, b.Input("data", {1, 3, 32, 32}), "grid", side, channels);
    b.RegionYolo("region", grid, desc);
    return b;
}

// Values of an anchor-major output: channel k of anchor n at cell i.
struct Output {
    std::size_t cells, perAnchor;
    std::vector<float> values;
    Output(std::size_t side, std::size_t anchors, std::size_t perAnchor, float fill)
        : cells(side * side), perAnchor(perAnchor), values(anchors * perAnchor * side * side, fill) {}
    // The layout is anchor, then channel, then cell. With 7 channels per anchor on a 2 x 2 grid,
    // anchor 1, channel 4, cell 0 is value (1 * 7 + 4) * 4 + 0 = 44.
    float& at(std::size_t anchor, std::size_t channel, std::size_t cell) {
        return values[(anchor * perAnchor + channel) * cells + cell];
    }
};

// The name must repeat the one given to the builder: the script is registered under this field,
// while the network file carries the builder's name.
struct Net {
    std::string name;
    tg::IrBuilder builder;
};

// Registers the script before the detector loads the network. The default anchors are three pairs,
// enough for one plain output; a network with more outputs must bring its own list. An empty
// output map serves the cases where the detector refuses the network anyway.
std::unique_ptr<YoloDetector> Detector(const Net& net, const std::map<std::string, std::vector<float>>& out,
                                       float confidence = 0.5f, uint32_t requests = 2,
                                       std::vector<float> anchors = {10, 13, 16, 30, 33, 23}) {
    const Files f = Write(net.builder);
    ie::ScriptedRun run;
    run.outputs = out;
    ie::SetScript(net.name, run);
    auto detector = std::make_unique<YoloDetector>(f.xml, f.bin, confidence, 0.45f, "CPU", requests, anchors);
    // With -1 a fetch waits until the request is done, so a slow machine cannot turn a decoding
    // test into a timeout.
    detector->Network().SetInferWaitTimeout(-1);
    return detector;
}

class DetectorTest : public ::testing::Test {
  protected:
    // Several tests reuse network names such as "zero", so a script left behind could reach a
    // later test's network.
    void TearDown() override { ie::ClearAllScripts(); }
};

// The checks are EXPECT, not ASSERT, because a fatal gtest assertion needs a function returning
// void. After a failed call the caller still gets whatever boxes there are.
std::vector<DetectionBox> Detect(YoloDetector& d, int width, int height) {
    cv::Mat image(height, width, CV_8UC3, cv::Scalar::all(0));
    EXPECT_EQ(d.Submit(image), Quillon::S_SUCCESS);
    std::vector<DetectionBox> boxes;
    EXPECT_EQ(d.Fetch(boxes), Quillon::S_SUCCESS);
    return boxes;
}

tg::RegionSpec RegionOf(int classes, std::vector<int> mask, std::vector<float> anchors) {
    tg::RegionSpec r;
    r.classes = classes;
    // Counts width and height pairs, and must be read before the vector is moved from below. The
    // mask then names the pairs, by index, that the layer uses.
    r.num = static_cast<int>(anchors.size() / 2);
    r.mask = std::move(mask);
    r.anchors = std::move(anchors);
    return r;
}

TEST_F(DetectorTest, PlainOutputsAreActivatedAndScaledToTheImage) {
    // A logit of -20 gives a logistic value of about 2e-9, so every anchor not set below stays far
    // under the 0.5 threshold.
    Output o(2, 3, 6, -20.0f);
    o.at(0, 0, 0) = 0.0f;  // x: logistic 0.5, centre of cell 0 = 8
    o.at(0, 1, 0) = 0.0f;
    o.at(0, 2, 0) = 0.0f;  // w, h: anchor 10 x 13
    o.at(0, 3, 0) = 0.0f;
    o.at(0, 4, 0) = 10.0f;
    o.at(0, 5, 0) = 10.0f;
    auto d = Detector({"plain", Plain("plain", 2, 18)}, {{"out", o.values}});
    ASSERT_TRUE(d->IsReady());
    // Cells are 16 input pixels wide, so the centre lies at 0.5 * 16 = 8. The box starts at 3 and
    // 1.5 in input pixels and at 6 and 4.5 in the image, with the size growing from 10 x 13 to 20
    // x 39.
    const auto boxes = Detect(*d, 64, 96);  // twice as wide, three times as high as the input
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].x, (8 - 5) * 2.0f, 1e-4);
    EXPECT_NEAR(boxes[0].y, (8 - 6.5f) * 3.0f, 1e-4);
    EXPECT_NEAR(boxes[0].width, 20.0f, 1e-4);
    EXPECT_NEAR(boxes[0].height, 39.0f, 1e-4);
    const float sigma10 = 1.0f / (1.0f + std::exp(-10.0f));
    EXPECT_FLOAT_EQ(boxes[0].score, sigma10 * sigma10);
    EXPECT_EQ(boxes[0].classId, 0);
}

// Region outputs arrive activated: x, y, objectness and classes are taken as they are.
struct ClampCase {
    const char* what;
    float x, y;  // centre offsets within the cell (0..1) of cell 0
    float anchorW, anchorH;
    int width, height;                     // image
    float left, top, boxWidth, boxHeight;  // expected; boxWidth < 0: no box
};

TEST_F(DetectorTest, BoxesAreClampedToTheImageAndEmptyOnesDropped) {
    // Clamping goes to the last pixel, not to the image size. In the second case the centre is 1.5
    // * 16 = 24, doubled to 48 by the 64 wide image; the box runs from 28 to 68 and is cut at 63,
    // leaving a width of 35. The third case is cut at 0 and 31 in the same way.
    const ClampCase cases[] = {
        {"left edge at -12.5", 0.5f, 0.5f, 41, 6, 32, 32, 0.0f, 5.0f, 28.5f, 6.0f},
        {"past the right edge", 1.5f, 0.5f, 20, 6, 64, 32, 28.0f, 5.0f, 35.0f, 6.0f},
        {"past the bottom edge", 0.5f, 0.5f, 8, 60, 32, 32, 4.0f, 0.0f, 8.0f, 31.0f},
        {"wholly outside", 5.0f, 0.5f, 8, 6, 32, 32, 0, 0, -1, 0},
        {"centre not a number", std::nanf(""), 0.5f, 8, 6, 32, 32, 0, 0, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Output o(2, 1, 6, 0.0f);
        // Channels 2 and 3 stay 0, a factor of exp(0) = 1, so the box has exactly the anchor's
        // size before scaling.
        o.at(0, 0, 0) = c.x;
        o.at(0, 1, 0) = c.y;
        o.at(0, 4, 0) = 1.0f;
        o.at(0, 5, 0) = 1.0f;
        // The case's index makes the name unique, so no case can pick up another's script.
        const std::string name = std::string("clamp") + std::to_string(&c - cases);
        auto d = Detector({name, Region(name, 2, 6, RegionOf(1, {0}, {c.anchorW, c.anchorH}))},
                          {{"region", o.values}});
        ASSERT_TRUE(d->IsReady());
        const auto boxes = Detect(*d, c.width, c.height);
        if (c.boxWidth < 0) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_FLOAT_EQ(boxes[0].x, c.left);
        EXPECT_FLOAT_EQ(boxes[0].y, c.top);
        EXPECT_FLOAT_EQ(boxes[0].width, c.boxWidth);
        EXPECT_FLOAT_EQ(boxes[0].height, c.boxHeight);
        EXPECT_FLOAT_EQ(boxes[0].score, 1.0f);
    }
}

TEST_F(DetectorTest, OverlapAtTheThresholdSuppressesAcrossClasses) {
    // Two anchors of cell 0, both 10 high at centre y 10: A is x 0..20 (class 0, 0.9), B is x 0..w (class 1,
    // 0.8). IoU = w / 20: 9 gives exactly 0.45, the overlap threshold; 8.5 stays below it.
    struct Case {
        float widthB;
        std::size_t kept;
    };
    for (const Case c : {Case{9.0f, 1}, Case{8.5f, 2}}) {
        SCOPED_TRACE(c.widthB);
        Output o(2, 2, 7, 0.0f);
        // Region offsets count in cells of 16 pixels, so 10 / 16 puts the centre at pixel 10. With
        // the anchor 20 wide, A spans 0 to 20.
        o.at(0, 0, 0) = 10.0f / 16;
        o.at(0, 1, 0) = 10.0f / 16;
        o.at(0, 4, 0) = 1.0f;
        o.at(0, 5, 0) = 0.9f;
        // Half the width as centre puts B's left edge at 0 for both widths: 4.5 for width 9, 4.25
        // for width 8.5.
        o.at(1, 0, 0) = c.widthB / 2 / 16;
        o.at(1, 1, 0) = 10.0f / 16;
        o.at(1, 4, 0) = 1.0f;
        // Channel 5 is class 0 and channel 6 is class 1. The classes differ on purpose: B must go
        // although A belongs to another class.
        o.at(1, 6, 0) = 0.8f;
        const std::string name = "overlap" + std::to_string(c.kept);
        // 14 channels are two anchors of 4 box values, objectness and two classes.
        auto d = Detector({name, Region(name, 2, 14, RegionOf(2, {0, 1}, {20, 10, c.widthB, 10}))},
                          {{"region", o.values}});
        ASSERT_TRUE(d->IsReady());
        const auto boxes = Detect(*d, 32, 32);
        ASSERT_EQ(boxes.size(), c.kept);
        EXPECT_EQ(boxes[0].classId, 0);
        EXPECT_FLOAT_EQ(boxes[0].score, 0.9f);
        if (c.kept == 2) {
            EXPECT_FLOAT_EQ(boxes[1].score, 0.8f);
        }
    }
}

TEST_F(DetectorTest, ZeroThresholdLetsEveryAnchorThroughButNotTheSuppressed) {
    Output o(2, 3, 7, 0.0f);  // all logits 0: objectness 0.5, every class 0.25
    auto d = Detector({"zero", Plain("zero", 2, 21)}, {{"out", o.values}}, 0.0f);
    ASSERT_TRUE(d->IsReady());
    const auto boxes = Detect(*d, 32, 32);
    ASSERT_FALSE(boxes.empty());
    // Four cells, three anchors and two classes make 24 candidates. Both classes of an anchor
    // share one box, an overlap of 1, so at least half of them must disappear.
    EXPECT_LT(boxes.size(), 4u * 3u * 2u);  // the two classes of each anchor overlap fully
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_FLOAT_EQ(boxes[i].score, 0.25f);
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const float iw = std::min(boxes[i].x + boxes[i].width, boxes[j].x + boxes[j].width) -
                             std::max(boxes[i].x, boxes[j].x);
            const float ih = std::min(boxes[i].y + boxes[i].height, boxes[j].y + boxes[j].height) -
                             std::max(boxes[i].y, boxes[j].y);
            // Boxes lying apart give a negative extent. Both must be tested, since two negative
            // ones would multiply to a positive area.
            if (iw > 0 && ih > 0) {
                EXPECT_LT(
                    iw * ih / (boxes[i].width * boxes[i].height + boxes[j].width * boxes[j].height - iw * ih),
                    0.45f);
            }
        }
    }
}

TEST_F(DetectorTest, AnchorsFollowTheOutputsInNameOrder) {
    // Outputs made in the order c, a, b; the detector takes them as a, b, c and gives each three pairs.
    tg::IrBuilder b("named");
    const std::string in = b.Input("data", {1, 3, 32, 32});
    Grid(b, in, "out_c", 1, 18);
    Grid(b, in, "out_a", 2, 18);
    Grid(b, in, "out_b", 4, 18);
    // Three pairs go to each output in name order: widths 1 to 3 to out_a, 4 to 6 to out_b, 7 to 9
    // to out_c. The middle ones are 2, 5 and 8; taking the outputs in creation order would pair
    // them differently.
    const std::vector<float> anchors = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9};
    // Anchor 1 fires in the last cell of each output; its width is that output's second anchor.
    std::map<std::string, std::vector<float>> out;
    for (auto [name, side] : {std::pair<const char*, std::size_t>{"out_a", 2}, {"out_b", 4}, {"out_c", 1}}) {
        Output o(side, 3, 6, -20.0f);
        // The last cell differs in position between the three grids, which keeps the three boxes
        // from overlapping and suppressing one another.
        for (int k = 0; k < 4; ++k) o.at(1, k, side * side - 1) = 0.0f;
        o.at(1, 4, side * side - 1) = 10.0f;
        o.at(1, 5, side * side - 1) = 10.0f;
        out[name] = o.values;
    }
    auto d = Detector({"named", b}, out, 0.5f, 1, anchors);
    ASSERT_TRUE(d->IsReady());
    EXPECT_EQ(d->Network().GetOutputNames(), (std::vector<std::string>{"out_a", "out_b", "out_c"}));
    auto boxes = Detect(*d, 32, 32);
    ASSERT_EQ(boxes.size(), 3u);
    std::vector<float> widths;
    for (const auto& box : boxes) widths.push_back(std::round(box.width));
    // The three scores are equal, so the test does not depend on the order in which the boxes come
    // back.
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, (std::vector<float>{2, 5, 8}));
}

TEST_F(DetectorTest, OutputsOutsideTheRegionLayoutLeaveTheDetectorUnready) {
    struct Case {
        const char* what;
        Net net;
    };
    // With three anchors, 20 channels do not divide evenly and 3 channels leave one per anchor
    // where 6 are needed. Three outputs would need nine anchor pairs but the default list has
    // three. A mask of two anchors with one class uses 12 of 18 channels, and mask index 3 lies
    // beyond two pairs.
    const Case cases[] = {
        {"13 x 20 grid",
         {"g1320",
          [] {
              tg::IrBuilder b("g1320");
              const std::string pooled = b.Pooling("p", b.Input("data", {1, 3, 26, 40}), Average(2));
              tg::ConvSpec c;
              c.outChannels = 18;
              b.Convolution("out", pooled, c, std::vector<float>(18 * 3, 0.0f));
              return b;
          }()}},
        {"channels not a multiple of the anchors", {"c20", Plain("c20", 2, 20)}},
        {"fewer channels than one class needs", {"c3", Plain("c3", 2, 3)}},
        {"more outputs than configured anchors",
         {"many",
          [] {
              tg::IrBuilder b("many");
              const std::string in = b.Input("data", {1, 3, 32, 32});
              Grid(b, in, "o1", 1, 18);
              Grid(b, in, "o2", 2, 18);
              Grid(b, in, "o3", 4, 18);
              return b;
          }()}},
        {"region layer with more channels than its anchors use",
         {"rbig", Region("rbig", 2, 18, RegionOf(1, {0, 1}, {10, 13, 16, 30, 33, 23}))}},
        {"region mask past its anchors",
         {"rmask", Region("rmask", 2, 6, RegionOf(1, {3}, {10, 13, 16, 30}))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = Detector(c.net, {});
        EXPECT_FALSE(d->IsReady());
        cv::Mat image(32, 32, CV_8UC3, cv::Scalar::all(0));
        EXPECT_EQ(d->Submit(image), Quillon::E_NOT_READY);
        // Starts with one box to show that an unready detector leaves the caller's vector alone,
        // unlike a ready one with nothing pending, which empties it.
        std::vector<DetectionBox> boxes(1);
        EXPECT_EQ(d->Fetch(boxes), Quillon::E_NOT_READY);
        EXPECT_EQ(boxes.size(), 1u);
    }
}

TEST_F(DetectorTest, RefusedSubmissionsStayPairedWithTheirFetches) {
    Output o(2, 3, 6, -20.0f);
    for (int k = 0; k < 4; ++k) o.at(0, k, 0) = 0.0f;
    o.at(0, 4, 0) = 10.0f;
    o.at(0, 5, 0) = 10.0f;
    auto d = Detector({"paired", Plain("paired", 2, 18)}, {{"out", o.values}}, 0.5f, 1);
    // The widths differ so that the fetched box tells whose size it was scaled by: anchor width 10
    // becomes 20 for the wide image and stays 10 for the plain one.
    cv::Mat wide(32, 64, CV_8UC3, cv::Scalar::all(0)), plain(32, 32, CV_8UC3, cv::Scalar::all(0));
    EXPECT_EQ(d->Submit(cv::Mat()), Quillon::E_INVALID_IMAGE);
    EXPECT_EQ(d->Submit(wide), Quillon::S_SUCCESS);
    // The refused image must not leave its size behind. If it did, later results would be scaled
    // by the size of a frame that was not run.
    EXPECT_EQ(d->Submit(plain), Quillon::E_POOL_FULL);
    std::vector<DetectionBox> boxes;
    ASSERT_EQ(d->Fetch(boxes), Quillon::S_SUCCESS);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].width, 20.0f, 1e-4);  // scaled by the wide image
    EXPECT_EQ(d->Fetch(boxes), Quillon::E_NO_PENDING_REQUEST);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(d->Submit(plain), Quillon::S_SUCCESS);
    ASSERT_EQ(d->Fetch(boxes), Quillon::S_SUCCESS);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NEAR(boxes[0].width, 10.0f, 1e-4);
}

// ---- The network wrapper ----

TEST_F(DetectorTest, RequestPoolWaitsAndBreaks) {
    EXPECT_ANY_THROW(
        OpenVinoCtrl(Write(Plain("zero", 2, 18)).xml, Write(Plain("zero", 2, 18)).bin, "CPU", 0));
    const Files f = Write(Plain("pool", 2, 18));
    ie::ScriptedRun slow;
    // Long enough for both requests to be still running when the third is refused, and for the
    // last one to be running when the wait is set to 0.
    slow.delay = std::chrono::milliseconds(300);
    ie::SetScript("pool", slow);
    OpenVinoCtrl net(f.xml, f.bin, "CPU", 2);
    // Filled beforehand to show that a fetch with nothing pending empties it.
    Quillon::OutputBlobs out{{1.0f}};
    EXPECT_EQ(net.FetchResult(out), Quillon::E_NO_PENDING_REQUEST);
    EXPECT_TRUE(out.empty());
    cv::Mat image(32, 32, CV_8UC3, cv::Scalar::all(0));
    const cv::Mat bad[] = {cv::Mat(8, 8, CV_8UC2, cv::Scalar::all(0)),
                           cv::Mat(8, 8, CV_8UC4, cv::Scalar::all(0)), cv::Mat()};
    for (const auto& b : bad) EXPECT_EQ(net.InferAsync(b), Quillon::E_INVALID_IMAGE);
    // Refused images must not take a request: the pool is still free and nothing waits to be
    // fetched.
    EXPECT_TRUE(net.IsAvailable());
    EXPECT_FALSE(net.IsPending());
    EXPECT_EQ(net.InferAsync(image), Quillon::S_SUCCESS);
    EXPECT_EQ(net.InferAsync(image), Quillon::S_SUCCESS);
    EXPECT_EQ(net.InferAsync(image), Quillon::E_POOL_FULL);
    net.SetInferWaitTimeout(-1);
    ASSERT_EQ(net.FetchResult(out), Quillon::S_SUCCESS);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 18u * 4u);
    // Takes the request freed by the first fetch. It starts after the first one has finished, so
    // it still has most of its 300 ms to run once the second result is collected.
    EXPECT_EQ(net.InferAsync(image), Quillon::S_SUCCESS);
    ASSERT_EQ(net.FetchResult(out), Quillon::S_SUCCESS);
    // A wait of 0 on a running request breaks the network for good.
    net.SetInferWaitTimeout(0);
    EXPECT_EQ(net.FetchResult(out), Quillon::E_ENGINE_BROKEN);
    net.SetInferWaitTimeout(-1);
    EXPECT_EQ(net.FetchResult(out), Quillon::E_ENGINE_BROKEN);
    // Submitting fails too, although one of the two requests is free: the broken state belongs to
    // the network, not to the request that timed out.
    EXPECT_EQ(net.InferAsync(image), Quillon::E_ENGINE_BROKEN);
}

TEST_F(DetectorTest, ColourFramesReachGreyNetworksAsGreyWithRedFirst) {
    // Mean of a 4 x 4 grey input.
    tg::IrBuilder b("grey");
    // A 4 x 4 window over a 4 x 4 input leaves one value, the mean grey level the network
    // received.
    b.Pooling("mean", b.Input("data", {1, 1, 4, 4}), Average(4));
    const Files f = Write(b);
    OpenVinoCtrl net(f.xml, f.bin, "CPU", 1);
    net.SetInferWaitTimeout(-1);
    cv::Mat red(8, 8, CV_8UC3, cv::Scalar(200, 0, 0));  // R, G, B
    ASSERT_EQ(net.InferAsync(red), Quillon::S_SUCCESS);
    Quillon::OutputBlobs out;
    ASSERT_EQ(net.FetchResult(out), Quillon::S_SUCCESS);
    EXPECT_NEAR(out[0][0], 60.0f, 0.5f);  // 0.299 x 200; blue first would give 23
    // A uniform image keeps its level through resizing, so any difference from 90 would come from
    // an unwanted colour conversion.
    cv::Mat grey(6, 10, CV_8UC1, cv::Scalar(90));
    ASSERT_EQ(net.InferAsync(grey), Quillon::S_SUCCESS);
    ASSERT_EQ(net.FetchResult(out), Quillon::S_SUCCESS);
    EXPECT_NEAR(out[0][0], 90.0f, 1e-3);
}

}  // namespace
