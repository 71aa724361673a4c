// The lane client against a stand-in OCR worker running as its own process: the slot settings and
// the open handshake, the frame hand-over, the grouping and reporting of readings, trigger windows,
// lane groups and closing. The result-handling helpers and the region mask are tested directly.
#include "readmill/recog/lane/cthread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/text.h"
#include "platform/imaging/yuv.h"
#include "platform/kobj/kobj.h"
#include "platform/testing/time_record.h"
#include "platform/testing/wait_until.h"
#include "readmill/contracts/OcrShareBlock.h"
#include "readmill/contracts/VehicleDetectionBlocks.h"
#include "readmill/recog/lane/handed_frames.h"
#include "readmill/recog/lane/lane_groups.h"
#include "readmill/recog/lane/slot_access.h"
#include "readmill/recog/lane/worker_limits.h"

namespace readmill {
namespace {

// ---- What the host's callback received ----

struct Report {
    int32_t lane;
    std::u16string text;
    int32_t width, height, plateHeight;
    platform::SystemTime time;
    Rect box;
    std::vector<int32_t> charValues;
    int32_t length, userParam, resultValue;
    std::vector<uint8_t> picture;  // the result picture in the frame format
};

std::mutex g_reportLock;
std::vector<Report> g_reports;

void OnResult(int32_t lane, const char16_t* text, const uint8_t* picture, int32_t width, int32_t height,
              void*, int32_t, int32_t plateHeight, uint8_t, const platform::SystemTime* time, const Rect* box,
              const int32_t* charValues, int32_t length, uint8_t, int32_t userParam, int32_t resultValue) {
    std::vector<uint8_t> pictureBytes;
    if (picture && width > 0 && height > 0)
        pictureBytes.assign(picture, picture + size_t(width) * height * 2);
    std::lock_guard guard(g_reportLock);
    g_reports.push_back(Report{lane, text, width, height, plateHeight, *time, *box,
                               std::vector<int32_t>(charValues, charValues + kCharValueCount), length,
                               userParam, resultValue, std::move(pictureBytes)});
}

std::vector<Report> Reports() {
    std::lock_guard guard(g_reportLock);
    return g_reports;
}

using platform::testing::WaitUntil;

class TestEnvironment : public RecogEnvironment {
  public:
    DeepLearningSettings settings;
    LanePlateLimits limits;
    DeepLearningSettings DlSettings() const override { return settings; }
    LanePlateLimits PlateLimits(int) const override { return limits; }
    LPRResultCallback ResultCallback() const override { return &OnResult; }
    uint8_t* VehicleReturnBlock(int camera) const override {
        return camera == vehicleCamera ? vehicleBlock : nullptr;
    }
    int vehicleCamera = -1;
    uint8_t* vehicleBlock = nullptr;
};

// ---- The stand-in worker process ----

// The stand-in worker program run with three arguments, killed and reaped when the test is done with it.
class Peer {
  public:
    Peer(const std::string& a, const std::string& b, const std::string& c) {
        pid_ = fork();
        if (pid_ == 0) {
            execl(RECOG_FAKE_WORKER, RECOG_FAKE_WORKER, a.c_str(), b.c_str(), c.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Peer() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

class FakeWorker {
  public:
    FakeWorker(const std::string& slots, const std::string& mode, const std::string& text = "ABC123")
        : versionOk_(OpenGlobalEvent(neuroread::kVersionOkEvent, platform::EventReset::Manual)),
          process_(slots, mode, text) {
        // Its answer is waited for as an event: a loaded machine may be slow to run a new program.
        ready_ = process_.Pid() > 0 && versionOk_.Wait(60000).IsSignaled();
        if (ready_) acknowledged_ = platform::SharedMemory::Open("Global\\recog_fake_worker_acknowledged");
        ready_ = ready_ && acknowledged_;
    }
    bool Ready() const { return ready_; }
    pid_t Pid() const { return process_.Pid(); }
    // Result cycles of the slot that its lane has read and acknowledged.
    int Acknowledged(int slot) const {
        return std::atomic_ref<int32_t>(static_cast<int32_t*>(acknowledged_.Data())[slot]).load();
    }

  private:
    platform::NamedEvent versionOk_;  // open before the worker starts, so that its answer is not lost
    Peer process_;
    bool ready_ = false;
    platform::SharedMemory acknowledged_;
};

// Reads fields of the block at the byte offsets of the worker's contract.
class BlockView {
  public:
    BlockView() : block_(platform::SharedMemory::Open(neuroread::kShareMemoryName)) {}
    bool Valid() const { return block_.IsValid(); }
    uint8_t* At(size_t offset) const { return static_cast<uint8_t*>(block_.Data()) + offset; }
    int32_t I32(size_t offset) const {
        int32_t v;
        std::memcpy(&v, At(offset), 4);
        return v;
    }
    float F32(size_t offset) const {
        float v;
        std::memcpy(&v, At(offset), 4);
        return v;
    }
    uint16_t U16(size_t offset) const {
        uint16_t v;
        std::memcpy(&v, At(offset), 2);
        return v;
    }

  private:
    platform::SharedMemory block_;
};

std::vector<uint8_t> MakeFrame(int width, int height, int seed = 0) {
    std::vector<uint8_t> frame(size_t(width) * height * 2);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(16 + (i * 7 + size_t(seed)) % 220);
    return frame;
}

// The picture a result carries for a frame: the frame as the worker saw it (BGR) and back.
std::vector<uint8_t> ResultPictureOf(const std::vector<uint8_t>& frame, int width, int height) {
    std::vector<uint8_t> bgr(size_t(width) * height * 3), back(frame.size());
    platform::imaging::Yuv422ToBgr24(frame.data(), size_t(width) * 2, bgr.data(), size_t(width) * 3, width,
                                     height);
    platform::imaging::Bgr24ToYuv422(bgr.data(), size_t(width) * 3, back.data(), size_t(width) * 2, width,
                                     height);
    return back;
}

using platform::testing::Time;

constexpr int kW = 320;
constexpr int kH = 180;

std::unique_ptr<CThread> MakeLane(TestEnvironment& env, int lane) {
    auto t = std::make_unique<CThread>(env);
    t->m_Width = kW;
    t->m_Height = kH;
    t->m_CamIndex = lane;
    return t;
}

// ---- Against the worker process ----

class CThreadWorker : public ::testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard guard(g_reportLock);
        g_reports.clear();
    }
    // The test hooks go back to their defaults, also after a test that stopped half-way.
    void TearDown() override {
        SetWorkerLimitsForTesting(WorkerLimits{});
        platform::SetTickOffsetForTesting(0);
        LaneGroups().masks[0].SetMask(0);
    }
};

// The state letter of a process or thread in its "stat" file under /proc, 0 when there is none.
char StateIn(const std::string& statFile) {
    std::ifstream stat(statFile);
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');  // the name may hold spaces and parentheses
    return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : 0;
}

// True when the thread of this process is blocked (state S), e.g. in a wait on an event.
bool ThreadSleeps(pid_t thread) {
    return StateIn("/proc/self/task/" + std::to_string(thread) + "/stat") == 'S';
}

// True when the process is stopped (SIGSTOP).
bool Stopped(pid_t process) { return StateIn("/proc/" + std::to_string(process) + "/stat") == 'T'; }

// A trigger of three result cycles, and three frames handed over in its window.
void TriggerThreeFrames(CThread& lane) {
    lane.TriggerRecog(3);
    const auto frame = MakeFrame(kW, kH);
    for (int k = 0; k < 3; ++k) {
        const auto time = Time(2024, 5, 1, 10, 0, 10 + k, 0);
        ASSERT_TRUE(lane.InputFrame(frame.data(), kW, kH, &time));
    }
}

// Every frame handed to the worker has been read by the lane, and no group waits to be reported.
bool AllRead(const FakeWorker& worker, const CThread& lane, int frames) {
    return worker.Acknowledged(lane.m_CamIndex) >= frames && lane.GroupCount() == 0;
}

TEST_F(CThreadWorker, InitializeWritesOnlyItsSlotAndReInitWritesEveryField) {
    FakeWorker worker("3", "empty");
    ASSERT_TRUE(worker.Ready());
    TestEnvironment env;
    env.settings.engineType = 7;
    env.settings.wordWidthPercent = 0.25f;
    env.settings.wordHeightPercent = 0.5f;
    env.settings.lpdThreshold = 0.3f;
    env.settings.textDetectThreshold = 0.2f;
    env.settings.engineCountry = 11;
    env.settings.score = 0.65f;
    env.settings.searchAlgo = 1;
    env.settings.multiSearchAlgo = true;
    env.settings.runHDDL = true;
    auto lane = MakeLane(env, 3);
    ASSERT_TRUE(lane->Initialize(3));

    BlockView block;
    ASSERT_TRUE(block.Valid());
    for (int n = 0; n < 16; ++n) {
        SCOPED_TRACE(n);
        const bool mine = n == 3;
        EXPECT_EQ(block.I32(neuroread::kOffEngineType + 4 * n), mine ? 7 : 0);
        EXPECT_EQ(block.F32(neuroread::kOffWordWidthPercent + 4 * n), mine ? 0.25f : 0.0f);
        EXPECT_EQ(block.F32(neuroread::kOffWordHeightPercent + 4 * n), mine ? 0.5f : 0.0f);
        EXPECT_EQ(block.F32(neuroread::kOffLPDThreshold + 4 * n), mine ? 0.3f : 0.0f);
        EXPECT_EQ(block.F32(neuroread::kOffTextDetectThreshold + 4 * n), mine ? 0.2f : 0.0f);
        EXPECT_EQ(block.I32(neuroread::kOffEngineCountry + 4 * n), mine ? 11 : 0);
        EXPECT_EQ(block.F32(neuroread::kOffMinScore + 4 * n), mine ? 0.65f : 0.0f);
        EXPECT_EQ(block.I32(neuroread::kOffSearchAlgo + 4 * n), mine ? 1 : 0);
        EXPECT_EQ(*block.At(neuroread::kOffMultiSearchAlgo + n), mine ? 1 : 0);
        EXPECT_EQ(*block.At(neuroread::kOffRunHDDL + n), mine ? 1 : 0);
    }

    // A restarted worker starts from a cleared block: the re-opening writes every field again.
    std::memset(block.At(neuroread::kOffRunHDDL + 3), 0, 1);
    std::memset(block.At(neuroread::kOffEngineType + 4 * 3), 0, 4);
    env.settings.engineType = 1;
    EXPECT_TRUE(lane->ReInit(3));
    EXPECT_EQ(*block.At(neuroread::kOffRunHDDL + 3), 1);
    EXPECT_EQ(block.I32(neuroread::kOffEngineType + 4 * 3), 1);
    EXPECT_TRUE(lane->Close());
}

// A threshold changed while the lane runs goes to the lane's own slot, here lane 3, and no other.
TEST_F(CThreadWorker, RunTimeThresholdsGoToTheLanesOwnSlot) {
    FakeWorker worker("3", "empty");
    ASSERT_TRUE(worker.Ready());
    TestEnvironment env;
    env.settings.lpdThreshold = 0.3f;
    env.settings.textDetectThreshold = 0.2f;
    auto lane = MakeLane(env, 3);
    ASSERT_TRUE(lane->Initialize(3));
    BlockView block;
    ASSERT_TRUE(block.Valid());
    env.settings.lpdThreshold = 0.45f;
    env.settings.textDetectThreshold = 0.35f;
    ASSERT_TRUE(lane->SetInfor_LPDThreshold());
    for (int n = 0; n < 16; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(block.F32(neuroread::kOffLPDThreshold + 4 * n), n == 3 ? 0.45f : 0.0f);
        EXPECT_EQ(block.F32(neuroread::kOffTextDetectThreshold + 4 * n), n == 3 ? 0.35f : 0.0f);
    }
    EXPECT_TRUE(lane->Close());
}

TEST_F(CThreadWorker, InputFrameWritesTheEarlierTimeAndBgrBytes) {
    FakeWorker worker("0", "empty");
    ASSERT_TRUE(worker.Ready());
    TestEnvironment env;
    auto lane = MakeLane(env, 0);
    ASSERT_TRUE(lane->Initialize(0));
    const auto frame = MakeFrame(kW, kH);
    const auto time = Time(2024, 5, 1, 10, 0, 1, 250);

    EXPECT_FALSE(lane->InputFrame(frame.data(), kW, kH, &time)) << "no trigger, no motion mode";
    lane->TriggerRecog(5);
    EXPECT_FALSE(lane->InputFrame(frame.data(), kW + 1, kH, &time)) << "another size than the lane's";

    BlockView block;
    ASSERT_TRUE(block.Valid());
    *block.At(4) = 6;  // day of week: left as it was
    ASSERT_TRUE(lane->InputFrame(frame.data(), kW, kH, &time));
    EXPECT_EQ(block.U16(0), 2024);
    EXPECT_EQ(block.U16(2), 5);
    EXPECT_EQ(block.U16(4), 6);
    EXPECT_EQ(block.U16(6), 1);
    EXPECT_EQ(block.U16(8), 9);
    EXPECT_EQ(block.U16(10), 59);
    EXPECT_EQ(block.U16(12), 59);
    EXPECT_EQ(block.U16(14), 250);
    EXPECT_EQ(block.I32(neuroread::kOffImgW), kW);
    EXPECT_EQ(block.I32(neuroread::kOffImgH), kH);
    EXPECT_EQ(block.I32(neuroread::kOffImgSize), kW * kH * 3);
    std::vector<uint8_t> bgr(size_t(kW) * kH * 3);
    ASSERT_TRUE(platform::imaging::Yuv422ToBgr24(frame.data(), kW * 2, bgr.data(), kW * 3, kW, kH));
    EXPECT_EQ(std::memcmp(block.At(neuroread::kOffFrameData), bgr.data(), bgr.size()), 0);
    lane->Close();
}

TEST_F(CThreadWorker, SixReadingsOfOneTextGiveOneReport) {
    FakeWorker worker("0", "plates", "ABC123");
    ASSERT_TRUE(worker.Ready());
    TestEnvironment env;
    auto lane = MakeLane(env, 0);
    lane->motionMode = true;
    ASSERT_TRUE(lane->Initialize(0));
    const auto frame = MakeFrame(kW, kH);
    for (int k = 0; k < 6; ++k) {
        const auto time = Time(2024, 5, 1, 10, 0, 10 + k, 100);
        ASSERT_TRUE(lane->InputFrame(frame.data(), kW, kH, &time));
    }
    // The region-cover thread has reported or dropped whatever was still pending.
    ASSERT_TRUE(WaitUntil([&] { return AllRead(worker, *lane, 6); }));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const Report& r = reports[0];
    EXPECT_EQ(r.lane, 0);
    EXPECT_EQ(r.text, u"ABC123");
    EXPECT_EQ(r.length, 6);
    EXPECT_EQ(r.width, kW);
    EXPECT_EQ(r.height, kH);
    EXPECT_EQ(r.plateHeight, 60);
    EXPECT_EQ(r.box.left, 90);
    EXPECT_EQ(r.box.top, 190);
    EXPECT_EQ(r.box.right, 310);
    EXPECT_EQ(r.box.bottom, 270);
    EXPECT_EQ(r.charValues, std::vector<int32_t>(kCharValueCount, 87));
    // The time of the cycle that created the group: the first frame's, as the worker returned it.
    EXPECT_EQ(r.time.wYear, 2024);
    EXPECT_EQ(r.time.wHour, 10);
    EXPECT_EQ(r.time.wMinute, 0);
    EXPECT_EQ(r.time.wSecond, 8);
    EXPECT_EQ(r.time.wMilliseconds, 100);
    EXPECT_EQ(r.time.wDayOfWeek, 3);
    EXPECT_EQ(r.userParam, 0);
    EXPECT_EQ(r.resultValue, 0);
    lane->Close();
}

TEST_F(CThreadWorker, EachGroupKeepsThePictureOfTheFrameThatOpenedIt) {
    // Two plates a frame open two groups on the first frame; the later frames only add readings, and
    // their pictures (converted into the lane's spare buffer) must not show in the reports.
    FakeWorker worker("0", "pair", "ABC123,XYZ789");
    ASSERT_TRUE(worker.Ready());
    TestEnvironment env;
    env.limits.maxPlateNo = 2;
    auto lane = MakeLane(env, 0);
    lane->motionMode = true;
    ASSERT_TRUE(lane->Initialize(0));
    std::vector<uint8_t> first;
    for (int k = 0; k < 5; ++k) {
        const auto frame = MakeFrame(kW, kH, 40 * k);
        if (k == 0) first = frame;
        const auto time = Time(2024, 5, 1, 10, 0, 10 + k, 0);
        ASSERT_TRUE(lane->InputFrame(frame.data(), kW, kH, &time));
    }
    ASSERT_TRUE(WaitUntil([&] { return AllRead(worker, *lane, 5); }));
    const auto expected = ResultPictureOf(first, kW, kH);
    for (const char16_t* text : {u"ABC123", u"XYZ789"}) {
        const auto reports = Reports();
        const auto it =
            std::find_if(reports.begin(), reports.end(), [&](const Report& r) { return r.text == text; });
        ASSERT_NE(it, reports.end()) << platform::ToUtf8(platform::FromUtf16(text));
        EXPECT_TRUE(it->picture == expected) << platform::ToUtf8(platform::FromUtf16(text));
    }
    lane->Close();
}

TEST_F(CThreadWorker, TriggerWindowWithoutPlatesGivesOneEmptyResult) {
    FakeWorker worker("0", "empty");
    ASSERT_TRUE(worker.Ready());
    TestEnvironment env;
    auto lane = MakeLane(env, 0);
    lane->ExportAllResults = true;
    lane->TriggerUserParam = 42;
    ASSERT_TRUE(lane->Initialize(0));
    ASSERT_NO_FATAL_FAILURE(TriggerThreeFrames(*lane));
    ASSERT_TRUE(WaitUntil([&] { return AllRead(worker, *lane, 3); }));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const Report& r = reports[0];
    EXPECT_TRUE(r.text.empty());
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(r.box.left, 0);
    EXPECT_EQ(r.box.top, 0);
    EXPECT_EQ(r.box.right, 400);
    EXPECT_EQ(r.box.bottom, 160);
    EXPECT_EQ(r.charValues, std::vector<int32_t>(kCharValueCount, 0));
    EXPECT_EQ(r.userParam, 42);
    EXPECT_EQ(r.time.wSecond, 10);  // the third cycle's frame, 2 s earlier
    EXPECT_FALSE(lane->triggerPending);
    lane->Close();
}

// A trigger window whose frames no worker can read any more (no worker took the lane after a restart)
// ends at once with one empty result, also without ExportAllResults, and a blank picture; a window
// that is not open is left alone.
TEST_F(CThreadWorker, TriggerWindowEndedUnreadGivesOneEmptyResult) {
    TestEnvironment env;
    auto lane = MakeLane(env, 0);
    lane->TriggerUserParam = 9;
    lane->TriggerRecog(3);
    int32_t userParam = 0;
    EXPECT_EQ(lane->EndTriggerWindowUnread(&userParam), CThread::WindowEnd::Empty);
    EXPECT_EQ(userParam, 9);
    EXPECT_FALSE(lane->triggerPending);
    EXPECT_EQ(lane->EndTriggerWindowUnread(), CThread::WindowEnd::None);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const Report& r = reports[0];
    EXPECT_TRUE(r.text.empty());
    EXPECT_EQ(r.box.right, 400);
    EXPECT_EQ(r.box.bottom, 160);
    EXPECT_EQ(r.userParam, 9);
    ASSERT_EQ(r.picture.size(), size_t(kW) * kH * 2);
    EXPECT_EQ(r.picture[0], 0);
    EXPECT_EQ(r.picture[1], 0x80);
}

// Frames that were inside the worker when the trigger window closed come back after it: in trigger
// mode their results make no second report of that trigger (the worker is asked to take the frame
// left in the slot again, as a frame still in its queue would come back).
TEST_F(CThreadWorker, ResultsAfterTheTriggerWindowMakeNoSecondReport) {
    FakeWorker worker("0", "plates", "ABC123");
    ASSERT_TRUE(worker.Ready());
    TestEnvironment env;
    auto lane = MakeLane(env, 0);
    lane->TriggerUserParam = 7;
    ASSERT_TRUE(lane->Initialize(0));
    ASSERT_NO_FATAL_FAILURE(TriggerThreeFrames(*lane));
    ASSERT_TRUE(WaitUntil([&] { return worker.Acknowledged(0) >= 3 && !lane->triggerPending; }));
    platform::NamedEvent offered = OpenSlotEvent(neuroread::kWaitPrefix, 0);
    for (int late = 1; late <= 6; ++late) {
        offered.Set();
        ASSERT_TRUE(WaitUntil([&] { return worker.Acknowledged(0) >= 3 + late; }));
    }
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, u"ABC123");
    EXPECT_EQ(reports[0].userParam, 7);
    EXPECT_EQ(lane->GroupCount(), 0);
    lane->Close();
}

// A trigger soon after an answered one: results of the answered window's frames that come back once the
// next window is open (the worker is asked to take the frame left in the slot again, as a frame still in
// its queue comes back) are not read for the next trigger, which its own frames answer. Where the next
// window's frames carry the time of a frame handed before it, no result can be told apart: none is read,
// and the trigger gets an empty result rather than the earlier vehicle's plate.
TEST_F(CThreadWorker, ResultsOfTheFramesOfAnAnsweredTriggerDoNotAnswerTheNextOne) {
    struct Case {
        const char* what;
        bool timeOfAnEarlierFrame;
        std::u16string answer;
    };
    for (const Case& c : {Case{"frames of their own times", false, u"BBB222"},
                          Case{"frames at the time of one handed before", true, u""}}) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard guard(g_reportLock);
            g_reports.clear();
        }
        // The answered trigger's three frames, three of them again, then the next vehicle's.
        FakeWorker worker("0", "plates", "AAA111,AAA111,AAA111,AAA111,AAA111,AAA111,BBB222");
        ASSERT_TRUE(worker.Ready());
        TestEnvironment env;
        auto lane = MakeLane(env, 0);
        lane->ExportAllResults = true;
        ASSERT_TRUE(lane->Initialize(0));
        lane->TriggerUserParam = 1;
        ASSERT_NO_FATAL_FAILURE(TriggerThreeFrames(*lane));
        ASSERT_TRUE(WaitUntil([&] { return worker.Acknowledged(0) >= 3 && !lane->triggerPending; }));
        lane->TriggerUserParam = 2;
        lane->TriggerRecog(3);
        platform::NamedEvent offered = OpenSlotEvent(neuroread::kWaitPrefix, 0);
        for (int late = 1; late <= 3; ++late) {
            offered.Set();
            ASSERT_TRUE(WaitUntil([&] { return worker.Acknowledged(0) >= 3 + late; }));
        }
        ASSERT_TRUE(lane->triggerPending) << "results of the answered trigger's frames ended the next window";
        const auto frame = MakeFrame(kW, kH, 1);
        for (int k = 0; k < 3; ++k) {
            const auto time =
                c.timeOfAnEarlierFrame ? Time(2024, 5, 1, 10, 0, 12, 0) : Time(2024, 5, 1, 10, 0, 20 + k, 0);
            ASSERT_TRUE(lane->InputFrame(frame.data(), kW, kH, &time));
        }
        ASSERT_TRUE(WaitUntil([&] { return worker.Acknowledged(0) >= 9 && !lane->triggerPending; }));
        const auto reports = Reports();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].text, u"AAA111");
        EXPECT_EQ(reports[0].userParam, 1);
        EXPECT_EQ(reports[1].text, c.answer);
        EXPECT_EQ(reports[1].userParam, 2);
        lane->Close();
    }
}

