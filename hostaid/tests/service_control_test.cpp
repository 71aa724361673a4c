// Control of the access-control service against its stand-in program: the service functions through
// the service table (this process runs them, with the clock of their waits in the test's hand), the
// event-log records they write, and the user-mode start and stop through the probe, whose command line
// carries the account.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "hostaid/hostaid.h"
#include "hostaid/tests/probe_run.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/eventlog.h"
#include "platform/base/sandbox.h"
#include "platform/proc/proc.h"
#include "platform/proc/service.h"
#include "platform/registry/registry.h"
#include "platform/testing/accounts.h"
#include "platform/testing/process_usage.h"
#include "platform/testing/wait_until.h"

namespace {

namespace fs = std::filesystem;

// Exercises installing, starting, querying, stopping and uninstalling the service with real
// processes, checking the service table, the event log and the command line that the started
// program records in a file. The fixture names that file through the environment before anything
// is started, and afterwards ends the program and removes the service. Waits for real processes go
// through WaitFor, while sleeps inside a stop or uninstall call run on a fake clock, moved either
// by WithClock or by EndingClock. The fixture's tests are skipped without root.
const std::string kDoorward = DOORWARD_SERVICE;

// Takes the second string of each record, since the first one is the service name. A record with
// fewer strings makes at() throw, which fails the test instead of reading past the end.
std::vector<std::string> Messages(const platform::EventLogCapture& capture) {
    std::vector<std::string> messages;
    for (const platform::EventRecord& r : capture.Records()) messages.push_back(r.strings.at(1));
    return messages;
}

// Waits (at most 20 s) until `done` holds.
bool WaitFor(const std::function<bool()>& done) { return platform::testing::WaitUntil(done, 20000); }

class DoorwardServiceControl : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping here leaves out the test body, but TearDown still runs, so it has to cope with
        // a service that was never installed.
        if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "the service table is root's";
        record_ = platform::RuntimeRoot() + "/doorward-record";
        setenv("DOORWARD_SERVICE_RECORD", record_.c_str(), 1);
    }
    void TearDown() override {
        // Has to come before the removal, because the pid is read from the service's own status.
        // The pid check passes over a service that has no process.
        if (auto status = platform::QueryServiceStatus("DoorwardService"); status && status->pid > 0)
            platform::TerminateProcessById(status->pid);
        platform::RemoveService("DoorwardService");
    }

    // The recorded command line once the program is up.
    std::string Record() const {
        // Returns an empty string when no record appears in time, so callers use a non-empty
        // result as proof that the program is up.
        if (!WaitFor([this] { return fs::exists(record_); })) return {};
        std::ifstream in(record_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Runs `call` on a thread of its own while the test moves the clock: by `step` ms each time the
    // call sleeps on it, once `ready` holds.
    static int32_t WithClock(
        const std::function<int32_t()>& call, uint32_t step,
        const std::function<bool()>& ready = [] { return true; }) {
        platform::FakeClock clock;
        platform::ScopedClock scoped(clock);
        // The async policy is needed: a deferred call would never report ready, and the loop below
        // would not end. The fake clock is installed before this line, so the call's first sleep
        // already uses it.
        auto result = std::async(std::launch::async, call);
        while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // Time moves only while the call is asleep and `ready` holds. A caller that passes
            // "the program has ended" thus keeps a fast-running fake clock from using up the
            // call's timeout before the real process has had time to exit.
            if (clock.Sleepers() > 0 && ready()) clock.Advance(step);
            std::this_thread::yield();
        }
        return result.get();
    }

    std::string record_;
};

