// The recognition process without a worker: lane rules, rectangles, start and end, triggers with the
// deep-learning switch off, a start without the worker program, the reduction of large frames and the
// grey sampling of motion lanes.
#include "readmill/recog/process/recog_proc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/ini.h"
#include "platform/testing/guarded_buffer.h"
#include "readmill/params/global_objects.h"
#include "readmill/recog/tests/api_fixture.h"

namespace readmill::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Drives the recognition process in two ways: through the exported LPR calls, which work between
// LPRInitialize and LPRTerminate, and through local CRecogProc objects, whose lanes can be read
// back as snapshots. Fixture tests call Prepare and then Start before either. A lane has to be
// open before it takes flags, rectangles or triggers, and recognition starts only with an open
// lane. The calls mostly return 0 when accepted and 1 when refused. The tests at the end need no
// process: they check the grey motion image and the frame reduction directly.
LPRSystemTime SomeTime() { return LPRSystemTime{2024, 5, 3, 1, 10, 0, 1, 250}; }

class RecogProcTest : public ApiFixture {};

TEST_F(RecogProcTest, CallsBeforeInitializeAreRefusedAndInitializeIsIdempotent) {
    Prepare(false);
    Start();
    LPRRect r{0, 0, 10, 10};
    // Two bytes per pixel, one luma and one chroma, hence 640 * 480 * 2 = 614400 bytes.
    const std::vector<uint8_t> frame(640 * 480 * 2);
    const LPRSystemTime t = SomeTime();
    EXPECT_EQ(LPROpenLane(0, 640, 480, 0), 1);
    EXPECT_EQ(LPRCloseLane(0), 1);
    EXPECT_EQ(LPRSetTriggerMode(0, 1, 0), 1);
    EXPECT_EQ(LPRSetMotionSensitivity(0, 3), 1);
    EXPECT_EQ(LPRAddMotionRect(0, 640, 480, &r), 1);
    EXPECT_EQ(LPRAddRecogRect(0, 640, 480, &r), 1);
    EXPECT_EQ(LPRSetRecogFlag(0, 1, 0), 1);
    EXPECT_EQ(LPRRecogStart(1), 1);
    EXPECT_EQ(LPRRecogEnd(), 1);
    EXPECT_EQ(LPRVideoInput(0, 640, 480, frame.data(), &t), 1);
    EXPECT_EQ(LPRTriggerRecog(0, 1, 0, 0), 1);
    // Unlike the calls above, this one returns 0 before the initialisation, so its result must not
    // be read as theirs is.
    EXPECT_EQ(LPRRecogProcCmd(2, 0, -1, nullptr, nullptr, u"1", nullptr, 0), 0);

    // Start values other than 0 show that the initialisation really writes both outputs.
    uint32_t status = 9;
    int32_t reserved = 7;
    EXPECT_EQ(LPRInitialize(nullptr, &status, &reserved), 0);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(LPRInitialize(nullptr, &status, &reserved), 0);
    // Lane 20 lies outside the range that can be opened (0 to 15), yet closing it is no error.
    EXPECT_EQ(LPRCloseLane(20), 0);
    EXPECT_EQ(LPRTerminate(), 0);
}