// A window answered before its end (five agreeing readings) whose later frames open another group: that
// group holds readings of the answered window's frames, and a trigger that comes soon after (within the
// 500 ms that keep a window's groups) is not answered with it.
TEST_F(CThreadWorker, GroupsLeftByAnAnsweredWindowDoNotAnswerTheNextTrigger) {
    FakeWorker worker("0", "plates", "AAA111,AAA111,AAA111,AAA111,AAA111,CCC333,CCC333,BBB222");
    ASSERT_TRUE(worker.Ready());
    TestEnvironment env;
    auto lane = MakeLane(env, 0);
    lane->ExportAllResults = true;
    ASSERT_TRUE(lane->Initialize(0));
    lane->TriggerUserParam = 1;
    const uint32_t first = platform::TickCount();
    lane->TriggerRecog(7);
    const auto frame = MakeFrame(kW, kH);
    for (int k = 0; k < 7; ++k) {
        const auto time = Time(2024, 5, 1, 10, 0, 10 + k, 0);
        ASSERT_TRUE(lane->InputFrame(frame.data(), kW, kH, &time));
    }
    ASSERT_TRUE(WaitUntil([&] { return worker.Acknowledged(0) >= 7 && !lane->triggerPending; }));
    ASSERT_EQ(lane->GroupCount(), 1) << "the answered window's later frames left a group";
    // 100 ms after the first trigger, however long its window took here.
    platform::SetTickOffsetForTesting(first + 100 - platform::TickCount());
    lane->TriggerUserParam = 2;
    lane->TriggerRecog(1);
    const auto time = Time(2024, 5, 1, 10, 0, 20, 0);
    ASSERT_TRUE(lane->InputFrame(frame.data(), kW, kH, &time));
    ASSERT_TRUE(WaitUntil([&] { return worker.Acknowledged(0) >= 8 && !lane->triggerPending; }));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].text, u"AAA111");
    EXPECT_EQ(reports[1].text, u"BBB222");
    EXPECT_EQ(reports[1].userParam, 2);
    lane->Close();
}