TEST_F(DoorwardServiceControl, InstallOnceAndUninstall) {
    platform::EventLogCapture capture;
    // Uninstalling a service that does not exist counts as success.
    EXPECT_EQ(Uninstall(), 1);
    EXPECT_TRUE(capture.Records().empty()) << "nothing to remove writes nothing";
    EXPECT_EQ(IsInstalled(), 0);

    EXPECT_EQ(Install(), 1);
    EXPECT_EQ(Install(), 0);
    // The second Install returned 0 and added no record of its own.
    ASSERT_EQ(capture.Records().size(), 1u);
    const platform::EventRecord record = capture.Records()[0];
    EXPECT_EQ(record.source, "DoorwardService");
    EXPECT_EQ(record.type, platform::EventType::Success);
    EXPECT_EQ(record.eventId, 0x00020001u);
    EXPECT_EQ(record.strings,
              (std::vector<std::string>{"DoorwardService", "Service installed successfully"}));
    const auto config = platform::QueryServiceConfig("DoorwardService");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->commandLine,
              "\"" + fs::path(kDoorward).parent_path().string() + "/DoorwardService\" /servicemode");
    EXPECT_EQ(config->startType, platform::ServiceStartType::Auto);
    EXPECT_EQ(IsInstalled(), 1);

    EXPECT_EQ(Uninstall(), 1);
    EXPECT_EQ(IsInstalled(), 0);
    EXPECT_EQ(Messages(capture).back(), "Service deleted successfully");
}

TEST_F(DoorwardServiceControl, StartInstallsRunsAndStops) {
    platform::DebugCapture debug;
    ASSERT_EQ(Start(0), 1);
    EXPECT_EQ(IsInstalled(), 1);
    EXPECT_EQ(Record(),
              "\"" + fs::path(kDoorward).parent_path().string() + "/DoorwardService\" /servicemode");
    // Start(0) returns without waiting for the running state, hence the wait here. In these tests
    // Status() gives 0 for no service, 1 for stopped, 2 for starting, 3 for stopping and 4 for
    // running.
    EXPECT_TRUE(WaitFor([] { return Status() == 4; })) << "running once its start wait is over";
    EXPECT_TRUE(debug.Contains("[DoorwardService] ServiceStatus: SERVICE_RUNNING"));
    EXPECT_EQ(IsDoorwardServiceRunning(), 1) << "the program holds the service-running mutex";
    EXPECT_EQ(Start(1), 1) << "already running";

    const int pid = platform::QueryServiceStatus("DoorwardService")->pid;
    // Opened while the program is still running, so that its end can be observed during the stop
    // below.
    platform::ProcessWatch program = platform::ProcessWatch::Open(pid);
    ASSERT_TRUE(program);
    platform::EventLogCapture capture;
    // The clock stands still until the program has ended, so Stop(1) finds it gone instead of
    // timing out. The empty event log below confirms that no timeout was reported.
    EXPECT_EQ(WithClock([] { return Stop(1); }, 1000, [&] { return program.WaitEnded(0); }), 1);
    EXPECT_EQ(Status(), 1);
    EXPECT_TRUE(capture.Records().empty());
    EXPECT_EQ(Stop(1), 1) << "stopped already";
}

// Start(1) waits out the start: a service program that ends at once did not start (0, with the failure
// in the event log), one that runs did (1). A program held off before it could end (it stops itself at
// once, as a machine too busy to run it would hold it) is no program that runs, however long it is held
// past the start wait: it never reads as running, and once let go it ends and the start answers 0.
TEST_F(DoorwardServiceControl, StartWithWaitTellsAServiceThatEndsAtOnceFromOneThatRuns) {
    struct Case {
        const char* what;
        std::string commandLine;
        bool heldOff;
        int32_t result;
        int32_t statusAfter;
    };
    // In the second row the shell stops itself ($$ is its own pid) and exits with 1 once it is
    // continued, so it must end up with the same result and status as /bin/false.
    const Case cases[] = {
        {"ends at once", "/bin/false", false, 0, 1},
        {"held off past the start wait, then ends",
         platform::JoinCommandLine({"/bin/sh", "-c", "kill -STOP $$; exit 1"}), true, 0, 1},
        {"runs", "\"" + kDoorward + "\" /servicemode", false, 1, 4},
    };
    // The service stays installed from one case to the next; installing it again under the same
    // name puts the new command line in place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(
            platform::InstallService("DoorwardService", {c.commandLine, platform::ServiceStartType::Auto}));
        platform::EventLogCapture capture;
        // Start(1) blocks until the outcome is known, so it runs on a thread of its own while the
        // test inspects the held program. No fake clock is used here: the start wait passes in
        // real time.
        std::future<int32_t> start = std::async(std::launch::async, [] { return Start(1); });
        if (c.heldOff) {
            int pid = 0;
            ASSERT_TRUE(WaitFor([&] {
                const auto status = platform::QueryServiceStatus("DoorwardService");
                pid = status ? status->pid : 0;
                // 'T' is the Linux state letter of a stopped process. The pid is captured by
                // reference and used again by the checks below.
                return pid > 0 && platform::testing::StateLetterOf(pid) == 'T';
            })) << "the program did not stop itself";
            // Status 2 says little before the start wait is over, as any program may still be
            // starting then. The checks below count only after this point.
            ASSERT_TRUE(
                WaitFor([&] { return platform::testing::RunMsOf(pid) >= platform::kServiceStartWaitMs; }));
            EXPECT_EQ(Status(), 2) << "still starting after " << platform::testing::RunMsOf(pid) << " ms";
            // A zero wait only polls: timeout means that Start(1) has not returned yet.
            EXPECT_EQ(start.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
                << "the start was decided before the program could end";
            ASSERT_EQ(::kill(pid, SIGCONT), 0);
        }
        EXPECT_EQ(start.get(), c.result);
        EXPECT_EQ(Status(), c.statusAfter);
        const std::vector<std::string> messages = Messages(capture);
        // Both sides must agree: with result 0 the last message has to begin with "StartService
        // failed", and with result 1 it must not.
        EXPECT_EQ(!messages.empty() && messages.back().rfind("StartService failed", 0) == 0, c.result == 0);
        // Gives 1 for the cases that have already ended as well, and leaves the running one
        // stopped before the next round.
        EXPECT_EQ(Stop(1), 1);
    }
}

