// The exported functions against the OCR worker program (with its test engine, which reads the plate
// text spelt by the red channel of a frame's first row), started by the library as a real child
// process: the host's sequence of calls, results on the library's threads, a worker killed and
// restarted by the keep-alive, lanes opened after the first start, and the HTTP alarms posted to a
// listener on the loopback address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/access.h"
#include "platform/base/debug.h"
#include "platform/base/paths.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "platform/proc/token.h"
#include "platform/testing/accounts.h"
#include "platform/testing/process_usage.h"
#include "readmill/contracts/OcrShareBlock.h"
#include "readmill/recog/alarm/http_alarms.h"
#include "readmill/recog/lane/worker_limits.h"
#include "readmill/recog/process/recog_proc.h"
#include "readmill/recog/tests/api_fixture.h"
#include "readmill/recog/tests/spell_frame.h"

namespace readmill::testing {
namespace {

// The limit of a wait for what the worker or the library does where a test judges that it happens, not
// how soon: it only ends a test whose awaited event never comes.
constexpr int kEventCapMs = 120000;

// ---- what the host's callback received ----

struct Report {
    int32_t lane;
    std::u16string text;
    int32_t width, height, userParam, resultValue;
    std::thread::id thread;
    std::chrono::steady_clock::time_point at;
};

std::mutex g_lock;
std::vector<Report> g_reports;

void OnResult(int32_t lane, const char16_t* text, const uint8_t*, int32_t width, int32_t height, void*,
              int32_t, int32_t, uint8_t, const LPRSystemTime*, const LPRRect*, const int32_t*, int32_t,
              uint8_t, int32_t userParam, int32_t resultValue) {
    std::lock_guard guard(g_lock);
    g_reports.push_back(Report{lane, text, width, height, userParam, resultValue, std::this_thread::get_id(),
                               std::chrono::steady_clock::now()});
}

std::vector<Report> ReportsOf(int lane) {
    std::lock_guard guard(g_lock);
    std::vector<Report> out;
    for (const Report& r : g_reports)
        if (r.lane == lane) out.push_back(r);
    return out;
}

bool ReadSince(int lane, std::chrono::steady_clock::time_point since) {
    std::lock_guard guard(g_lock);
    for (const Report& r : g_reports)
        if (r.lane == lane && r.at >= since) return true;
    return false;
}

void ClearReports() {
    std::lock_guard guard(g_lock);
    g_reports.clear();
}

// ---- frames ----

LPRSystemTime Now() {
    const platform::SystemTime t = platform::NowUtc();
    return LPRSystemTime{t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                         t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
}

// The worker processes of this test's sandbox.
std::vector<int> WorkerPids() {
    std::vector<int> pids;
    const std::string& root = platform::RuntimeRoot();
    for (const platform::ProcessInfo& p : platform::EnumerateProcesses()) {
        if (p.exeName != "Neuroread") continue;
        // Below this root, not that of a test process whose number merely begins with this one's.
        if (p.exePath.find(root + "/") == std::string::npos) continue;
        pids.push_back(p.pid);
    }
    return pids;
}

// ---- an HTTP listener on the loopback address ----

struct Request {
    std::string method, path, body;
    std::map<std::string, std::string> headers;  // names in lower case
};

class HttpListener {
  public:
    HttpListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        listen(fd_, 16);
        thread_ = std::thread([this] { Serve(); });
    }
    ~HttpListener() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<Request> Requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }

  private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            Handle(c);
            close(c);
        }
    }
    void Handle(int c) {
        std::string data;
        char buf[4096];
        size_t headerEnd = std::string::npos, length = 0;
        for (;;) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) return;
            const ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) return;
            data.append(buf, size_t(n));
            if (headerEnd == std::string::npos) {
                headerEnd = data.find("\r\n\r\n");
                if (headerEnd == std::string::npos) continue;
                Request r = Parse(data.substr(0, headerEnd));
                length = std::stoul(r.headers.count("content-length") ? r.headers["content-length"] : "0");
            }
            if (data.size() >= headerEnd + 4 + length) break;
        }
        Request r = Parse(data.substr(0, headerEnd));
        r.body = data.substr(headerEnd + 4, length);
        {
            // Kept before the reply goes out, so a client that has its answer finds its request here.
            std::lock_guard guard(lock_);
            requests_.push_back(std::move(r));
        }
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!write(c, reply, sizeof reply - 1);
    }
    static Request Parse(const std::string& head) {
        Request r;
        size_t pos = head.find("\r\n");
        const std::string line = head.substr(0, pos);
        r.method = line.substr(0, line.find(' '));
        r.path = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
        while (pos != std::string::npos && pos + 2 < head.size()) {
            const size_t next = head.find("\r\n", pos + 2);
            const std::string h =
                head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
            const size_t colon = h.find(':');
            if (colon != std::string::npos) {
                std::string name = h.substr(0, colon), value = h.substr(colon + 1);
                for (auto& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                r.headers[name] = value;
            }
            pos = next;
        }
        return r;
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<Request> requests_;
};

// ---- the fixture ----

class ApiProcessTest : public ApiFixture {
  protected:
    void SetUp() override {
#ifndef API_TEST_WORKER
        GTEST_SKIP() << "the worker program is not built";
#endif
        ClearReports();
        // The waits for a worker's answers are caps here, ended by the answers themselves: the start's
        // wait for its version, a restarted worker's first answer, a lane's opening and a frame's
        // hand-over. A worker that gets no processor for a while on a loaded machine is not taken for
        // a lost one, and the start goes the way each test means it to. The keep-alive keeps a site's
        // pace; a test that judges a limit sets its own.
        CRecogProc::SetVersionTimeoutForTesting(kEventCapMs);
        SetWorkerLimitsForTesting({.keepAliveWaitMs = WorkerLimits{}.keepAliveWaitMs,
                                   .restartAnswerWaitMs = 60000,
                                   .handshakeTimeoutMs = 60000,
                                   .frameTakeTimeoutMs = 30000});
    }
    void TearDown() override {
        ApiFixture::TearDown();
        unsetenv(kHoldVariable);
    }
    // Country Alpha with the deep-learning switch on (or off), the worker installed, plates of any
    // height.
    void StartWithWorker(const std::string& alarms = "", bool deepLearning = true, int dlvCountry = 2) {
        Prepare(deepLearning, 5000, alarms, dlvCountry);
#ifdef API_TEST_WORKER
        InstallWorker(API_TEST_WORKER);
#endif
        CReadmillApp& app = Start();
        for (int lane = 0; lane < 16; ++lane) {
            LaneRules rules;
            rules.dvlMinHeight = 1;
            app.settings.lanePlateRules.Set(lane, rules);
        }
        ASSERT_EQ(LPRInitialize(nullptr, nullptr, nullptr), 0);
        LPRAddResultCallback(&OnResult);
    }

    void OpenTriggerLane(int lane) {
        ASSERT_EQ(LPROpenLane(lane, kWidth, kHeight, 0), 0);
        ASSERT_EQ(LPRSetTriggerMode(lane, 0, 0), 0);
        ASSERT_EQ(LPRSetRecogFlag(lane, 1, 0), 0);
    }

    // Triggers the lane and feeds it frames spelling the text until a result arrives: waited for as an
    // event, however long the lane takes to be served, up to the cap.
    bool TriggerUntilResult(int lane, const std::string& text, int userParam) {
        const std::vector<uint8_t> frame = SpellFrame(kWidth, kHeight, text);
        const size_t before = ReportsOf(lane).size();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventCapMs);
        while (std::chrono::steady_clock::now() < end) {
            if (LPRTriggerRecog(lane, 3, 0, userParam) != 0) return false;
            for (int k = 0; k < 10 && ReportsOf(lane).size() == before; ++k) {
                const LPRSystemTime t = Now();
                LPRVideoInput(lane, kWidth, kHeight, frame.data(), &t);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
            if (ReportsOf(lane).size() > before) return true;
        }
        return false;
    }

    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;
    // While the file it names exists, a starting worker waits before it makes its block and answers.
    static constexpr const char* kHoldVariable = "NEUROREAD_FAKE_HOLD";
};

TEST_F(ApiProcessTest, HostSequenceDeliversResultsOnTheLibrarysThreads) {
    StartWithWorker();
    OpenTriggerLane(0);
    ASSERT_EQ(LPRRecogStart(1), 0);
    ASSERT_EQ(WorkerPids().size(), 1u);

    // A frame of another size than the lane's is refused, not read.
    const std::vector<uint8_t> small(320 * 240 * 2, 16);
    const LPRSystemTime t = Now();
    EXPECT_EQ(LPRVideoInput(0, 320, 240, small.data(), &t), 1);

    ASSERT_TRUE(TriggerUntilResult(0, "ABC123", 77));
    const Report r = ReportsOf(0).front();
    EXPECT_EQ(r.text, u"ABC123");
    EXPECT_EQ(r.userParam, 77);
    EXPECT_EQ(r.width, kWidth);
    EXPECT_EQ(r.height, kHeight);
    EXPECT_NE(r.thread, std::this_thread::get_id());

    // A lane first opened while recognition runs is enrolled and served from the next start on.
    OpenTriggerLane(1);
    const std::vector<uint8_t> frame = SpellFrame(kWidth, kHeight, "XYZ789");
    EXPECT_EQ(LPRVideoInput(1, kWidth, kHeight, frame.data(), &t), 0);
    ASSERT_EQ(LPRRecogEnd(), 0);
    ASSERT_EQ(LPRRecogStart(1), 0);
    ASSERT_TRUE(TriggerUntilResult(1, "XYZ789", 5));
    EXPECT_EQ(ReportsOf(1).front().text, u"XYZ789");

    EXPECT_EQ(LPRRecogEnd(), 0);
    EXPECT_EQ(LPRCloseLane(0), 0);
    EXPECT_EQ(LPRCloseLane(1), 0);
    EXPECT_EQ(LPRTerminate(), 0);
    EXPECT_TRUE(WaitUntil([] { return WorkerPids().empty(); }, kEventCapMs));
}

// What the keep-alive's own lines (with dvlDebug on) say it did, in order: "missed" (a missed answer
// forgiven), "answered" (an answer after a forgiven miss), "restart" and "end" (of a restart).
std::vector<std::string> KeepAliveSteps(const std::vector<std::string>& lines) {
    std::vector<std::string> steps;
    for (const std::string& line : lines) {
        if (line.find("Morvel ThreadDLVKeepAlive answered after ReTry") != std::string::npos)
            steps.push_back("answered");
        else if (line.find("Morvel ThreadDLVKeepAlive ReTry") != std::string::npos)
            steps.push_back("missed");
        else if (line.find("Morvel ThreadDLVKeepAlive WAIT_TIMEOUT end") != std::string::npos)
            steps.push_back("end");
        else if (line.find("Morvel ThreadDLVKeepAlive WAIT_TIMEOUT") != std::string::npos)
            steps.push_back("restart");
    }
    return steps;
}

// A killed worker is restarted as soon as it has ended; one that lives but stops answering (stopped) is
// restarted at the second missed answer in a row, the first being forgiven. The keep-alive's lines are
// read from its start on, so that a miss of a loaded machine before the stop counts as the one it is;
// each restart is waited for until the keep-alive says it is over, when the lane has the new worker.
TEST_F(ApiProcessTest, EndedWorkerIsRestartedAtOnceSilentOneAfterTheSecondMissedAnswer) {
    struct Case {
        const char* name;
        int signal;
        // The misses in a row that the keep-alive saw before the restart; -1: the worker's end restarted
        // it, with no miss after its end.
        int missedInARow;
    };
    const Case cases[] = {{"killed", SIGKILL, -1}, {"stopped", SIGSTOP, 1}};
    // The waits for a restarted worker's answers are the set's caps: a slow restart is not taken for a
    // lost one. The keep-alive's own wait, a site's, is the one judged.
    StartWithWorker();
    platform::DebugCapture lines;
    TheApp()->settings.dvlDebug = true;
    OpenTriggerLane(0);
    ASSERT_EQ(LPRRecogStart(1), 0);
    ASSERT_TRUE(TriggerUntilResult(0, "ABC123", 1));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> first = WorkerPids();
        ASSERT_EQ(first.size(), 1u);
        const std::vector<std::string> stepsBefore = KeepAliveSteps(lines.Lines());
        const size_t restartsBefore =
            static_cast<size_t>(std::count(stepsBefore.begin(), stepsBefore.end(), "end"));
        ASSERT_EQ(kill(first[0], c.signal), 0);
        // Lines from here on come after the worker is gone (killed) or silent (stopped).
        const auto gone = [&] {
            const char state = platform::testing::StateLetterOf(first[0]);
            return state == 0 || state == 'Z' || state == 'T';
        };
        ASSERT_TRUE(WaitUntil(gone, kEventCapMs));
        const size_t atStop = KeepAliveSteps(lines.Lines()).size();
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<std::string> steps = KeepAliveSteps(lines.Lines());
                return static_cast<size_t>(std::count(steps.begin(), steps.end(), "end")) > restartsBefore;
            },
            kEventCapMs));
        const std::vector<std::string> steps = KeepAliveSteps(lines.Lines());
        // This case's restart: the first after the previous case's restart ended.
        size_t restart = 0;
        for (size_t ends = 0; restart < steps.size(); ++restart) {
            if (ends == restartsBefore && steps[restart] == "restart") break;
            ends += steps[restart] == "end";
        }
        ASSERT_LT(restart, steps.size());
        EXPECT_EQ(std::count(steps.begin() + restart, steps.end(), "restart"), 1) << "restarted once";
        if (c.missedInARow < 0) {
            EXPECT_EQ(
                std::count(steps.begin() + std::min(atStop, restart), steps.begin() + restart, "missed"), 0)
                << "a miss after the worker had ended";
            EXPECT_NE(
                ReadFile(TheApp()->ProcessLog()->CurrentFile())
                    .find("WorkerSupervisor: the deep-learning worker ended (exit code 137); started again."),
                std::string::npos);
        } else {
            int missed = 0;
            for (size_t i = restart; i > 0 && steps[i - 1] == "missed"; --i) ++missed;
            EXPECT_EQ(missed, c.missedInARow) << "misses in a row before the restart";
        }

        // The lane client was opened again with the new worker: readings flow again.
        const std::string text = "DEF45" + std::to_string(n);
        ASSERT_TRUE(TriggerUntilResult(0, text, 2 + n));
        EXPECT_EQ(ReportsOf(0).back().text, std::u16string(text.begin(), text.end()));
        ++n;
    }
}