TEST_F(CThreadWorker, TwoLanesOfOneGroupReportATextOnce) {
    FakeWorker worker("0,1", "plates", "XYZ789");
    ASSERT_TRUE(worker.Ready());
    LaneGroups().masks[0].SetMask(0x3);
    TestEnvironment env;
    auto first = MakeLane(env, 0);
    auto second = MakeLane(env, 1);
    first->motionMode = true;
    second->motionMode = true;
    ASSERT_TRUE(first->Initialize(0));
    ASSERT_TRUE(second->Initialize(1));
    const auto frame = MakeFrame(kW, kH);
    for (int k = 0; k < 6; ++k) {
        const auto time = Time(2024, 5, 1, 10, 0, 10 + k, 0);
        ASSERT_TRUE(first->InputFrame(frame.data(), kW, kH, &time));
        ASSERT_TRUE(second->InputFrame(frame.data(), kW, kH, &time));
    }
    ASSERT_TRUE(WaitUntil([&] { return AllRead(worker, *first, 6) && AllRead(worker, *second, 6); }));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, u"XYZ789");
    first->Close();
    second->Close();
}

TEST_F(CThreadWorker, RegionCoverDropsABoxInsideARecentReport) {
    struct Case {
        bool regionCover;
        size_t reports;
    };
    for (const Case c : {Case{true, 1}, Case{false, 2}}) {
        SCOPED_TRACE(c.regionCover);
        {
            std::lock_guard guard(g_reportLock);
            g_reports.clear();
        }
        // Two plates read five times each, both in the same box.
        FakeWorker worker("0", "plates", "ABC123,ABC123,ABC123,ABC123,ABC123,XYZ789");
        ASSERT_TRUE(worker.Ready());
        TestEnvironment env;
        env.settings.regionCover = c.regionCover;
        auto lane = MakeLane(env, 0);
        lane->motionMode = true;
        ASSERT_TRUE(lane->Initialize(0));
        const auto frame = MakeFrame(kW, kH);
        for (int k = 0; k < 10; ++k) {
            const auto time = Time(2024, 5, 1, 10, 0, 10 + k, 0);
            ASSERT_TRUE(lane->InputFrame(frame.data(), kW, kH, &time));
        }
        ASSERT_TRUE(WaitUntil([&] { return AllRead(worker, *lane, 10); }));
        EXPECT_EQ(Reports().size(), c.reports);
        lane->Close();
    }
}