// A clock whose sleeps end the service's program (which ignores the stop request) and return once it
// has ended, moving the clock by what was asked: how far it moved is how long the caller chose to sleep
// after the program was gone.
class EndingClock : public platform::Clock {
  public:
    explicit EndingClock(int pid) : pid_(pid), program_(platform::ProcessWatch::Open(pid)) {}
    platform::SystemTime NowUtc() override { return platform::UnixToSystemTime(1767225600); }
    platform::SystemTime NowLocal() override { return NowUtc(); }
    uint32_t Tick() override { return moved_; }
    // Runs at 1000 counts per millisecond to match the frequency of 1000000 per second: after a
    // sleep of 5 ms the count is 5000, which is 0.005 s.
    uint64_t HighResCount() override { return moved_ * 1000ull; }
    uint64_t HighResFrequency() override { return 1000000; }
    // The first sleep ends the program and waits up to 20 s of real time for it to go. If that
    // fails, ended_ stays false and the next sleep tries again; the clock moves by the requested
    // time in either case.
    void Sleep(uint32_t milliseconds) override {
        if (!ended_) ended_ = platform::TerminateProcessById(pid_) && program_.WaitEnded(20000);
        moved_ += milliseconds;
    }
    bool Ended() const { return ended_; }
    uint32_t Moved() const { return moved_; }

  private:
    int pid_;
    platform::ProcessWatch program_;
    bool ended_ = false;
    uint32_t moved_ = 0;
};