// A restarted worker that answers only after the restart's wait has ended is handed every lane's
// settings at its first answer. Settings handed before then would be emptied with its block by its
// start-up, and the lanes would read nothing until the next restart.
TEST_F(ApiProcessTest, WorkerAnsweringAfterTheRestartWaitGetsTheLanesSettings) {
    SetWorkerLimitsForTesting({.keepAliveWaitMs = 2000,
                               .restartAnswerWaitMs = 100,
                               .handshakeTimeoutMs = 30000,
                               .frameTakeTimeoutMs = 5000});
    const std::string hold = platform::RuntimePath("hold-worker");
    ASSERT_EQ(setenv(kHoldVariable, hold.c_str(), 1), 0);
    StartWithWorker();
    OpenTriggerLane(0);
    OpenTriggerLane(5);
    ASSERT_EQ(LPRRecogStart(1), 0);
    ASSERT_TRUE(TriggerUntilResult(0, "ABC123", 1));
    const std::vector<int> first = WorkerPids();
    ASSERT_EQ(first.size(), 1u);

    WriteFile(hold, "held");
    ASSERT_EQ(kill(first[0], SIGKILL), 0);
    const auto gaveUp = [] {
        return ReadFile(TheApp()->ProcessLog()->CurrentFile())
                   .find("restarted deep-learning worker did not answer within 100 ms") != std::string::npos;
    };
    ASSERT_TRUE(WaitUntil(gaveUp, kEventCapMs));
    fs::remove(hold);

    // A trigger that a restart ends unread gets an empty result: each lane is triggered until it reads
    // the plate. On a loaded machine the keep-alive may restart a worker that is merely slow, whose
    // start-up empties the block again until its own first answer: the block is judged by the worker
    // that serves the lanes once it has taken their settings, read afresh, as a killed worker's block
    // is removed with it.
    const std::u16string plate = u"DEF456";
    for (int lane : {0, 5}) {
        SCOPED_TRACE(lane);
        bool read = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventCapMs);
        while (!read && std::chrono::steady_clock::now() < end)
            read = TriggerUntilResult(lane, "DEF456", 2) && ReportsOf(lane).back().text == plate;
        EXPECT_TRUE(read);
    }
    const auto holdsSettings = [] {
        platform::SharedMemory block = platform::SharedMemory::Open(neuroread::kShareMemoryName);
        const auto* b = static_cast<const neuroread::OcrShareBlock*>(block ? block.Data() : nullptr);
        return b && b->EngineType[0] == 2 && b->EngineType[5] == 2;
    };
    EXPECT_TRUE(WaitUntil(holdsSettings, kEventCapMs)) << ReadFile(TheApp()->ProcessLog()->CurrentFile());
}

