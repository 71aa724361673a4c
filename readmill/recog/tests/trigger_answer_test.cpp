// Triggers that follow each other on one trigger lane, read by the real worker (the deep-learning engine
// library on generated models): the next vehicle's frame is shown to the lane before its trigger or at
// the very moment of it, and each trigger comes as soon as the one before was answered, while the frames
// of the vehicle before are still inside the worker. At the worker's highest latency (just after its
// start, and while it is slowed) no trigger is answered with another vehicle's plate, and every trigger
// is answered once, with its own plate or an empty result.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/sandbox.h"
#include "platform/proc/proc.h"
#include "platform/testing/wait_until.h"
#include "readmill/include/Readmill.h"
#include "readmill/params/readmill_app.h"
#include "readmill/recog/lane/worker_limits.h"
#include "readmill/recog/tests/frame_time.h"
#include "readmill/recog/tests/worker_installation.h"
#include "tools/lanehost/installation.h"
#include "tools/picturemaker/picture_maker.h"

namespace readmill::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLane = 0, kWidth = 640, kHeight = 480;
// The first user parameter; trigger k has kFirstTrigger + k.
constexpr int32_t kFirstTrigger = 1000;

std::mutex g_lock;
std::map<int32_t, std::vector<std::u16string>> g_answers;  // user parameter -> the answers it had

void OnAnswer(int32_t, const char16_t* text, const uint8_t*, int32_t, int32_t, void*, int32_t, int32_t,
              uint8_t, const LPRSystemTime*, const LPRRect*, const int32_t*, int32_t length, uint8_t,
              int32_t userParam, int32_t) {
    std::lock_guard guard(g_lock);
    g_answers[userParam].emplace_back(text, size_t(length));
}

std::vector<std::u16string> AnswersOf(int32_t userParam) {
    std::lock_guard guard(g_lock);
    const auto it = g_answers.find(userParam);
    return it == g_answers.end() ? std::vector<std::u16string>{} : it->second;
}

int WorkerPid(const fs::path& folder) {
    const std::string program = (folder / lanehost::kWorkerFolder / lanehost::kWorkerProgram).string();
    for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
        if (p.exePath == program) return p.pid;
    return 0;
}

class TriggerAnswerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            std::lock_guard guard(g_lock);
            g_answers.clear();
        }
        folder_ = fs::path(platform::RuntimePath("triggers")) /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder_);
        std::string error;
        ASSERT_TRUE(LayOutWorkerInstallation(folder_, &error)) << error;
        std::ofstream(folder_ / "Readmill.ini")
            << "[Engine]\nCountry=Taiwan\ndvlEngineType=1\n[Country0]\nbDLV=1\nDLV_Country=0\nRuleNo=0\n";
        for (int k = 0; k < int(std::size(kPlates)); ++k) {
            ASSERT_TRUE(picturemaker::MakeFrame(picturemaker::Format::Yuv422, kWidth, kHeight,
                                                {{kPlates[k], 0}}, frames_[k], &error))
                << error;
        }
        StartTriggerLane(folder_, kLane, kWidth, kHeight, &OnAnswer);
    }

    void TearDown() override {
        if (const int pid = WorkerPid(folder_)) kill(pid, SIGCONT);
        EndTriggerLane();
    }

    // How the next vehicle comes into view.
    enum class Shown { BeforeItsTrigger, AtItsTrigger };

    // Triggers `count` vehicles one after another, as the host's video thread whose camera gives frames
    // faster than the worker reads them: each trigger is given as soon as the one before was answered,
    // with the next vehicle shown before it (a few frames, which the lane refuses outside a trigger
    // window) or from the trigger on. A worker to slow (its process id) is stopped from the answer until
    // the next trigger is given, so that the frames it holds then come back in the next window, as those
    // of a worker that a loaded machine holds back do. Counts the answers with the vehicle's own plate,
    // empty ones and others'.
    void Triggers(int first, int count, Shown shown, int slowed, int* own, int* empty, int* others) {
        for (int k = first; k < first + count; ++k) {
            SCOPED_TRACE("trigger " + std::to_string(k));
            const int32_t userParam = kFirstTrigger + k;
            const std::vector<uint8_t>& frame = frames_[size_t(k) % std::size(kPlates)];
            if (shown == Shown::BeforeItsTrigger) {
                for (int i = 0; i < 3; ++i) {
                    const LPRSystemTime t = FrameTimeNow();
                    LPRVideoInput(kLane, kWidth, kHeight, frame.data(), &t);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            ASSERT_EQ(LPRTriggerRecog(kLane, 3, 1, userParam), 0);
            if (slowed) kill(slowed, SIGCONT);
            const auto end = Clock::now() + std::chrono::seconds(120);
            while (AnswersOf(userParam).empty() && Clock::now() < end) {
                const LPRSystemTime t = FrameTimeNow();
                LPRVideoInput(kLane, kWidth, kHeight, frame.data(), &t);
            }
            if (slowed) kill(slowed, SIGSTOP);
            const std::vector<std::u16string> answers = AnswersOf(userParam);
            ASSERT_EQ(answers.size(), 1u) << "the trigger was not answered";
            const std::string plate = kPlates[size_t(k) % std::size(kPlates)];
            if (answers[0] == std::u16string(plate.begin(), plate.end()))
                ++*own;
            else if (answers[0].empty())
                ++*empty;
            else
                ++*others;
        }
    }

    static constexpr const char* kPlates[] = {"1234", "5671", "2345", "6712"};
    fs::path folder_;
    std::vector<uint8_t> frames_[std::size(kPlates)];
};

TEST_F(TriggerAnswerTest, NoTriggerIsAnsweredWithAnotherVehiclesPlate) {
    struct Phase {
        const char* what;
        bool started, slowed;
        Shown shown;
        int triggers;
    };
    const Phase phases[] = {
        {"just after the worker's start, the vehicle shown before its trigger", true, false,
         Shown::BeforeItsTrigger, 25},
        {"just after the worker's start, the vehicle shown at its trigger", true, false, Shown::AtItsTrigger,
         25},
        {"the worker slowed, the vehicle shown before its trigger", false, true, Shown::BeforeItsTrigger, 75},
        {"the worker slowed, the vehicle shown at its trigger", false, true, Shown::AtItsTrigger, 75},
    };
    int first = 0, allOthers = 0;
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.what);
        if (p.started) {
            // A worker of its own for the phase, whose first rounds it reads.
            LPRRecogEnd();
            const int before = WorkerPid(folder_);
            if (before) {
                TheApp()->settings.dlvRules[0].bDLV = false;
                ASSERT_EQ(LPRRecogStart(1), 0);
                ASSERT_TRUE(platform::testing::WaitUntil([&] { return WorkerPid(folder_) == 0; }, 60000));
                TheApp()->settings.dlvRules[0].bDLV = true;
                LPRRecogEnd();
            }
            ASSERT_EQ(LPRRecogStart(1), 0);
            ASSERT_NE(WorkerPid(folder_), 0);
        }
        const int slowed = p.slowed ? WorkerPid(folder_) : 0;
        int own = 0, empty = 0, others = 0;
        Triggers(first, p.triggers, p.shown, slowed, &own, &empty, &others);
        if (slowed) kill(slowed, SIGCONT);
        first += p.triggers;
        allOthers += others;
        EXPECT_EQ(others, 0) << "triggers answered with another vehicle's plate";
        EXPECT_GT(own, 0) << "no trigger read its own plate";
        RecordProperty(std::string(p.what) + ": own plate", own);
        RecordProperty(std::string(p.what) + ": empty", empty);
        if (HasFatalFailure()) return;
    }
    RecordProperty("triggers", first);
    RecordProperty("answered with another vehicle's plate", allOthers);
}

}  // namespace
}  // namespace readmill::testing