TEST_F(DoorwardServiceControl, StopAndUninstallWaitForTheStateNotForTheWholeWaitHint) {
    struct Case {
        const char* what;
        int32_t (*call)();
        int32_t statusAfter;
    };
    const Case cases[] = {{"Stop(1)", [] { return Stop(1); }, 1},
                          {"StopDoorwardService(1)", [] { return StopDoorwardService(1); }, 1},
                          {"Uninstall", [] { return Uninstall(); }, 0}};
    // Makes StopDoorwardService act on the service table, so that all three calls stop the same
    // kind of program.
    ASSERT_TRUE(platform::registry::WriteDword(platform::registry::Hive::LocalMachine,
                                               L"software\\Sentrivon\\Doorward\\General", L"ServiceMode", 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The result is not checked because it differs by round: the first one installs the
        // service, while the later ones find it still there from the round before.
        Install();
        auto config = *platform::QueryServiceConfig("DoorwardService");
        // The search keeps the switch from being added twice, since the configuration survives the
        // stop of an earlier round. With the switch the program ignores the stop request, so its
        // end comes from EndingClock.
        if (config.commandLine.find("/ignoreterm") == std::string::npos) config.commandLine += " /ignoreterm";
        ASSERT_TRUE(platform::InstallService("DoorwardService", config));
        // Without this the record of the previous round would satisfy Record() at once, before the
        // new program is up.
        std::filesystem::remove(record_);
        ASSERT_EQ(Start(0), 1);
        ASSERT_FALSE(Record().empty());
        ASSERT_TRUE(WaitFor([] { return Status() == 4; }));
        EndingClock clock(platform::QueryServiceStatus("DoorwardService")->pid);
        {
            // Covers only the call under test; the waits before it depend on real time passing.
            platform::ScopedClock scoped(clock);
            EXPECT_EQ(c.call(), 1);
        }
        EXPECT_TRUE(clock.Ended()) << "the call waited for the program";
        // The service's wait hint is 30 s; a look every few milliseconds sees it stopped at once.
        EXPECT_LT(clock.Moved(), 1000u);
        EXPECT_EQ(Status(), c.statusAfter);
    }
}

TEST_F(DoorwardServiceControl, StopOfAProgramThatIgnoresTheRequestTimesOut) {
    ASSERT_EQ(Install(), 1);
    // The same program, told to ignore SIGTERM.
    auto config = *platform::QueryServiceConfig("DoorwardService");
    config.commandLine += " /ignoreterm";
    ASSERT_TRUE(platform::InstallService("DoorwardService", config));
    ASSERT_EQ(Start(0), 1);
    ASSERT_FALSE(Record().empty());
    ASSERT_TRUE(WaitFor([] { return Status() == 4; }));

    platform::EventLogCapture capture;
    // No `ready` condition is given, so each sleep moves the clock by a second while the program
    // goes on ignoring the request. Stop(1) still returns 1 on a timeout; the event record and the
    // state tell it apart from a completed stop.
    EXPECT_EQ(WithClock([] { return Stop(1); }, 1000), 1);
    EXPECT_EQ(Messages(capture), std::vector<std::string>{"Service stop timed out."});
    EXPECT_EQ(Status(), 3) << "still stopping";
}

TEST_F(DoorwardServiceControl, FailuresCarryTheErrorCodeAndAreCut) {
    platform::EventLogCapture capture;
    // Set directly before the call, as other calls in between could change errno. The value 13
    // comes back in the text as "(LastErrorCode 13)".
    errno = 13;
    EXPECT_EQ(SvcReportEvent(L"OpenSCManager failed", 0), 1);
    // With 1 as the second argument the text goes in without an error code. The 100 characters are
    // cut to 80.
    EXPECT_EQ(SvcReportEvent(std::wstring(100, L'x').c_str(), 1), 1);
    EXPECT_EQ(SvcReportEvent(nullptr, 1), 1);
    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].type, platform::EventType::Error);
    // Differs from the id of the success record, 0x00020001, only in the top two bits.
    EXPECT_EQ(records[0].eventId, 0xC0020001u);
    EXPECT_EQ(records[0].strings[1], "OpenSCManager failed (LastErrorCode 13)");
    EXPECT_EQ(records[1].strings[1], std::string(80, 'x'));
    EXPECT_EQ(records[2].strings[1], "");
    EXPECT_EQ(platform::EventRecordText(records[0]),
              "[Event 0xC0020001] DoorwardService: OpenSCManager failed (LastErrorCode 13)");
}

TEST(DoorwardServiceAccess, OtherAccountsCannotInstall) {
    // The account is set up only when running as root, because the first condition cuts the second
    // one off.
    if (!lpr_testing::RunningAsRoot() || !lpr_testing::EnsureTestAccount("lprtest-outsider", {}))
        GTEST_SKIP() << "needs a second account";
    hostaid_testing::OpenFolder("probe");
    auto v =
        hostaid_testing::RunProbe("\"" + std::string(HOSTAID_PROBE) + "\"", "install", "lprtest-outsider");
    // A probe that failed to run would leave this value an empty string, so "0" shows that the
    // install was really tried and refused.
    EXPECT_EQ(v["step0"], "0");
    EXPECT_FALSE(platform::QueryServiceConfig("DoorwardService"));
}