// Sixteen lanes fed without pause through four schedules of worker faults: one kill; three kills, each
// of the worker that replaced the last; ten kills 0.7 s apart; and a kill, a kill 1.5 s after the
// restart, a stop of 5 s and a last kill. No host thread is held by the worker, and every lane reads
// again within 10 s of each schedule's last fault. The schedules' own times are those of the faults.
// The limits stay those of a worker that answers at its own pace (about every 500 ms): shorter ones
// restart a worker that is merely slow on a loaded machine, over and over, so that no lane ever reads.
// The waits for a restarted worker's first answer and for a frame are generous caps: they end on the
// event.
TEST_F(ApiProcessTest, SixteenLanesReadAgainWithinTenSecondsOfEachScheduleOfWorkerFaults) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    SetWorkerLimitsForTesting({.keepAliveWaitMs = 2000,
                               .restartAnswerWaitMs = 30000,
                               .handshakeTimeoutMs = 30000,
                               .frameTakeTimeoutMs = 5000});
    StartWithWorker();
    for (int lane = 0; lane < 16; ++lane) OpenTriggerLane(lane);
    ASSERT_EQ(LPRRecogStart(1), 0);

    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    for (int lane = 0; lane < 16; ++lane) {
        feeders.emplace_back([&stop, lane] {
            // A new text every trigger: a text read once is not reported again within its keep time.
            for (int n = 0; !stop; ++n) {
                const std::string text = std::string(1, char('A' + lane)) + "FS" + std::to_string(1000 + n);
                const std::vector<uint8_t> frame = SpellFrame(kWidth, kHeight, text);
                LPRTriggerRecog(lane, 3, 0, n);
                for (int k = 0; k < 5 && !stop; ++k) {
                    const LPRSystemTime t = Now();
                    LPRVideoInput(lane, kWidth, kHeight, frame.data(), &t);
                    std::this_thread::sleep_for(milliseconds(40));
                }
            }
        });
    }
    struct StopFeeders {
        std::atomic<bool>& stop;
        std::vector<std::thread>& feeders;
        ~StopFeeders() {
            stop = true;
            for (auto& f : feeders) f.join();
        }
    } stopFeeders{stop, feeders};
    auto everyLaneReadSince = [](Clock::time_point since) {
        for (int lane = 0; lane < 16; ++lane)
            if (!ReadSince(lane, since)) return false;
        return true;
    };
    auto killWorkers = [] {
        const std::vector<int> pids = WorkerPids();
        for (int pid : pids) kill(pid, SIGKILL);
        return pids;
    };
    // A worker other than the ones given runs.
    auto replaced = [](const std::vector<int>& old) {
        return WaitUntil(
            [&] {
                const std::vector<int> now = WorkerPids();
                return now.size() == 1 && now != old;
            },
            30000);
    };
    struct Schedule {
        const char* name;
        std::function<void()> faults;
    };
    const Schedule schedules[] = {
        {"one kill", [&] { killWorkers(); }},
        {"three kills, each of the last one's replacement",
         [&] {
             std::vector<int> killed = killWorkers();
             for (int k = 0; k < 2; ++k) {
                 ASSERT_TRUE(replaced(killed));
                 killed = killWorkers();
             }
         }},
        {"ten kills 0.7 s apart",
         [&] {
             for (int k = 0; k < 10; ++k) {
                 if (k > 0) std::this_thread::sleep_for(milliseconds(700));
                 killWorkers();
             }
         }},
        {"kill, kill 1.5 s after the restart, stop for 5 s, kill",
         [&] {
             ASSERT_TRUE(replaced(killWorkers()));
             std::this_thread::sleep_for(milliseconds(1500));
             ASSERT_TRUE(replaced(killWorkers()));
             const std::vector<int> stopped = WorkerPids();
             for (int pid : stopped) kill(pid, SIGSTOP);
             std::this_thread::sleep_for(milliseconds(5000));
             for (int pid : stopped) kill(pid, SIGCONT);
             killWorkers();
         }},
    };
    for (const Schedule& schedule : schedules) {
        SCOPED_TRACE(schedule.name);
        // Each schedule begins with every lane reading.
        const Clock::time_point before = Clock::now();
        ASSERT_TRUE(WaitUntil([&] { return everyLaneReadSince(before); }, 120000));
        schedule.faults();
        const Clock::time_point lastFault = Clock::now();
        const bool recovered = WaitUntil([&] { return everyLaneReadSince(lastFault); }, 10000);
        const double seconds = std::chrono::duration<double>(Clock::now() - lastFault).count();
        EXPECT_TRUE(recovered) << "not every lane read within 10 s of the last fault";
        for (int lane = 0; lane < 16; ++lane) EXPECT_TRUE(ReadSince(lane, lastFault)) << "lane " << lane;
        std::printf("[ schedule ] %s: every lane read again %.1f s after the last fault\n", schedule.name,
                    seconds);
    }
}

// Another process answers the keep-alive question every 100 ms in the worker's place: a killed worker
// is still seen to have ended, restarted, and its lane reads again.
TEST_F(ApiProcessTest, AnswersFromAnotherProcessDoNotHideAnEndedWorker) {
    StartWithWorker();
    OpenTriggerLane(0);
    ASSERT_EQ(LPRRecogStart(1), 0);
    ASSERT_TRUE(TriggerUntilResult(0, "ABC123", 1));
    const pid_t answerer = fork();
    ASSERT_GE(answerer, 0);
    if (answerer == 0) {
        platform::EndWithParent();
        platform::NamedEvent respond = platform::NamedEvent::Open(neuroread::kKeepAliveRespondEvent);
        for (;;) {
            respond.Set();
            usleep(100000);
        }
    }
    const std::vector<int> first = WorkerPids();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(kill(first[0], SIGKILL), 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<int> now = WorkerPids();
            return now.size() == 1 && now[0] != first[0];
        },
        kEventCapMs));
    EXPECT_TRUE(TriggerUntilResult(0, "DEF456", 2));
    kill(answerer, SIGKILL);
    waitpid(answerer, nullptr, 0);
}