TEST_F(RecogProcTest, TerminateWaitsForCallsInProgress) {
    Prepare(false);
    Start();
    ASSERT_EQ(LPRInitialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(LPROpenLane(0, 640, 480, 0), 0);
    ASSERT_EQ(LPRSetRecogFlag(0, 1, 0), 0);
    ASSERT_EQ(LPRRecogStart(1), 0);
    // The feeders share this frame, the counter and the stop flag by reference, so they must be
    // joined before any of these goes out of scope.
    const std::vector<uint8_t> frame(640 * 480 * 2, 128);
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    for (int k = 0; k < 4; ++k)
        feeders.emplace_back([&] {
            const LPRSystemTime t = SomeTime();
            while (!stop) {
                // The results are ignored here because they change from accepted to refused while
                // the loop runs.
                LPRVideoInput(0, 640, 480, frame.data(), &t);
                LPRTriggerRecog(0, 1, 0, 0);
                ++calls;
            }
        });
    while (calls < 100) std::this_thread::yield();
    // EXPECT and not ASSERT while the feeders run: an early return would destroy joinable threads,
    // which ends the whole program.
    EXPECT_EQ(LPRTerminate(), 0);  // with the feeders still calling
    // At most four of the next 100 calls can have begun before this point, one per feeder. The
    // rest enter after the termination and have to return, or the count stops and the test hangs.
    const int after = calls;
    while (calls < after + 100) std::this_thread::yield();
    const LPRSystemTime t = SomeTime();
    EXPECT_EQ(LPRVideoInput(0, 640, 480, frame.data(), &t), 1);  // refused, not a freed object
    stop = true;
    for (auto& f : feeders) f.join();
}

TEST_F(RecogProcTest, LaneOpeningRules) {
    Prepare(false);
    Start();
    CRecogProc proc;
    ASSERT_TRUE(proc.Initialised());
    for (int lane = 0; lane < 16; ++lane) EXPECT_EQ(proc.LPROpenLane(lane, 640, 480), 0) << lane;
    EXPECT_EQ(proc.LPROpenLane(0, 640, 480), 1);  // 16 open
    // Frees one of the 16 places, so that the next refusal can only come from lane 4 being open
    // already.
    proc.LPRCloseLane(3);
    EXPECT_EQ(proc.LPROpenLane(4, 640, 480), 1);  // already open
    EXPECT_EQ(proc.LPROpenLane(3, 3840, 2160), 0);
    // The lane keeps the reduced size: 3840x2160 is halved to 1920x1080. The motion image takes an
    // eighth of that, 240 by 135, with the odd height lowered to 134.
    const LaneRecord big = proc.LaneSnapshotForTesting(3);
    EXPECT_EQ(big.width, 1920);
    EXPECT_EQ(big.height, 1080);
    EXPECT_EQ(big.motionWidth, 240);
    EXPECT_EQ(big.motionHeight, 134);
    EXPECT_EQ(proc.LPROpenLane(16, 640, 480), 1);
    EXPECT_EQ(proc.LPROpenLane(-1, 640, 480), 1);
    // Lane 5 has to be closed first, or the refusals below would come from the lane being open and
    // not from the sizes.
    proc.LPRCloseLane(5);
    // Sizes that name no picture are refused before any reduction.
    const int refused[][2] = {{0, 480}, {-1920, -1080}, {-100000, -100000}, {3, 480}, {640, 1}, {640, -480}};
    for (const auto& size : refused) EXPECT_EQ(proc.LPROpenLane(5, size[0], size[1]), 1) << size[0];
    EXPECT_FALSE(proc.LaneSnapshotForTesting(5).IsOpen());
    // The smallest size accepted here, against width 3 and height 1 refused above. It also shows
    // that the refusals left the lane usable.
    EXPECT_EQ(proc.LPROpenLane(5, 4, 2), 0);
}

TEST_F(RecogProcTest, RectanglesFlagsAndSensitivity) {
    Prepare(false);
    Start();
    CRecogProc proc;
    ASSERT_EQ(proc.LPROpenLane(0, 720, 288), 0);
    ASSERT_EQ(proc.LPROpenLane(1, 1920, 1080), 0);
    ASSERT_EQ(proc.LPROpenLane(2, 352, 200), 0);

    // Interlaced: the stored rectangle is doubled in height; the caller's is left as it was.
    EXPECT_TRUE(proc.LaneSnapshotForTesting(0).interlaced);
    EXPECT_EQ(proc.LaneSnapshotForTesting(0).processedHeight, 576);
    Rect r{10, 20, 100, 50};
    EXPECT_EQ(proc.LPRAddRecogRect(0, 720, 288, &r), 0);
    EXPECT_EQ(r.top, 20);
    const Rect stored = proc.LaneSnapshotForTesting(0).recogRects[0];
    EXPECT_EQ(stored.top, 40);
    EXPECT_EQ(stored.bottom, 100);

    // Given for a 960x540 picture on a 1920x1080 lane, so each coordinate is doubled. Here the
    // caller's rectangle is itself rewritten, unlike with the interlaced lane above.
    Rect half{10, 20, 30, 40};
    EXPECT_EQ(proc.LPRAddRecogRect(1, 960, 540, &half), 0);
    EXPECT_EQ(half.left, 20);
    EXPECT_EQ(half.top, 40);
    EXPECT_EQ(half.right, 60);
    EXPECT_EQ(half.bottom, 80);
    // Starts at 1 because the rectangle above holds the first place; these 99 fill the lane's 100.
    // Equal rectangles are not merged, each takes a place.
    for (int k = 1; k < 100; ++k) {
        Rect more{0, 0, 10, 10};
        ASSERT_EQ(proc.LPRAddRecogRect(1, 1920, 1080, &more), 0) << k;
    }
    Rect extra{0, 0, 10, 10};
    EXPECT_EQ(proc.LPRAddRecogRect(1, 1920, 1080, &extra), 1);
    EXPECT_EQ(proc.LPRResetRecogRect(1), 0);
    EXPECT_EQ(proc.LaneSnapshotForTesting(1).recogRectCount, 0);

    // Small lanes: accepted, but neither motion nor recognition is switched on.
    EXPECT_EQ(proc.LPRSetTriggerMode(2, true, false), 0);
    EXPECT_EQ(proc.LPRSetRecogFlag(2, true, false), 0);
    EXPECT_FALSE(proc.LaneSnapshotForTesting(2).motion);
    EXPECT_FALSE(proc.LaneSnapshotForTesting(2).bRecog);

    // The sensitivity runs from 1 to 10: the values just outside are refused, and the upper end is
    // stored as given.
    EXPECT_EQ(proc.LPRSetMotionSensitivity(1, 0), 1);
    EXPECT_EQ(proc.LPRSetMotionSensitivity(1, 11), 1);
    EXPECT_EQ(proc.LPRSetMotionSensitivity(1, 10), 0);
    EXPECT_EQ(proc.LaneSnapshotForTesting(1).level, 10);
    EXPECT_EQ(proc.LPRSetMotionSensitivity(7, 3), 1);  // not open
}

TEST_F(RecogProcTest, OldEngineVersionLimitsLanesAndRewritesDefaults) {
    Prepare(false, 2000);
    CReadmillApp& app = Start();
    CRecogProc proc;
    EXPECT_EQ(proc.LPROpenLane(0, 1280, 720), 1);
    EXPECT_EQ(proc.LPROpenLane(0, 704, 288), 0);
    // Lane 0 is kept in section Lane1, as the sections count from 1. The 704x288 input is written
    // as interlaced with the full height, 2 * 288 = 576.
    EXPECT_EQ(platform::IniReadString(app.paramFile, L"Lane1", L"InterlaceImage", L""), L"1");
    EXPECT_EQ(platform::IniReadString(app.paramFile, L"Lane1", L"ImageWidth", L""), L"704");
    EXPECT_EQ(platform::IniReadString(app.paramFile, L"Lane1", L"ImageHeight", L""), L"576");
}

TEST_F(RecogProcTest, StartEndAndNotedTriggersWithoutDeepLearning) {
    Prepare(false);
    Start();
    ASSERT_EQ(LPRInitialize(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(LPRRecogStart(1), 1);  // no lane open
    ASSERT_EQ(LPROpenLane(0, 640, 480, 0), 0);
    ASSERT_EQ(LPRSetRecogFlag(0, 1, 0), 0);
    EXPECT_EQ(LPRRecogStart(0), 1);             // 24-bit frames are not served
    EXPECT_EQ(LPRTriggerRecog(0, 1, 0, 0), 1);  // not running
    EXPECT_EQ(LPRRecogStart(1), 0);
    // Starting again while running is accepted, not refused.
    EXPECT_EQ(LPRRecogStart(1), 0);

    const std::vector<uint8_t> frame(640 * 480 * 2, 128);
    const LPRSystemTime t = SomeTime();
    EXPECT_EQ(LPRVideoInput(0, 640, 480, frame.data(), &t), 0);  // dropped
    EXPECT_EQ(LPRTriggerRecog(0, 6, 0, 0), 1);
    EXPECT_EQ(LPRTriggerRecog(0, 2, 0, 5), 0);
    // The same trigger repeated at once gets a code of its own, so a caller can tell it from a
    // refusal, which is 1.
    EXPECT_EQ(LPRTriggerRecog(0, 2, 0, 5), 101);
    EXPECT_EQ(LPRRecogEnd(), 0);
    EXPECT_EQ(LPRCloseLane(0), 0);
}

TEST_F(RecogProcTest, StartWithoutAnsweringWorkerReturnsInBoundedTime) {
    // No program at all, then a program that ends without answering.
    for (const bool program : {false, true}) {
        SCOPED_TRACE(program);
        // Each pass sets up the application anew and stops it at its end, so the second does not
        // inherit the first one's state.
        Prepare(true);
        if (program) InstallWorker("/bin/true");
        Start();
        // The start does not wait out the answer's limit for a worker that cannot start or ends: a
        // limit far longer than any loaded machine needs shows it.
        CRecogProc::SetVersionTimeoutForTesting(120'000);
        ASSERT_EQ(LPRInitialize(nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(LPROpenLane(0, 640, 480, 0), 0);
        ASSERT_EQ(LPRSetRecogFlag(0, 1, 0), 0);
        const auto t0 = Clock::now();
        EXPECT_EQ(LPRRecogStart(1), 0);
        // Half the limit set above: a start that waited the 120 seconds out would fail here, while
        // a slow machine still passes.
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(60));
        // No refusal of the machine: the keep-alive goes on starting the worker, and the lane takes
        // its triggers meanwhile.
        EXPECT_EQ(LPRTriggerRecog(0, 1, 0, 0), 0);
        EXPECT_EQ(LPRRecogEnd(), 0);
        EXPECT_EQ(LPRTerminate(), 0);
        StopReadmillApp();
        // The limit is static and outlives this test, so it is put back for those that follow.
        CRecogProc::SetVersionTimeoutForTesting(CRecogProc::kVersionTimeoutMs);
    }
}

TEST_F(RecogProcTest, OutsideRecognisersSwitchFollowsItsEventsWhileRecognitionRuns) {
    Prepare(false);
    CReadmillApp& app = Start();
    ASSERT_EQ(LPRInitialize(nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(LPROpenLane(0, 640, 480, 0), 0);
    ASSERT_EQ(LPRRecogStart(1), 0);
    platform::NamedEvent enable = OpenOrCreateGlobalEvent(true, L"LPR_3rdparty_Enble");
    platform::NamedEvent enabled = OpenOrCreateGlobalEvent(true, L"LPR_3rdparty_Enble_Respond");
    platform::NamedEvent disable = OpenOrCreateGlobalEvent(true, L"LPR_3rdparty_disEnble");
    platform::NamedEvent disabled = OpenOrCreateGlobalEvent(true, L"LPR_3rdparty_disEnble_Respond");

    enable.Set();
    ASSERT_TRUE(enabled.Wait(60000).IsSignaled());
    // Reset by hand, so that a later wait sees a new answer and not this one.
    enabled.Reset();
    // Read straight after the answer, so the listening thread must have stored both the setting
    // and the file entry before it answers.
    EXPECT_TRUE(app.settings.thirdParty);
    EXPECT_EQ(platform::IniReadString(app.settingsFile, L"Engine", L"3rdparty", L""), L"1");
    disable.Set();
    ASSERT_TRUE(disabled.Wait(60000).IsSignaled());
    disabled.Reset();
    EXPECT_FALSE(app.settings.thirdParty);
    EXPECT_EQ(platform::IniReadString(app.settingsFile, L"Engine", L"3rdparty", L""), L"0");

    // The end stops the thread; the next start listens again.
    ASSERT_EQ(LPRRecogEnd(), 0);
    enable.Set();
    // This wait is meant to run out, so it is short; those that expect an answer allow a minute.
    EXPECT_FALSE(enabled.Wait(300).IsSignaled());
    ASSERT_EQ(LPRRecogStart(1), 0);
    // The request is not set again: the one made while recognition was stopped stays pending, and
    // the new thread takes it up.
    EXPECT_TRUE(enabled.Wait(60000).IsSignaled());
}

TEST_F(RecogProcTest, CountryRestartKeepsRecognitionRunning) {
    Prepare(false);
    Start();
    CRecogProc proc;
    ASSERT_EQ(proc.LPROpenLane(0, 640, 480), 0);
    // True does not mean that recognition runs, only that nothing failed; Running() has to be
    // asked separately.
    EXPECT_TRUE(proc.Restart());  // not running: nothing to start
    EXPECT_FALSE(proc.Running());
    ASSERT_EQ(proc.LPRRecogStart(false, true), 0);
    EXPECT_TRUE(proc.Restart());
    EXPECT_TRUE(proc.Running());
    EXPECT_TRUE(proc.WaitReady(0));
    EXPECT_EQ(proc.LaneSnapshotForTesting(0).nRes, 0);
}

TEST_F(RecogProcTest, OutsideRecogniserInputsAnswerAndEndWithTheLibrary) {
    Prepare(false);
    Start();
    ASSERT_EQ(LPRInitialize(nullptr, nullptr, nullptr), 0);
    platform::NamedEvent block = OpenOrCreateGlobalEvent(true, L"ZN_TOAS_EVENT_3");
    platform::NamedEvent answer = OpenOrCreateGlobalEvent(true, L"ZN_TOAS_EVENT_Return_3");
    // Recognition does not run: a block is only answered.
    block.Set();
    // The answer also proves that this input's thread is up before the termination is timed.
    EXPECT_TRUE(answer.Wait(60000).IsSignaled());
    // Every input thread is stopped and joined before its input is freed: one that is not told to stop
    // would hold the termination for good (it looks at its events again each second), which a cap far
    // above a busy machine's stop tells apart.
    const auto t0 = Clock::now();
    EXPECT_EQ(LPRTerminate(), 0);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(60));
}

TEST(MotionImage, SizesOfTheGreyImage) {
    struct Case {
        int width, height, motionWidth, motionHeight;
    } cases[] = {{1920, 1080, 240, 134}, {704, 576, 176, 144}, {640, 480, 160, 120}, {319, 239, 316, 238}};
    // Large sizes are divided by 8 (1920 to 240), middling ones by 4 (704 to 176), and 319x239 is
    // not reduced. The results are then lowered to fit: 319 to 316, a multiple of 4, and 239 to
    // 238, an even height.
    for (const Case& c : cases) {
        EXPECT_EQ(MotionWidthFor(c.width), c.motionWidth) << c.width;
        EXPECT_EQ(MotionHeightFor(c.height), c.motionHeight) << c.height;
    }
}

TEST(MotionImage, SamplesTheLumaOfEveryFourthPixelAndRow) {
    LaneRecord lane;
    lane.width = 704;
    lane.height = 576;
    lane.motionWidth = MotionWidthFor(704);
    lane.motionHeight = MotionHeightFor(576);
    // The sizes are set before this call; the sampling step and row skip used below are read from
    // the lane after it, and the test sets neither itself.
    ASSERT_TRUE(lane.CreateMotionDetector());
    std::vector<uint8_t> frame(704 * 576 * 2);
    for (int y = 0; y < 576; ++y)
        for (int x = 0; x < 704; ++x) {
            // The weight 3 on y tells rows from columns. Grey pixel (10, 5) comes from frame pixel
            // (40, 20), whose luma is 40 + 60 = 100, the same as 4 * 10 + 12 * 5 below.
            frame[(size_t(y) * 704 + x) * 2] = uint8_t((x + 3 * y) & 0xff);
            frame[(size_t(y) * 704 + x) * 2 + 1] = 0xEE;  // chroma must never be taken
        }
    std::vector<uint8_t> grey(size_t(lane.motionWidth) * lane.motionHeight);
    SampleGreyYuv(frame.data(), grey.data(), lane.motionWidth, lane.motionHeight, lane.samplingStep,
                  lane.rowSkip);
    for (int j = 0; j < lane.motionHeight; ++j)
        for (int i = 0; i < lane.motionWidth; ++i)
            ASSERT_EQ(grey[size_t(j) * lane.motionWidth + i], uint8_t((4 * i + 12 * j) & 0xff))
                << i << "," << j;
}

using GuardedFrame = platform::testing::GuardedBuffer;

TEST(Downscale, ReadsStayInsideTheSourceAndKeepAUniformPicture) {
    struct Case {
        int srcWidth, srcHeight, dstWidth, dstHeight;
    } cases[] = {{2560, 1440, 1920, 1080},
                 {1000, 2100, 1080, 1920},
                 {2100, 1000, 1920, 1080},
                 {1920, 1080, 1920, 1080}};
    for (const Case& c : cases) {
        const size_t bytes = size_t(c.srcWidth) * c.srcHeight * 2;
        // Exactly the size of the picture, since spare room would hide a read beyond its end.
        GuardedFrame src(bytes);
        // Four bytes hold two pixels with one shared chroma pair. The pair's values differ, 50 and
        // 200, so swapping or mixing them shows, as their mean would be 125.
        for (size_t i = 0; i < bytes; i += 4) {
            src.data()[i] = 100;
            src.data()[i + 1] = 50;
            src.data()[i + 2] = 100;
            src.data()[i + 3] = 200;
        }
        // Filled with 0, which none of the expected bytes is, so a byte left unwritten fails.
        std::vector<uint8_t> dst(size_t(c.dstWidth) * c.dstHeight * 2, 0);
        DownscaleFrame(src.data(), c.srcWidth, c.srcHeight, dst.data(), c.dstWidth, c.dstHeight);
        for (size_t i = 0; i < dst.size(); i += 4) {
            ASSERT_EQ(dst[i], 100) << c.srcWidth << "x" << c.srcHeight << " at " << i;
            ASSERT_EQ(dst[i + 1], 50) << i;
            ASSERT_EQ(dst[i + 2], 100) << i;
            ASSERT_EQ(dst[i + 3], 200) << i;
        }
    }
}

TEST(Downscale, SameSizeKeepsTheLuma) {
    const int w = 64, h = 8;
    std::vector<uint8_t> src(size_t(w) * h * 2);
    // Neighbouring luma values differ by 26 and neighbouring rows by 128 (modulo 256), so a shift
    // by one pixel or one row shows.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 13);
    std::vector<uint8_t> dst(src.size());
    DownscaleFrame(src.data(), w, h, dst.data(), w, h);
    // Only the even bytes, the luma, are compared; nothing is asked of the chroma.
    for (size_t i = 0; i < src.size(); i += 2) ASSERT_EQ(dst[i], src[i]) << i;
}

}  // namespace
}  // namespace readmill::testing
