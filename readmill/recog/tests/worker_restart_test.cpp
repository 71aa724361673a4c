// Every way the recognition process starts a new OCR worker hands the running lanes' settings to the
// worker that then serves them: the start after the deep-learning switch went off and on, the
// keep-alive's restart of a killed worker, and the start for a newly selected country. The worker is
// the real program with the deep-learning engine library on generated models, so a lane whose
// settings were lost (engine type 0 reads nothing) reads no plate.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/sandbox.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "platform/testing/wait_until.h"
#include "readmill/contracts/OcrShareBlock.h"
#include "readmill/contracts/OcrSlotObjects.h"
#include "readmill/include/Readmill.h"
#include "readmill/params/readmill_app.h"
#include "readmill/recog/lane/worker_limits.h"
#include "readmill/recog/process/recog_proc.h"
#include "readmill/recog/tests/frame_time.h"
#include "readmill/recog/tests/worker_installation.h"
#include "tools/modelfolder/model_folder.h"
#include "tools/picturemaker/picture_maker.h"

namespace readmill::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::testing::WaitUntil;

std::mutex g_lock;
std::vector<std::pair<int, std::u16string>> g_reads;
// The user parameter of every result, with its text.
std::vector<std::pair<int32_t, std::u16string>> g_answers;

void OnResult(int32_t lane, const char16_t* text, const uint8_t*, int32_t, int32_t, void*, int32_t, int32_t,
              uint8_t, const LPRSystemTime*, const LPRRect*, const int32_t*, int32_t length, uint8_t,
              int32_t userParam, int32_t) {
    std::lock_guard guard(g_lock);
    g_reads.emplace_back(lane, std::u16string(text, size_t(length)));
    g_answers.emplace_back(userParam, std::u16string(text, size_t(length)));
}

// The results of the trigger with that user parameter.
std::vector<std::u16string> AnswersOf(int32_t userParam) {
    std::lock_guard guard(g_lock);
    std::vector<std::u16string> texts;
    for (const auto& [param, text] : g_answers)
        if (param == userParam) texts.push_back(text);
    return texts;
}

// Everything the library's process log of the installation holds.
std::string LibraryLog(const fs::path& host) {
    std::string log;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(host / "RecogProcLog", ec)) {
        std::ifstream in(e.path(), std::ios::binary);
        log.append(std::istreambuf_iterator<char>(in), {});
    }
    return log;
}

bool WasRead(int lane, const std::u16string& text) {
    std::lock_guard guard(g_lock);
    for (const auto& [l, t] : g_reads)
        if (l == lane && t == text) return true;
    return false;
}

std::vector<int> WorkerPids(const fs::path& folder) {
    std::vector<int> pids;
    const std::string program = (folder / "VyrLPR_DL" / "Neuroread").string();
    for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
        if (p.exePath == program) pids.push_back(p.pid);
    return pids;
}

class WorkerRestartTest : public ::testing::Test {
  protected:
    static constexpr int kLane = 0, kWidth = 640, kHeight = 480;

    void SetUp() override {
        {
            std::lock_guard guard(g_lock);
            g_reads.clear();
            g_answers.clear();
        }
        folder = fs::path(platform::RuntimePath("restart")) /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string error;
        ASSERT_TRUE(LayOutWorkerInstallation(folder, &error)) << error;
        // Two deep-learning countries with models of their own, and one without deep learning.
        ASSERT_TRUE(modelfolder::WriteCountryFolder(folder / "VyrLPR_DL", "Myanmar", {}, &error)) << error;
        for (const char* name : {"Myanmar", "Plain"})
            fs::copy(folder / "Library/Taiwan", folder / "Library" / name, fs::copy_options::recursive);
        Write(folder / "Readmill.dat",
              "[Engine]\n0=Taiwan\n1=Myanmar\n2=Plain\n[EngineVer]\nTaiwan=5000\nMyanmar=5000\nPlain=5000\n");
        Write(folder / "Readmill.ini",
              "[Engine]\nCountry=Taiwan\ndvlEngineType=1\ndvlTextKeepTimeOut=600000\n"
              "[Country0]\nbDLV=1\nDLV_Country=0\nRuleNo=0\n[Country1]\nbDLV=1\nDLV_Country=1\nRuleNo=0\n"
              "[Country2]\nbDLV=0\nDLV_Country=0\nRuleNo=0\n");
        // A restarted worker gets the lane's settings at its first answer, once it has emptied its
        // block, also when that answer comes after the usual wait for it, as it may on a loaded
        // machine. The other waits on the worker are caps here, ended by the answer itself, so that a
        // slow start is not taken for a lost one.
        ASSERT_NO_FATAL_FAILURE(StartTriggerLane(folder, kLane, kWidth, kHeight, &OnResult));
        if (startInSetUp) {
            ASSERT_EQ(LPRRecogStart(1), 0);
        }
    }