TEST_F(ApiProcessTest, DeepLearningSwitchEndsAndStartsTheWatchedWorker) {
    // Alpha's engine country is 0, the same number a start with the switch off leaves behind.
    StartWithWorker("", false, 0);
    OpenTriggerLane(0);
    CReadmillApp& app = *TheApp();
    const auto restartWith = [&](bool on) {
        app.settings.dlvRules[0].bDLV = on;
        ASSERT_EQ(LPRRecogEnd(), 0);
        ASSERT_EQ(LPRRecogStart(1), 0);
    };
    ASSERT_EQ(LPRRecogStart(1), 0);
    EXPECT_TRUE(WorkerPids().empty());

    // Switched on: the worker is started and watched by the keep-alive.
    restartWith(true);
    ASSERT_TRUE(TriggerUntilResult(0, "ABC123", 1));
    const std::vector<int> first = WorkerPids();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(kill(first[0], SIGKILL), 0);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<int> now = WorkerPids();
            return now.size() == 1 && now[0] != first[0];
        },
        kEventCapMs));

    // Switched off, the worker ends; switched on again, it is started again and reads.
    restartWith(false);
    EXPECT_TRUE(WaitUntil([] { return WorkerPids().empty(); }, kEventCapMs));
    restartWith(true);
    EXPECT_EQ(WorkerPids().size(), 1u);
    ASSERT_TRUE(TriggerUntilResult(0, "DEF456", 2));
    EXPECT_EQ(ReportsOf(0).back().text, u"DEF456");
}

TEST_F(ApiProcessTest, EngineTypeReachesEveryRunningLaneClient) {
    StartWithWorker();
    OpenTriggerLane(0);
    OpenTriggerLane(2);
    ASSERT_EQ(LPRRecogStart(1), 0);
    OpenTriggerLane(1);  // its client exists but is not running until the next start
    platform::SharedMemory block = platform::SharedMemory::Open(neuroread::kShareMemoryName);
    ASSERT_TRUE(block);
    const auto* b = static_cast<const neuroread::OcrShareBlock*>(block.Data());
    ASSERT_EQ(b->EngineType[0], 2);
    ASSERT_EQ(b->EngineType[1], 0);
    // Hardware off: engine type 1, handed to the running clients only.
    int position = 0;
    while (position < EngineParamCatalogue::kRowCount && TheApp()->catalogue.Row(position).number != 34)
        ++position;
    TheApp()->SetGlobalParam(position, L"0");
    EXPECT_EQ(b->EngineType[0], 1);
    EXPECT_EQ(b->EngineType[2], 1);
    EXPECT_EQ(b->EngineType[1], 0);
}

TEST_F(ApiProcessTest, LargeFramesAreReducedAndHandedOnAtTheLaneSize) {
    // A frame of the lane's size is refused only when the worker does not take it in time: on a loaded
    // machine the worker may be slow to, so the limit here is a cap that only a lost worker reaches. The
    // keep-alive waits as long, so that a slow worker is not restarted under a frame being handed over.
    SetWorkerLimitsForTesting({.keepAliveWaitMs = 10000,
                               .restartAnswerWaitMs = 30000,
                               .handshakeTimeoutMs = 30000,
                               .frameTakeTimeoutMs = 30000});
    StartWithWorker();
    ASSERT_EQ(LPROpenLane(3, 2560, 1440, 0), 0);  // opened as 1920 x 1080
    ASSERT_EQ(LPRSetTriggerMode(3, 0, 0), 0);
    ASSERT_EQ(LPRSetRecogFlag(3, 1, 0), 0);
    ASSERT_EQ(LPRRecogStart(1), 0);
    const std::vector<uint8_t> frame = SpellFrame(2560, 1440, "");
    // No plate in the trigger window: one empty result, at the reduced size.
    ASSERT_EQ(LPRTriggerRecog(3, 3, 1, 9), 0);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const LPRSystemTime t = Now();
            EXPECT_EQ(LPRVideoInput(3, 2560, 1440, frame.data(), &t), 0);
            return !ReportsOf(3).empty();
        },
        kEventCapMs));
    const Report r = ReportsOf(3).front();
    EXPECT_EQ(r.text, u"");
    EXPECT_EQ(r.width, 1920);
    EXPECT_EQ(r.height, 1080);
    EXPECT_EQ(r.userParam, 9);
    // A frame declared in any other size than the lane was opened with is refused before it is read:
    // a larger one would be reduced from past the end of the caller's buffer.
    const LPRSystemTime t = Now();
    const std::vector<uint8_t> small = SpellFrame(1920, 1080, "");
    EXPECT_EQ(LPRVideoInput(3, 3840, 2160, small.data(), &t), 1);
    EXPECT_EQ(LPRVideoInput(3, 1920, 1080, small.data(), &t), 1);
    EXPECT_EQ(LPRVideoInput(3, 2560, 1440, frame.data(), &t), 0);
}

TEST_F(ApiProcessTest, MotionLaneReadsWithoutTrigger) {
    StartWithWorker();
    ASSERT_EQ(LPROpenLane(2, kWidth, kHeight, 0), 0);
    ASSERT_EQ(LPRSetTriggerMode(2, 1, 0), 0);
    ASSERT_EQ(LPRSetRecogFlag(2, 1, 0), 0);
    ASSERT_EQ(LPRSetMotionSensitivity(2, 10), 0);
    ASSERT_EQ(LPRRecogStart(1), 0);
    const std::vector<uint8_t> frame = SpellFrame(kWidth, kHeight, "MOT456");
    ASSERT_TRUE(WaitUntil(
        [&] {
            const LPRSystemTime t = Now();
            EXPECT_EQ(LPRVideoInput(2, kWidth, kHeight, frame.data(), &t), 0);
            return !ReportsOf(2).empty();
        },
        kEventCapMs));
    EXPECT_EQ(ReportsOf(2).front().text, u"MOT456");
    EXPECT_EQ(ReportsOf(2).front().userParam, 0);
}

// The real shared library in a host program of its own: the exported functions found by name, a
// reading delivered on a thread of the library.
TEST_F(ApiProcessTest, SharedLibraryServesAHostProgram) {
#if defined(API_TEST_LIBRARY) && defined(API_TEST_HOST) && defined(API_TEST_WORKER)
    Prepare(true);
    // Plates of the test engine are 6 pixels high: the lane accepts them.
    WriteFile(lib / "Library/Alpha/VyrKPEConfig.ini", "[EngineParam]\n00=(dvlMinHeight:1)\n");
    InstallWorker(API_TEST_WORKER);
    // The library finds what it links beside it, as in an installation.
    CopyLibraryWithNeighbours(API_TEST_LIBRARY, lib);
    fs::copy_file(API_TEST_HOST, exe / "host");
    const std::string host = (exe / "host").string(), library = (lib / "libReadmill.so").string();
    const fs::path out = base / "host.out";
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout)) _exit(126);
        execl(host.c_str(), host.c_str(), library.c_str(), "ABC123", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(ReadFile(out).find("RESULT 0 ABC123 42 1"), std::string::npos) << ReadFile(out);
    EXPECT_TRUE(WaitUntil([] { return WorkerPids().empty(); }, kEventCapMs));
#else
    GTEST_SKIP() << "the shared library, the host or the worker is not built";
#endif
}