TEST_F(DoorwardServiceControl, RunningWhileAnotherProcessHoldsTheMutex) {
    EXPECT_EQ(IsDoorwardServiceRunning(), 0);
    // Started directly and not through the service table, so the answer 1 below cannot come from a
    // service status.
    platform::ChildProcess holder = platform::SpawnProcess({kDoorward, "\"" + kDoorward + "\" /servicemode"});
    ASSERT_TRUE(holder);
    ASSERT_FALSE(Record().empty());
    EXPECT_EQ(IsDoorwardServiceRunning(), 1);
    ::kill(holder.Id(), SIGTERM);
    // Waiting for the exit comes before the next check, because the mutex is held until the
    // program lets go of it or ends.
    EXPECT_EQ(holder.Wait(0xFFFFFFFFu), 0);
    EXPECT_EQ(IsDoorwardServiceRunning(), 0);
}

TEST_F(DoorwardServiceControl, ServiceModeGoesThroughTheServiceTable) {
    EXPECT_EQ(IsServiceMode(), 0) << "no setting: user mode";
    ASSERT_TRUE(platform::registry::WriteDword(platform::registry::Hive::LocalMachine,
                                               L"software\\Sentrivon\\Doorward\\General", L"ServiceMode", 1));
    EXPECT_EQ(IsServiceMode(), 1);
    EXPECT_EQ(IsDoorwardServiceRunning(), 0);
    // Installs the service as well, since none existed before this call.
    StartDoorwardService(0);
    EXPECT_EQ(IsInstalled(), 1);
    ASSERT_FALSE(Record().empty());
    EXPECT_EQ(IsDoorwardServiceRunning(), 1);
    ASSERT_TRUE(WaitFor([] { return Status() == 4; })) << "a service is stopped once it runs";
    const int pid = platform::QueryServiceStatus("DoorwardService")->pid;
    platform::ProcessWatch program = platform::ProcessWatch::Open(pid);
    ASSERT_TRUE(program);
    // As in the Stop(1) test, time is held back until the program has ended, so the stop cannot
    // run into its timeout first.
    EXPECT_EQ(WithClock([] { return StopDoorwardService(1); }, 1000, [&] { return program.WaitEnded(0); }),
              1);
    EXPECT_EQ(IsDoorwardServiceRunning(), 0);
}

TEST_F(DoorwardServiceControl, AnEndedProgramsWindowIsNotFound) {
    platform::ChildProcess program = platform::SpawnProcess({kDoorward, "\"" + kDoorward + "\" /usermode"});
    ASSERT_TRUE(program);
    ASSERT_FALSE(Record().empty());
    EXPECT_EQ(IsDoorwardServiceRunning(), 1);
    ASSERT_TRUE(program.Terminate());  // no chance to withdraw its window
    program.Wait(0xFFFFFFFFu);
    EXPECT_EQ(IsDoorwardServiceRunning(), 0);
    // No ServiceMode value is set in this test, so the stop works in user mode, where finding no
    // window gives 0. Stop(1) on a stopped service gives 1 instead.
    EXPECT_EQ(StopDoorwardService(0), 0);
}

TEST_F(DoorwardServiceControl, UserModeStartsWithTheAccountAndClosesThroughTheWindow) {
    const std::string probe = HOSTAID_PROBE;
    // The actions are numbered from 0, so step1 is waitrecord, step2 the first running, step3 the
    // first stop:1, step4 the second running and step5 the second stop:1.
    auto v = hostaid_testing::RunProbe("\"" + probe + "\" /FKAccountId 3 /FKAccount Site2 /Service",
                                       "start:0;waitrecord;running;stop:1;running;stop:1");
    EXPECT_EQ(v["step1"], "1");
    EXPECT_EQ(v["step2"], "1");
    EXPECT_EQ(v["step3"], "1") << "closed and ended";
    EXPECT_EQ(v["step4"], "0");
    EXPECT_EQ(v["step5"], "0") << "no window left";
    // The account options of the probe's own command line are passed on behind /usermode. The
    // account name comes out in quotes although it was given without them, and the line ends in a
    // space.
    EXPECT_EQ(Record(), "\"" + fs::path(probe).parent_path().string() +
                            "/DoorwardService\" /usermode /FKAccountId 3 /FKAccount \"Site2\" /Service ");
}

}  // namespace