    void TearDown() override {
        EndTriggerLane();
        CRecogProc::SetVersionTimeoutForTesting(CRecogProc::kVersionTimeoutMs);
    }

    bool startInSetUp = true;

    static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

    // The lane's slot holds the settings of the current country and the library.
    void ExpectSlotSettings(int32_t engineCountry) {
        platform::SharedMemory block = platform::SharedMemory::Open(neuroread::kShareMemoryName);
        ASSERT_TRUE(block);
        const auto* b = static_cast<const neuroread::OcrShareBlock*>(block.Data());
        const LibrarySettings& s = TheApp()->settings;
        EXPECT_EQ(b->EngineType[kLane], 1);
        EXPECT_EQ(b->EngineType[kLane], s.engineType.load());
        EXPECT_EQ(b->EngineCountry[kLane], engineCountry);
        EXPECT_EQ(b->LPDThreshold[kLane], s.lpdThreshold.load());
        EXPECT_EQ(b->TextDetectThreshold[kLane], s.textDetectThreshold.load());
        EXPECT_GT(b->LPDThreshold[kLane], 0.0f);
        EXPECT_GT(b->TextDetectThreshold[kLane], 0.0f);
    }

    // Triggers the lane and feeds it a frame with the plate until the plate is read.
    bool ReadPlate(const std::string& text) {
        std::vector<uint8_t> frame;
        std::string error;
        if (!picturemaker::MakeFrame(picturemaker::Format::Yuv422, kWidth, kHeight, {{text, 0}}, frame,
                                     &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        const std::u16string wanted(text.begin(), text.end());
        const auto end = Clock::now() + std::chrono::seconds(180);
        while (Clock::now() < end) {
            if (LPRTriggerRecog(kLane, 3, 0, 1) != 0) return false;
            for (int k = 0; k < 10 && !WasRead(kLane, wanted); ++k) {
                const LPRSystemTime t = FrameTimeNow();
                LPRVideoInput(kLane, kWidth, kHeight, frame.data(), &t);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
            if (WasRead(kLane, wanted)) return true;
        }
        return false;
    }

    // Once the worker has ended, the lane has dealt with every result it announced: the slot's result is
    // emptied (a result read from now on holds no plate), and a result announced now, as the worker
    // announces one, is acknowledged only after the lane has read those announced before it.
    void AwaitResultsOfEndedWorker() {
        platform::SharedMemory block = platform::SharedMemory::Open(neuroread::kShareMemoryName);
        ASSERT_TRUE(block);
        const platform::NamedMutex slot = neuroread::OpenSlotMutex(kLane);
        ASSERT_TRUE(slot.Wait(60000).Acquired());
        static_cast<neuroread::OcrShareBlock*>(block.Data())->OutputCount[kLane] = 0;
        slot.Release();
        const platform::NamedEvent announced = neuroread::OpenSlotEvent(neuroread::kReturnPrefix, kLane);
        const platform::NamedEvent read = neuroread::OpenSlotEvent(neuroread::kReturnEndPrefix, kLane);
        ASSERT_TRUE(announced && read);
        read.Reset();
        announced.Set();
        ASSERT_TRUE(read.Wait(60000).IsSignaled()) << "the lane did not read the result announced";
    }

    // Kills the one worker and waits until the keep-alive has started another.
    bool KillWorkerUntilReplaced() {
        const std::vector<int> before = WorkerPids(folder);
        if (before.size() != 1 || kill(before[0], SIGKILL) != 0) return false;
        return WaitUntil(
            [&] {
                const std::vector<int> now = WorkerPids(folder);
                return now.size() == 1 && now != before;
            },
            120000);
    }

    fs::path folder;
};

TEST_F(WorkerRestartTest, EveryRestartHandsTheLaneItsSettings) {
    ASSERT_TRUE(ReadPlate("1234"));
    ExpectSlotSettings(0);
    CReadmillApp& app = *TheApp();

    {
        SCOPED_TRACE("deep learning switched off, then on");
        const std::vector<int> before = WorkerPids(folder);
        app.settings.dlvRules[0].bDLV = false;
        ASSERT_EQ(LPRRecogEnd(), 0);
        ASSERT_EQ(LPRRecogStart(1), 0);
        ASSERT_TRUE(WaitUntil([&] { return WorkerPids(folder).empty(); }, 60000));
        app.settings.dlvRules[0].bDLV = true;
        ASSERT_EQ(LPRRecogEnd(), 0);
        ASSERT_EQ(LPRRecogStart(1), 0);
        ASSERT_EQ(WorkerPids(folder).size(), 1u);
        EXPECT_NE(WorkerPids(folder), before);
        ExpectSlotSettings(0);
        EXPECT_TRUE(ReadPlate("5671"));
    }
    {
        SCOPED_TRACE("worker killed, restarted by the keep-alive");
        ASSERT_TRUE(KillWorkerUntilReplaced());
        EXPECT_TRUE(ReadPlate("2345"));
        ExpectSlotSettings(0);
    }
    {
        SCOPED_TRACE("another deep-learning country selected");
        // Only the new country's models are left: a plate read now was read by an engine of that country.
        fs::remove_all(folder / "VyrLPR_DL/Model/OpenVINO/Taiwan");
        const std::vector<int> before = WorkerPids(folder);
        ASSERT_EQ(LPRWriteEngineParam("(Country:Myanmar)"), 1);
        EXPECT_EQ(app.settings.currentCountry, 1);
        ASSERT_EQ(WorkerPids(folder).size(), 1u);
        EXPECT_NE(WorkerPids(folder), before);
        ExpectSlotSettings(1);
        EXPECT_TRUE(ReadPlate("6712"));
    }
}

// The worker is killed just before a trigger, again and again: the keep-alive replaces it while the
// trigger window is open, or opens it. Every trigger is answered (its window ends after its frames,
// with ExportAllResults an empty result when no plate was read), by the new worker or, where no
// worker took the lane, with a line in the process log that says why.
TEST_F(WorkerRestartTest, TriggerJustAfterTheWorkerWasKilledIsAnswered) {
    ASSERT_TRUE(ReadPlate("1234"));
    std::vector<uint8_t> frame;
    std::string error;
    ASSERT_TRUE(
        picturemaker::MakeFrame(picturemaker::Format::Yuv422, kWidth, kHeight, {{"2345", 0}}, frame, &error))
        << error;
    int read = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::vector<int> before = WorkerPids(folder);
        ASSERT_EQ(before.size(), 1u);
        ASSERT_EQ(kill(before[0], SIGKILL), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int32_t userParam = 5000 + run;
        ASSERT_EQ(LPRTriggerRecog(kLane, 3, 1, userParam), 0);
        // The host's video goes on while the worker is replaced.
        const auto end = Clock::now() + std::chrono::seconds(120);
        while (AnswersOf(userParam).empty() && Clock::now() < end) {
            const LPRSystemTime t = FrameTimeNow();
            LPRVideoInput(kLane, kWidth, kHeight, frame.data(), &t);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        const std::vector<std::u16string> answers = AnswersOf(userParam);
        ASSERT_EQ(answers.size(), 1u) << "the trigger was not answered once";
        if (answers[0] == u"2345") ++read;
        // The next kill is for the new worker.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<int> now = WorkerPids(folder);
                return now.size() == 1 && now != before;
            },
            120000));
    }
    RecordProperty("plates read", read);
}

// The worker is lost and no new one can be started: a trigger that comes then is answered when the
// keep-alive tries the start again, with an empty result (ExportAllResults is off), and the process log
// says why. The worker's end is never reported as a restart done: its line says that it could not be
// started again. The trigger comes once the lane has read all that the lost worker handed over, so that
// no late result of a frame read before it can answer it.
TEST_F(WorkerRestartTest, TriggerThatNoWorkerCanReadGetsAnEmptyResultAndALine) {
    ASSERT_TRUE(ReadPlate("1234"));
    const std::vector<int> before = WorkerPids(folder);
    ASSERT_EQ(before.size(), 1u);
    const fs::path program = folder / "VyrLPR_DL" / "Neuroread";
    fs::rename(program, program.string() + ".away");
    ASSERT_EQ(kill(before[0], SIGKILL), 0);
    // Said once the keep-alive has seen the worker end: it hands over nothing more.
    const std::string ended =
        "WorkerSupervisor: the deep-learning worker ended (exit code 137) and could not be "
        "started again (" +
        program.string() + ": No such file or directory).";
    ASSERT_TRUE(WaitUntil([&] { return LibraryLog(folder).find(ended) != std::string::npos; }, 120000))
        << LibraryLog(folder);
    AwaitResultsOfEndedWorker();
    ASSERT_EQ(LPRTriggerRecog(kLane, 3, 0, 77), 0);
    EXPECT_TRUE(WaitUntil([] { return !AnswersOf(77).empty(); }, 120000));
    EXPECT_EQ(AnswersOf(77), std::vector<std::u16string>{u""});
    // The line follows the answer, on the thread that gave it: it is waited for as the answer was.
    const std::string line =
        "WorkerSupervisor: Lane00: the trigger (user parameter 77) ends with an empty result: its frames "
        "cannot be read, as the deep-learning worker was lost and could not be started again.";
    EXPECT_TRUE(WaitUntil([&] { return LibraryLog(folder).find(line) != std::string::npos; }, 60000))
        << LibraryLog(folder);
    const std::string log = LibraryLog(folder);
    EXPECT_EQ(log.find("; started again."), std::string::npos) << "a restart reported as done: " << log;
    fs::rename(program.string() + ".away", program);
}

// The worker this process started as soon as it runs its own program: read from the children of every
// thread of this process, so that it is found within moments of its start.
int NewWorker(const fs::path& folder, const std::vector<int>& known) {
    const std::string program = (folder / "VyrLPR_DL" / "Neuroread").string();
    std::error_code ec;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (int pid = 0; children >> pid;) {
            if (std::find(known.begin(), known.end(), pid) != known.end()) continue;
            std::error_code linkError;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", linkError).string() == program)
                return pid;
        }
    }
    return 0;
}