// The host program with the real shared library, run in a runtime root of its own with its error lines
// on standard error: a start that fails says why. A runtime root that others may write leaves the host
// no named objects: LPRInitialize fails (3 from the host). A worker that cannot make its shared block
// (no file of the host and its worker may grow that large) answers "false": LPRRecogStart fails (5),
// and the reason is the block, not the machine.
TEST_F(ApiProcessTest, FailuresToStartAreReportedWithTheirOwnReasons) {
#if defined(API_TEST_LIBRARY) && defined(API_TEST_HOST) && defined(API_TEST_WORKER)
    Prepare(true);
    InstallWorker(API_TEST_WORKER);
    CopyLibraryWithNeighbours(API_TEST_LIBRARY, lib);
    fs::copy_file(API_TEST_HOST, exe / "host");
    const std::string host = (exe / "host").string(), library = (lib / "libReadmill.so").string();
    struct Case {
        const char* name;
        bool openRoot;
        rlim_t fileLimit;
        int exitCode;
        std::string reason;
    };
    const fs::path openRoot = base / "open-root";
    fs::create_directories(openRoot);
    fs::permissions(openRoot, fs::perms::all);
    const Case cases[] = {
        {"runtime root writable by others", true, RLIM_INFINITY, 3,
         "recognition cannot start: the runtime root " + openRoot.string() + " is refused"},
        {"no room for the shared block", false, sizeof(neuroread::OcrShareBlock) / 2, 5,
         "the deep-learning worker could not make its shared block"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = c.openRoot ? openRoot : base / ("own-root-" + std::to_string(n));
        const fs::path err = base / ("host-" + std::to_string(n++) + ".err");
        const pid_t pid = fork();
        if (pid == 0) {
            if (!freopen(err.c_str(), "w", stderr)) _exit(126);
            setenv("LPR_SANDBOX_ROOT", root.c_str(), 1);
            setenv("LPR_DEBUG_OUTPUT", "stderr", 1);
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.fileLimit, c.fileLimit};
            if (c.fileLimit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &limit);
            execl(host.c_str(), host.c_str(), library.c_str(), "ABC123", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        const std::string text = ReadFile(err);
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(text.find("refused this machine"), std::string::npos) << text;
    }
#else
    GTEST_SKIP() << "the shared library, the host or the worker is not built";
#endif
}

// Starts the test host of `library` on the runtime root `root` (its results in `out`, its errors in
// `err`) and waits until it has read its first plate or ended; `pid` is the host's, `status` its exit
// status should it have ended. The host gives up a reading by itself after a cap as long as the tests'
// own, besides its start: the wait's limit is past both.
void StartHostUntilFirstReading(const std::string& host, const std::string& library, const fs::path& root,
                                const fs::path& out, const fs::path& err, pid_t& pid, int& status) {
    pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout)) _exit(126);
        if (!freopen(err.c_str(), "w", stderr)) _exit(126);
        setenv("LPR_DEBUG_OUTPUT", "stderr", 1);
        execl(host.c_str(), host.c_str(), library.c_str(), "ABC123", root.c_str(), "DEF456",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(
        WaitUntil([&] { return fs::exists(root / "host.first") || waitpid(pid, &status, WNOHANG) == pid; },
                  2 * kEventCapMs));
    ASSERT_TRUE(fs::exists(root / "host.first"))
        << "the host ended before its first reading: " << status << "\n"
        << ReadFile(err);
}

// A root host reads while a member of the installation's group tries to cut its keep-alive and version
// events to nothing and holds every writers' lock of its settings file that it may open, and an
// outsider tries the same: the events are the host's own (no other account reaches them), and the host
// neither ends (a bus error) nor stops reading.
TEST_F(ApiProcessTest, RootHostKeepsReadingWhileAccountsAttackIt) {
#if defined(API_TEST_LIBRARY) && defined(API_TEST_HOST) && defined(API_TEST_WORKER) && defined(ACCESS_PROBE)
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "running as test accounts needs root";
    constexpr const char* kGroup = "lprtest-share";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-member", {kGroup}));
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-outsider", {}));
    Prepare(true);
    // Plates of the test engine are 6 pixels high: the lane accepts them.
    WriteFile(lib / "Library/Alpha/VyrKPEConfig.ini", "[EngineParam]\n00=(dvlMinHeight:1)\n");
    InstallWorker(API_TEST_WORKER);
    CopyLibraryWithNeighbours(API_TEST_LIBRARY, lib);
    fs::copy_file(API_TEST_HOST, exe / "host");
    const std::string host = (exe / "host").string(), library = (lib / "libReadmill.so").string();
    const fs::path root = base / "attacked-root", out = base / "attacked.out";
    // The host and the accounts' processes share the root and the group, as on a site; the test's own
    // root comes back for the workers that later tests of this process start.
    struct RestoreEnvironment {
        const std::string root = platform::RuntimeRoot();
        ~RestoreEnvironment() {
            setenv("LPR_SANDBOX_ROOT", root.c_str(), 1);
            unsetenv("LPR_SHARED_GROUP");
        }
    } restore;
    setenv("LPR_SANDBOX_ROOT", root.c_str(), 1);
    setenv("LPR_SHARED_GROUP", kGroup, 1);
    pid_t pid = 0;
    int status = 0;
    ASSERT_NO_FATAL_FAILURE(
        StartHostUntilFirstReading(host, library, root, out, base / "attacked.err", pid, status));
    auto runAs = [](const char* user, const std::vector<std::string>& args) {
        std::vector<std::string> line{ACCESS_PROBE};
        line.insert(line.end(), args.begin(), args.end());
        platform::SpawnOptions options;
        options.commandLine = platform::JoinCommandLine(line);
        options.token = platform::TokenForAccount(user, 1);
        return platform::SpawnProcess(options);
    };
    const std::vector<std::string> cut = {"cut", "event", "Global\\VA_OCR_KEEPALIVE_RESPOND", "event",
                                          "Global\\VA_OCR_VERSION_OK"};
    platform::ChildProcess outsider = runAs("lprtest-outsider", cut);
    EXPECT_EQ(outsider.Wait(platform::kWaitInfinite), 0) << "an outsider reaches nothing";
    platform::ChildProcess member = runAs("lprtest-member", cut);
    EXPECT_EQ(member.Wait(platform::kWaitInfinite), 0) << "the worker's events are root's own: a member "
                                                          "reaches neither";
    platform::ChildProcess holder = runAs("lprtest-member", {"holdlock", (lib / "Readmill.ini").string()});
    ASSERT_TRUE(holder);
    ASSERT_TRUE(
        WaitUntil([&] { return fs::exists(root / "locks/lock.held") || holder.Wait(0).has_value(); }));
    std::ofstream(root / "host.go").close();
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    holder.Terminate();
    holder.Wait(platform::kWaitInfinite);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(out);
    EXPECT_NE(ReadFile(out).find("RESULT 0 DEF456"), std::string::npos) << ReadFile(out);
#else
    GTEST_SKIP() << "the shared library, the host, the worker or the account probe is not built";
#endif
}

// A member of the installation's group makes the old one-host claim file in a root host's runtime root
// before the host starts and holds a lock on it, as an older installation's layout let it: the root host
// starts and reads all the same, and the member can neither open nor lock the root host's own claim.
TEST_F(ApiProcessTest, AMembersLockOnAHostFileDoesNotStopTheRootHost) {
#if defined(API_TEST_LIBRARY) && defined(API_TEST_HOST) && defined(API_TEST_WORKER) && defined(SERVICE_PROBE)
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "running as test accounts needs root";
    constexpr const char* kGroup = "lprtest-share";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-member", {kGroup}));
    Prepare(true);
    WriteFile(lib / "Library/Alpha/VyrKPEConfig.ini", "[EngineParam]\n00=(dvlMinHeight:1)\n");
    InstallWorker(API_TEST_WORKER);
    CopyLibraryWithNeighbours(API_TEST_LIBRARY, lib);
    fs::copy_file(API_TEST_HOST, exe / "host");
    const std::string host = (exe / "host").string(), library = (lib / "libReadmill.so").string();
    const fs::path root = base / "claimed-root", out = base / "claimed.out";
    // The runtime root as an older installation made it: root's, setgid and sticky, writable by the group.
    fs::create_directories(root);
    const std::optional<gid_t> gid = platform::GroupIdByName(kGroup);
    ASSERT_TRUE(gid);
    ASSERT_EQ(chown(root.c_str(), 0, *gid), 0);
    ASSERT_EQ(chmod(root.c_str(), 03770), 0);
    struct RestoreEnvironment {
        const std::string root = platform::RuntimeRoot();
        ~RestoreEnvironment() {
            setenv("LPR_SANDBOX_ROOT", root.c_str(), 1);
            unsetenv("LPR_SHARED_GROUP");
        }
    } restore;
    setenv("LPR_SANDBOX_ROOT", root.c_str(), 1);
    setenv("LPR_SHARED_GROUP", kGroup, 1);
    auto holdAs = [](const fs::path& file, const fs::path& ready) {
        platform::SpawnOptions options;
        options.commandLine =
            platform::JoinCommandLine({SERVICE_PROBE, "hold", file.string(), ready.string()});
        options.token = platform::TokenForAccount("lprtest-member", 1);
        return platform::SpawnProcess(options);
    };
    platform::ChildProcess holder = holdAs(root / "Readmill.host", root / "member.held");
    ASSERT_TRUE(holder);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(root / "member.held") || holder.Wait(0).has_value(); }));
    ASSERT_TRUE(fs::exists(root / "member.held")) << "the member could not make and lock the file";
    pid_t pid = 0;
    int status = 0;
    ASSERT_NO_FATAL_FAILURE(
        StartHostUntilFirstReading(host, library, root, out, base / "claimed.err", pid, status));
    // The root host's own claim is out of the member's reach.
    const fs::path own = root / "hosts" / "0" / "Readmill.host";
    EXPECT_TRUE(fs::exists(own));
    const fs::path marks = base / "member-marks";
    fs::create_directories(marks);
    ASSERT_EQ(chmod(marks.c_str(), 01777), 0);
    platform::ChildProcess second = holdAs(own, marks / "member.held-own");
    ASSERT_TRUE(second);
    EXPECT_EQ(second.Wait(platform::kWaitInfinite), 1) << "the member locked the root host's claim";
    EXPECT_FALSE(fs::exists(marks / "member.held-own"));
    // Nothing else of the running host's in its runtime root is the member's to change.
    platform::SpawnOptions walk;
    walk.commandLine =
        platform::JoinCommandLine({SERVICE_PROBE, "walk", (marks / "member.walk").string(), root.string()});
    walk.token = platform::TokenForAccount("lprtest-member", 1);
    platform::ChildProcess walker = platform::SpawnProcess(walk);
    ASSERT_TRUE(walker);
    EXPECT_EQ(walker.Wait(platform::kWaitInfinite), 0);
    EXPECT_EQ(ReadFile(marks / "member.walk"), "");
    std::ofstream(root / "host.go").close();
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    holder.Terminate();
    holder.Wait(platform::kWaitInfinite);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(out);
    EXPECT_NE(ReadFile(out).find("RESULT 0 DEF456"), std::string::npos) << ReadFile(out);