TEST_F(CThreadWorker, ForeignCountAndUnterminatedTextStayInsideTheSlot) {
    FakeWorker worker("0", "overflow", "ABC123");
    ASSERT_TRUE(worker.Ready());
    TestEnvironment env;
    auto lane = MakeLane(env, 0);
    lane->motionMode = true;
    ASSERT_TRUE(lane->Initialize(0));
    const auto frame = MakeFrame(kW, kH);
    for (int k = 0; k < 5; ++k) {
        const auto time = Time(2024, 5, 1, 10, 0, 10 + k, 0);
        ASSERT_TRUE(lane->InputFrame(frame.data(), kW, kH, &time));
    }
    // The 128-character first text is cut to 40 and fails the length check; the next plate is read.
    ASSERT_TRUE(WaitUntil([&] { return AllRead(worker, *lane, 5); }));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, u"ABC123");
    lane->Close();
}

TEST_F(CThreadWorker, RepeatedTextWaitsForTheKeepTime) {
    FakeWorker worker("0", "plates", "ABC123");
    ASSERT_TRUE(worker.Ready());
    TestEnvironment env;  // keep time 60000 ms
    auto lane = MakeLane(env, 0);
    lane->motionMode = true;
    ASSERT_TRUE(lane->Initialize(0));
    const auto frame = MakeFrame(kW, kH);
    int frames = 0;
    auto fiveReadings = [&] {
        for (int k = 0; k < 5; ++k) {
            const auto time = Time(2024, 5, 1, 10, 0, 10 + k, 0);
            ASSERT_TRUE(lane->InputFrame(frame.data(), kW, kH, &time));
        }
        frames += 5;
        ASSERT_TRUE(WaitUntil([&] { return AllRead(worker, *lane, frames); }));
    };
    fiveReadings();
    ASSERT_EQ(Reports().size(), 1u);
    platform::SetTickOffsetForTesting(59'000);
    fiveReadings();
    platform::SetTickOffsetForTesting(61'000);
    fiveReadings();
    EXPECT_EQ(Reports().size(), 2u) << "dropped 59 s after the first report, reported 61 s after";
    lane->Close();
}

TEST_F(CThreadWorker, ASecondTriggerAfter500MsClearsPendingGroups) {
    FakeWorker worker("0", "plates", "ABC123");
    ASSERT_TRUE(worker.Ready());
    TestEnvironment env;
    auto lane = MakeLane(env, 0);
    ASSERT_TRUE(lane->Initialize(0));
    lane->TriggerRecog(5);
    const auto frame = MakeFrame(kW, kH);
    const auto time = Time(2024, 5, 1, 10, 0, 10, 0);
    ASSERT_TRUE(lane->InputFrame(frame.data(), kW, kH, &time));
    ASSERT_TRUE(WaitUntil([&] { return lane->GroupCount() == 1; }));
    lane->TriggerRecog(5);
    EXPECT_EQ(lane->GroupCount(), 1) << "within 500 ms the pending group stays";
    platform::SetTickOffsetForTesting(501);
    lane->TriggerRecog(5);
    EXPECT_EQ(lane->GroupCount(), 0);
    EXPECT_TRUE(Reports().empty());
    lane->Close();
}

TEST_F(CThreadWorker, VehicleDetectionModeReportsEveryPlateAndFillsTheReturnBlock) {
    FakeWorker worker("0", "plates", "ABC123");
    ASSERT_TRUE(worker.Ready());
    auto returnBlock = std::make_unique<contracts::PvdReturnBlock>();
    TestEnvironment env;
    env.vehicleCamera = 2;
    env.vehicleBlock = reinterpret_cast<uint8_t*>(returnBlock.get());
    platform::NamedEvent done =
        OpenGlobalEvent(std::string(contracts::kPvdReturnEvent) + "_2", platform::EventReset::Manual);
    auto lane = MakeLane(env, 0);
    lane->motionMode = true;
    lane->vehicleDetectionMode = true;
    lane->vehicleDetectionCamera = 2;
    ASSERT_TRUE(lane->Initialize(0));
    const auto frame = MakeFrame(kW, kH);
    const auto time = Time(2024, 5, 1, 10, 0, 10, 0);
    ASSERT_TRUE(lane->InputFrame(frame.data(), kW, kH, &time));
    ASSERT_TRUE(done.Wait(60000).IsSignaled());
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, u"ABC123");
    EXPECT_EQ(reports[0].resultValue, 107);
    EXPECT_EQ(returnBlock->width, kW);
    EXPECT_EQ(returnBlock->height, kH);
    EXPECT_EQ(returnBlock->count, 1);
    EXPECT_EQ(returnBlock->boxes[0].left, 90);
    EXPECT_EQ(returnBlock->boxes[0].bottom, 270);
    EXPECT_STREQ(returnBlock->texts[0], "ABC123");
    const auto picture = ResultPictureOf(frame, kW, kH);
    EXPECT_EQ(std::memcmp(returnBlock->picture, picture.data(), picture.size()), 0);
    EXPECT_TRUE(reports[0].picture == picture);
    lane->Close();
}

// Holds lane `lane`'s slot from another thread, as a worker that keeps it does, until Release().
class SlotHolder {
  public:
    explicit SlotHolder(int lane) : slot_(OpenSlotMutex(lane)) {
        thread_ = std::thread([this] {
            SlotLock lock(slot_, 10000);
            held_ = lock.Owned();
            while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }
    ~SlotHolder() { Release(); }
    bool Held() { return WaitUntil([this] { return held_.load(); }); }
    void Release() {
        release_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    platform::NamedMutex slot_;
    std::atomic<bool> held_{false}, release_{false};
    std::thread thread_;
};

// The close releases a frame whose hand-over waits for the worker, also one that reaches that wait only
// after the lane was closed (its thread held at the slot meanwhile): the close's signal is a moment long,
// and neither is held for the frame limit.
TEST_F(CThreadWorker, SilentWorkerFailsTheHandshakeAndCloseReleasesAWaitingFrame) {
    FakeWorker worker("0", "silent");
    ASSERT_TRUE(worker.Ready());
    // The frame's hand-over waits far longer than a loaded machine needs to reach the close: only the
    // close ends it.
    WorkerLimits limits;
    limits.frameTakeTimeoutMs = 60000;
    SetWorkerLimitsForTesting(limits);
    for (const bool heldAtSlot : {false, true}) {
        SCOPED_TRACE(heldAtSlot ? "held at the slot while the lane closes" : "waiting when the lane closes");
        TestEnvironment env;
        auto lane = MakeLane(env, 0);
        lane->SetHandshakeTimeoutForTesting(300);
        EXPECT_FALSE(lane->Initialize(0));
        EXPECT_TRUE(lane->Running());
        lane->motionMode = true;
        std::optional<SlotHolder> holder;
        if (heldAtSlot) {
            holder.emplace(0);
            ASSERT_TRUE(holder->Held());
        }
        const auto frame = MakeFrame(kW, kH);
        const auto time = Time(2024, 5, 1, 10, 0, 1, 0);
        platform::NamedEvent offered = OpenSlotEvent(neuroread::kWaitPrefix, 0);
        bool handedOver = false;
        std::atomic<pid_t> hostThread{0};
        std::atomic<bool> returned{false};
        std::thread host([&] {
            hostThread = gettid();
            handedOver = lane->InputFrame(frame.data(), kW, kH, &time);
            returned = true;
        });
        // The frame is offered to the worker (or waits for the slot held here), and the host's thread
        // sleeps waiting.
        if (!heldAtSlot) {
            ASSERT_TRUE(offered.Wait(60000).IsSignaled());
        }
        EXPECT_TRUE(WaitUntil([&] { return ThreadSleeps(hostThread); }));
        EXPECT_TRUE(lane->Close());
        if (holder) holder->Release();
        EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, 30000))
            << "the frame was held for the frame limit";
        host.join();
        EXPECT_TRUE(handedOver);
        EXPECT_FALSE(lane->Running());
    }
}

// A worker that does not take a frame, or holds its slot, refuses the frame after the frame limit;
// the lane's next frame is handed over anew (and refused alike), so the host's thread always goes on.
TEST_F(CThreadWorker, FrameNotTakenInTimeIsRefusedAndTheLaneGoesOn) {
    FakeWorker worker("0", "silent");
    ASSERT_TRUE(worker.Ready());
    WorkerLimits limits;
    limits.handshakeTimeoutMs = 300;
    limits.frameTakeTimeoutMs = 200;
    SetWorkerLimitsForTesting(limits);
    struct Case {
        const char* name;
        bool holdSlot;
    };
    for (const Case c :
         {Case{"worker never takes the frame", false}, Case{"slot held by the worker", true}}) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        auto lane = MakeLane(env, 0);
        EXPECT_FALSE(lane->Initialize(0));
        lane->motionMode = true;
        std::optional<SlotHolder> holder;
        if (c.holdSlot) {
            holder.emplace(0);
            ASSERT_TRUE(holder->Held());
        }
        const auto frame = MakeFrame(kW, kH);
        const auto time = Time(2024, 5, 1, 10, 0, 1, 0);
        for (int k = 0; k < 2; ++k) {
            bool notTaken = false;
            EXPECT_FALSE(lane->InputFrame(frame.data(), kW, kH, &time, &notTaken));
            EXPECT_TRUE(notTaken);
        }
        if (holder) holder->Release();
        lane->Close();
    }
}

// A restart re-opening its lanes stops waiting for the handshake as soon as its worker is lost,
// instead of waiting out the handshake limit lane after lane.
TEST_F(CThreadWorker, ReInitEndsAtOnceWhenTheWorkerIsLost) {
    FakeWorker worker("0", "silent");
    ASSERT_TRUE(worker.Ready());
    TestEnvironment env;
    auto lane = MakeLane(env, 0);
    lane->SetHandshakeTimeoutForTesting(300);
    EXPECT_FALSE(lane->Initialize(0));
    lane->SetHandshakeTimeoutForTesting(60000);
    int asked = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lane->ReInit(0, [&] { return ++asked >= 3; }));
    EXPECT_EQ(asked, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    lane->Close();
}

// A process of the road stopped while it holds a mutex that the lane's result thread takes (the worker
// its slot's, after announcing a result; the vehicle-detection process its return block's) holds the
// thread no longer than that wait's limit: the result is finished without it, and the lane closes.
TEST_F(CThreadWorker, MutexHeldByAStoppedProcessHoldsTheResultThreadNoLonger) {
    WorkerLimits limits;
    limits.frameTakeTimeoutMs = 200;
    SetWorkerLimitsForTesting(limits);
    struct Case {
        const char* name;
        const char* workerMode;
        bool vehicleDetection;  // else a trigger window that exports its empty result
    };
    for (const Case c : {Case{"slot mutex of the stopped worker", "stop", false},
                         Case{"return mutex of the stopped vehicle-detection process", "plates", true}}) {
        SCOPED_TRACE(c.name);
        // Made before the processes: they are gone before the lane closes, however the case ends.
        TestEnvironment env;
        auto returnBlock = std::make_unique<contracts::PvdReturnBlock>();
        env.vehicleCamera = 2;
        env.vehicleBlock = reinterpret_cast<uint8_t*>(returnBlock.get());
        auto lane = MakeLane(env, 0);
        const std::string returnMutex = std::string("Global\\") + contracts::kPvdReturnMutex + "_2";
        platform::NamedEvent returned =
            OpenGlobalEvent(std::string(contracts::kPvdReturnEvent) + "_2", platform::EventReset::Manual);
        returned.Reset();
        FakeWorker worker("0", c.workerMode);
        ASSERT_TRUE(worker.Ready());
        std::unique_ptr<Peer> holder;
        if (c.vehicleDetection) {
            holder = std::make_unique<Peer>("-", "hold", returnMutex);
            ASSERT_TRUE(WaitUntil([&] { return Stopped(holder->Pid()); }));
            lane->motionMode = true;
            lane->vehicleDetectionMode = true;
            lane->vehicleDetectionCamera = 2;
        } else {
            lane->ExportAllResults = true;
        }
        ASSERT_TRUE(lane->Initialize(0));
        if (!c.vehicleDetection) lane->TriggerRecog(1);
        const auto frame = MakeFrame(kW, kH);
        const auto time = Time(2024, 5, 1, 10, 0, 10, 0);
        ASSERT_TRUE(lane->InputFrame(frame.data(), kW, kH, &time));
        if (!c.vehicleDetection) {
            ASSERT_TRUE(WaitUntil([&] { return Stopped(worker.Pid()); }));
        }
        ASSERT_TRUE(WaitUntil(
            [&] { return c.vehicleDetection ? returned.Wait(0).IsSignaled() : !lane->triggerPending; },
            20000))
            << "the result thread waits for the mutex without limit";
        EXPECT_TRUE(lane->Close());
    }
}

// ---- Without a worker ----

TEST(CThreadLogic, SlotInputTime) {
    struct Case {
        platform::SystemTime in, out;
    };
    const Case cases[] = {
        {Time(2024, 5, 1, 10, 0, 1, 250), Time(2024, 5, 1, 9, 59, 59, 250)},
        {Time(2024, 1, 1, 0, 0, 1, 5), Time(2023, 12, 31, 23, 59, 59, 5)},
        // The night of a daylight-saving change is plain UTC arithmetic.
        {Time(2024, 3, 31, 1, 0, 1, 0), Time(2024, 3, 31, 0, 59, 59, 0)},
        {Time(1899, 5, 1, 10, 0, 1, 7), Time(0, 0, 0, 65535, 65535, 65535, 7)},
        {Time(2024, 13, 1, 10, 0, 1, 0), Time(0, 0, 0, 65535, 65535, 65535, 0)},
    };
    for (const auto& c : cases) {
        const platform::SystemTime got = SlotInputTime(c.in);
        EXPECT_EQ(got, c.out) << c.in.wYear << "-" << c.in.wMonth << "-" << c.in.wDay;
    }
}

// Whose frame a result is, by the input time handed over with it and the window it was handed in.
TEST(CThreadLogic, HandedFramesTellTheWindowOfAResultsFrame) {
    using Whose = HandedFrames::Whose;
    HandedFrames handed;
    handed.Handed(Time(2024, 5, 1, 10, 0, 1, 250), 1);
    handed.Handed(Time(2024, 5, 1, 10, 0, 1, 290), 2);
    handed.Handed(Time(2024, 5, 1, 10, 0, 2, 0), 1);
    handed.Handed(Time(2024, 5, 1, 10, 0, 2, 0), 2);
    handed.Handed(Time(0, 0, 0, 65535, 65535, 65535, 7), 2);
    struct Case {
        const char* what;
        platform::SystemTime result;
        Whose whose;
    };
    platform::SystemTime withDayOfWeek = Time(2024, 5, 1, 10, 0, 1, 290);
    withDayOfWeek.wDayOfWeek = 3;
    const Case cases[] = {
        {"handed in the window", Time(2024, 5, 1, 10, 0, 1, 290), Whose::Window},
        {"the worker's day of week", withDayOfWeek, Whose::Window},
        {"handed in an earlier window", Time(2024, 5, 1, 10, 0, 1, 250), Whose::Earlier},
        {"handed in both", Time(2024, 5, 1, 10, 0, 2, 0), Whose::Untold},
        {"never handed", Time(2024, 5, 1, 10, 0, 3, 0), Whose::Untold},
        {"no valid time", Time(0, 0, 0, 65535, 65535, 65535, 7), Whose::Untold},
        {"all zeros", platform::SystemTime{}, Whose::Untold},
    };
    for (const Case& c : cases) EXPECT_EQ(handed.Of(c.result, 2), c.whose) << c.what;
    // Only the newest hand-overs are kept: a time handed longer ago is no longer known.
    for (size_t k = 0; k < HandedFrames::kKept; ++k)
        handed.Handed(Time(2024, 5, 1, 11, int(k / 60000), int(k / 1000 % 60), int(k % 1000)), 3);
    EXPECT_EQ(handed.Of(Time(2024, 5, 1, 10, 0, 1, 250), 3), Whose::Untold);
    EXPECT_EQ(handed.Of(Time(2024, 5, 1, 11, 0, 1, 23), 3), Whose::Window);
}

TEST(CThreadLogic, CompareCStrAndChangeGroup) {
    EXPECT_EQ(CThread::CompareCStr(L"AB12", L"AB123"), 1);
    EXPECT_EQ(CThread::CompareCStr(L"ABC123", L"ABC128"), 1);
    EXPECT_EQ(CThread::CompareCStr(L"ABC123", L"XYZ789"), 6);
    EXPECT_EQ(CThread::CompareCStr(L"ABC123", L"ABC123"), 0);

    GroupEntry g;
    g.text = L"ABC123";
    g.maxcount = 1;
    g.readings = {L"ABC123"};
    const wchar_t* next[] = {L"ABC128", L"ABC123", L"ABC123", L"ABC123", L"ABC123"};
    const int expectedMax[] = {1, 2, 3, 4, 5};
    for (int k = 0; k < 5; ++k) {
        g.readings.push_back(next[k]);
        CThread::ChangeGroup(g);
        EXPECT_EQ(g.text, L"ABC123");
        EXPECT_EQ(g.maxcount, expectedMax[k]) << "after reading " << k + 2;
    }
}

TEST(CThreadLogic, CoverAreaClampsForeignCoordinates) {
    struct Case {
        Rect a, b;
        int area;
    };
    const Case cases[] = {
        {{0, 0, 100, 50}, {50, 25, 150, 75}, 50 * 25},
        {{0, 0, 100, 50}, {100, 0, 200, 50}, 0},
        {{-1, -1, 100, 50}, {-1, -1, 10, 10}, 10 * 10},
        {{3900, 3900, 9000, 9000}, {3950, 3950, 5000, 5000}, 50 * 50},
        {{-500, -500, -1, -1}, {0, 0, 10, 10}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CThread::CoverArea(c.a, c.b), c.area);
}

TEST(CThreadLogic, RegionMaskInFieldCoordinates) {
    TestEnvironment env;
    CThread lane(env);
    // An interlaced lane: the client works in the field's own pixels (720 x 288).
    lane.m_Width = 720;
    lane.m_Height = 288;
    EXPECT_TRUE(lane.AddRecogRect({10, 20, 100, 50}));
    EXPECT_TRUE(lane.IsInRecogRegion(20, 24, 90, 46));
    EXPECT_FALSE(lane.IsInRecogRegion(20, 24, 90, 54)) << "one cell below the rectangle";
    EXPECT_FALSE(lane.IsInRecogRegion(20, 60, 90, 90));
    EXPECT_FALSE(lane.AddRecogRect({10, 20, 800, 50})) << "outside the half-size mask";

    CThread tall(env);
    tall.m_Width = 1920;
    tall.m_Height = 1088;
    EXPECT_FALSE(tall.AddRecogRect({0, 0, 10, 10}));
}

}  // namespace
}  // namespace readmill