// The worker of the first start is lost before it answers: killed 0.3 s after it started, or stopped
// for longer than the version wait (a shorter wait stands in for the 20 s one). The start answers 0
// and the lane reads once the keep-alive has replaced the worker. A killed worker ends the start's
// wait for its version at once, which the start's line in the process log says.
class FirstStartTest : public WorkerRestartTest {
  protected:
    FirstStartTest() { startInSetUp = false; }
};

TEST_F(FirstStartTest, WorkerLostDuringTheFirstStartIsReplaced) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped past the version wait" : "killed 0.3 s after its start");
        if (stop) {
            // A second run of the first start in a fresh library.
            TearDown();
            SetUp();
        }
        // A worker killed during the start is seen at once: the version wait is set far beyond the
        // test's other waits, so a start that waits for it all the same shows in the log's line.
        CRecogProc::SetVersionTimeoutForTesting(stop ? 3000 : 90000);
        std::atomic<int> lost{0};
        std::atomic<bool> starting{true};
        std::thread watcher([&] {
            int pid = 0;
            while (starting && !(pid = NewWorker(folder, {}))) std::this_thread::yield();
            if (!pid) return;
            // Stopped at once, so that it cannot answer before the moment named.
            kill(pid, SIGSTOP);
            lost = pid;
            if (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                kill(pid, SIGKILL);
            }
        });
        const int started = LPRRecogStart(1);
        starting = false;
        watcher.join();
        ASSERT_NE(lost.load(), 0) << "the worker was not seen";
        ASSERT_EQ(started, 0);
        if (!stop) {
            EXPECT_NE(LibraryLog(folder).find("the deep-learning worker ended (exit code"), std::string::npos)
                << "the start did not see its worker end: " << LibraryLog(folder);
        }
        EXPECT_TRUE(ReadPlate(stop ? "5671" : "1234"));
        const std::vector<int> now = WorkerPids(folder);
        EXPECT_EQ(now.size(), 1u);
        EXPECT_EQ(std::count(now.begin(), now.end(), lost.load()), 0) << "the lost worker still serves";
        kill(lost, SIGKILL);
    }
}

// A country whose engine country the worker has no engine for, and one without deep learning: each
// open lane says in the process log why it reads nothing.
TEST_F(FirstStartTest, LaneOfACountryWithoutAnEngineSaysWhyItReadsNothing) {
    CReadmillApp& app = *TheApp();
    app.settings.dlvRules[0].DLV_Country = 99;
    ASSERT_EQ(LPRRecogStart(1), 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return LibraryLog(folder).find(
                       "Neuroread: lane 0 asks for engine country 99, which the "
                       "deep-learning engine does not know") != std::string::npos;
        },
        60000))
        << LibraryLog(folder);
    ASSERT_EQ(LPRWriteEngineParam("(Country:Plain)"), 1);
    EXPECT_EQ(app.settings.currentCountry, 2);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return LibraryLog(folder).find("Lane00 reads nothing: deep learning is off for the country 2") !=
                   std::string::npos;
        },
        60000))
        << LibraryLog(folder);
}

}  // namespace
}  // namespace readmill::testing