#else
    GTEST_SKIP() << "the shared library, the host, the worker or the service probe is not built";
#endif
}

// ---- HTTP alarms ----

std::string AlarmSettings(const HttpListener& http, int enable, const std::string& password = "s3cret") {
    return "[MAIN]\nEnable=" + std::to_string(enable) + "\nAlarmTime=1\nVideoLost=2\n" +
           "PostHttp_KeepAlive_EndPoint=" + http.Url("/keepalive") + "\n" +
           "PostHttp_VideoLost_EndPoint=" + http.Url("/videolost") +
           "\nPostHttp_ID=watcher\nPostHttp_PWD=" + password + "\n[Device2]\nEnable=0\n";
}

bool Has(const std::vector<Request>& requests, const std::string& path, const std::regex& body) {
    for (const Request& r : requests)
        if (r.path == path && std::regex_match(r.body, body)) return true;
    return false;
}

TEST_F(ApiProcessTest, AlarmsReachTheListener) {
    HttpListener http;
    StartWithWorker(AlarmSettings(http, 1));
    OpenTriggerLane(0);
    OpenTriggerLane(1);  // its device is disabled: never an alarm
    ASSERT_EQ(LPRRecogStart(1), 0);

    const std::regex keepAlive(R"(\{"Command":"KeepAlive","Occurred":"\d{14}"\})");
    const std::regex lost(R"(\{"Command":"VideoLost","DeviceId":1,"Occurred":"\d{14}"\})");
    const std::regex resumed(R"(\{"Command":"VideoResumed","DeviceId":1,"Occurred":"\d{14}"\})");
    // Lane 0 gets no frames: lost after 2 s, then repeated every second to the keep-alive endpoint.
    ASSERT_TRUE(WaitUntil([&] { return Has(http.Requests(), "/keepalive", lost); }, kEventCapMs));
    EXPECT_TRUE(Has(http.Requests(), "/videolost", lost));
    EXPECT_TRUE(Has(http.Requests(), "/keepalive", keepAlive));

    const std::vector<uint8_t> frame = SpellFrame(kWidth, kHeight, "");
    ASSERT_TRUE(WaitUntil(
        [&] {
            const LPRSystemTime t = Now();
            LPRVideoInput(0, kWidth, kHeight, frame.data(), &t);
            return Has(http.Requests(), "/videolost", resumed);
        },
        kEventCapMs));

    const std::string basic = "Basic " + std::string("d2F0Y2hlcjpzM2NyZXQ=");  // watcher:s3cret
    for (Request r : http.Requests()) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.headers["content-type"], "application/json");
        EXPECT_EQ(r.headers["authorization"], basic);
        EXPECT_EQ(r.body.find("\"DeviceId\":2"), std::string::npos) << r.body;
    }
    LPRRecogEnd();
    LPRTerminate();
    // The password appears in no log line.
    for (const auto& file : platform::ListMatching(exe / "RecogProcLog", L"*.log"))
        EXPECT_EQ(ReadFile(file).find("s3cret"), std::string::npos);
}

TEST_F(ApiProcessTest, NoRequestWhenAlarmsAreOffOrTheHttpLibraryIsMissing) {
    HttpListener http;
    for (const bool missingLibrary : {false, true}) {
        SCOPED_TRACE(missingLibrary);
        if (missingLibrary) HttpClient::SetLibraryNameForTesting("libcurl-not-there.so.4");
        ResetAlarmTallyForTesting();
        StartWithWorker(AlarmSettings(http, missingLibrary ? 1 : 0));
        OpenTriggerLane(0);
        ASSERT_EQ(LPRRecogStart(1), 0);
        // Lane 0 gets no frames: a keep-alive and a video-lost alarm fall due, and are skipped.
        ASSERT_TRUE(WaitUntil(
            [] {
                const AlarmTally tally = AlarmTallyForTesting();
                return tally.Skipped(AlarmKind::kKeepAlive) > 0 && tally.Skipped(AlarmKind::kVideoLost) > 0;
            },
            kEventCapMs));
        EXPECT_TRUE(http.Requests().empty());
        EXPECT_EQ(AlarmTallyForTesting().posted, (std::array<uint32_t, 3>{}));
        LPRRecogEnd();
        LPRTerminate();
        StopReadmillApp();
    }
    EXPECT_FALSE(HttpClient("libcurl-not-there.so.4").Bound());
}

TEST_F(ApiProcessTest, PostsLongTextsWholeAndAuthenticatesOnlyWithBothParts) {
    HttpListener http;
    const HttpClient client("libcurl.so.4");
    ASSERT_TRUE(client.Bound());
    const std::wstring path(400, L'p');
    const std::wstring body = L"{\"Command\":\"" + std::wstring(500, L'x') + L"\"}";
    const std::wstring user(300, L'u'), password(200, L'w');
    client.PostHttpJson(platform::FromUtf8(http.Url("/")) + path, user, password, body);
    client.PostHttpJson(platform::FromUtf8(http.Url("/only-user")), L"watcher", L"", L"{}");
    const std::vector<Request> requests = http.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/" + std::string(400, 'p'));
    EXPECT_EQ(requests[0].body, platform::ToUtf8(body));
    EXPECT_EQ(requests[0].headers.count("authorization"), 1u);
    EXPECT_EQ(requests[1].headers.count("authorization"), 0u);
}

TEST(AlarmBodies, DeviceIdIsTheLaneNumberPlusOne) {
    const platform::SystemTime t{2024, 5, 3, 1, 10, 4, 9, 0};
    EXPECT_EQ(KeepAliveBody(t), L"{\"Command\":\"KeepAlive\",\"Occurred\":\"20240501100409\"}");
    EXPECT_EQ(VideoLostBody(2, t),
              L"{\"Command\":\"VideoLost\",\"DeviceId\":3,\"Occurred\":\"20240501100409\"}");
    EXPECT_EQ(VideoResumedBody(2, t),
              L"{\"Command\":\"VideoResumed\",\"DeviceId\":3,\"Occurred\":\"20240501100409\"}");
}

}  // namespace
}  // namespace readmill::testing
