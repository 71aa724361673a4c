// The service table against real service processes: running, stopped after the process was killed,
// stopping through STOP_PENDING, and refused changes by an account other than root.
#include "platform/proc/service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/sandbox.h"
#include "platform/proc/proc.h"
#include "platform/testing/accounts.h"
#include "platform/testing/process_usage.h"
#include "platform/testing/wait_until.h"

namespace platform {
namespace {

using testing::RunMsOf;
using testing::StateLetterOf;

ServiceState StateOf(const char* name) {
    const std::optional<ServiceStatus> s = QueryServiceStatus(name);
    return s ? s->state : ServiceState::Stopped;
}

// Runs the service probe with `args` as the test account `user`; its exit code.
int RunProbeAs(const char* user, const std::vector<std::string>& args) {
    std::vector<std::string> line{SERVICE_PROBE};
    line.insert(line.end(), args.begin(), args.end());
    SpawnOptions options;
    options.commandLine = JoinCommandLine(line);
    options.token = TokenForAccount(user, 1);
    ChildProcess child = SpawnProcess(options);
    EXPECT_TRUE(child);
    return child.Wait(0xFFFFFFFFu).value_or(-1);
}

// Reads the table until the service's state is `wanted`; the test's own time limit bounds it.
bool WaitForState(const char* name, ServiceState wanted) {
    while (StateOf(name) != wanted) ::usleep(1000);
    return true;
}

TEST(ServiceTable, RunsStopsWhenKilledAndStopsThroughStopPending) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "changing the service table needs root";
    const char* kName = "lprtest.service";
    const std::string release = RuntimePath("release");
    ASSERT_TRUE(
        InstallService(kName, {JoinCommandLine({SERVICE_PROBE, "serve", release}), ServiceStartType::Auto}));
    EXPECT_EQ(QueryServiceConfig(kName)->startType, ServiceStartType::Auto);
    EXPECT_EQ(StateOf(kName), ServiceState::Stopped);

    ASSERT_TRUE(StartService(kName));
    EXPECT_FALSE(StartService(kName)) << "a starting service is not started twice";
    EXPECT_TRUE(WaitForState(kName, ServiceState::Running));
    std::optional<ServiceStatus> s = QueryServiceStatus(kName);
    ASSERT_TRUE(s);
    ASSERT_GT(s->pid, 0);
    EXPECT_FALSE(StartService(kName)) << "a running service is not started twice";
    ASSERT_EQ(::kill(s->pid, SIGKILL), 0);
    EXPECT_TRUE(WaitForState(kName, ServiceState::Stopped));

    std::filesystem::remove(release + ".ready");
    ASSERT_TRUE(StartService(kName));
    while (!std::filesystem::exists(release + ".ready")) ::usleep(1000);
    ASSERT_TRUE(StopService(kName));
    s = QueryServiceStatus(kName);
    EXPECT_EQ(s->state, ServiceState::StopPending) << "the service is still shutting down";
    EXPECT_GE(s->checkPoint, 1u);
    std::ofstream(release).close();
    EXPECT_TRUE(WaitForState(kName, ServiceState::Stopped));

    // A forced state without a process reads as recorded; a disabled service does not start.
    ServiceStatus paused;
    paused.state = ServiceState::Paused;
    ASSERT_TRUE(SetServiceStatus(kName, paused));
    EXPECT_EQ(StateOf(kName), ServiceState::Paused);
    ASSERT_TRUE(SetServiceStatus(kName, ServiceStatus{}));
    ASSERT_TRUE(SetServiceStartType(kName, ServiceStartType::Disabled));
    EXPECT_FALSE(StartService(kName));
    ASSERT_TRUE(RemoveService(kName));
    EXPECT_FALSE(QueryServiceStatus(kName));
}

// A service that ends within its start wait (1 s) never reads RUNNING: read while it runs within that
// wait it reads START_PENDING, and once it has ended, when the test lets it, STOPPED. A read counts only
// when the service had run less than the wait even after it (a start on a machine too busy for that is
// made again).
TEST(ServiceTable, AServiceThatEndsWithinItsStartWaitNeverReadsRunning) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "changing the service table needs root";
    constexpr long long kStartWaitMs = kServiceStartWaitMs;
    const char* kName = "lprtest.ends";
    const std::string release = RuntimePath("ends-release");
    ASSERT_TRUE(InstallService(kName, {JoinCommandLine({SERVICE_PROBE, "ends", release})}));
    bool readWithin = false;
    for (int start = 0; !readWithin; ++start) {
        ASSERT_LT(start, 100) << "no read fell within the start wait";
        std::filesystem::remove(release);
        ASSERT_TRUE(StartService(kName));
        const std::optional<ServiceStatus> first = QueryServiceStatus(kName);
        ASSERT_TRUE(first);
        const long long ran = RunMsOf(first->pid);
        if (ran >= 0 && ran < kStartWaitMs) {
            EXPECT_EQ(first->state, ServiceState::StartPending) << "read after " << ran << " ms of its run";
            readWithin = true;
        }
        std::ofstream(release).close();
        while (RunMsOf(first->pid) >= 0) ::usleep(1000);
        EXPECT_EQ(StateOf(kName), ServiceState::Stopped) << "its process has ended";
    }
    ASSERT_TRUE(RemoveService(kName));
}

// A program held off before it could end (it stops itself at once, as a machine too busy to run it would
// hold it) is still starting however long it is held: past its start wait it reads START_PENDING, never
// RUNNING, and once let go it ends and reads STOPPED.
TEST(ServiceTable, AProgramHeldOffPastItsStartWaitIsStillStarting) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "changing the service table needs root";
    const char* kName = "lprtest.held";
    ASSERT_TRUE(InstallService(kName, {JoinCommandLine({"/bin/sh", "-c", "kill -STOP $$; exit 1"})}));
    ASSERT_TRUE(StartService(kName));
    const std::optional<ServiceStatus> started = QueryServiceStatus(kName);
    ASSERT_TRUE(started);
    const int pid = started->pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(started->waitHint, 30000u) << "a starter waits up to 30 s for the start to be decided";
    ASSERT_TRUE(testing::WaitUntil([&] { return StateLetterOf(pid) == 'T'; })) << "it did not stop itself";
    ASSERT_TRUE(testing::WaitUntil([&] { return RunMsOf(pid) >= kServiceStartWaitMs; }));
    EXPECT_EQ(StateOf(kName), ServiceState::StartPending) << "held " << RunMsOf(pid) << " ms";
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    EXPECT_TRUE(WaitForState(kName, ServiceState::Stopped));
    ASSERT_TRUE(RemoveService(kName));
}

// Once its start is over a service reads RUNNING for good: stopped afterwards (or busy on a processor),
// it still runs.
TEST(ServiceTable, AServiceStaysRunningOnceItsStartIsOver) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "changing the service table needs root";
    const char* kName = "lprtest.stays";
    const std::string release = RuntimePath("stays-release");
    ASSERT_TRUE(InstallService(kName, {JoinCommandLine({SERVICE_PROBE, "serve", release})}));
    ASSERT_TRUE(StartService(kName));
    EXPECT_TRUE(WaitForState(kName, ServiceState::Running));
    const int pid = QueryServiceStatus(kName)->pid;
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(testing::WaitUntil([&] { return StateLetterOf(pid) == 'T'; }));
    EXPECT_EQ(StateOf(kName), ServiceState::Running);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(WaitForState(kName, ServiceState::Stopped));
    ASSERT_TRUE(RemoveService(kName));
}

TEST(ServiceTable, AnotherAccountChangesNothing) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "needs root to run a second account";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-member", {"lprtest-share"}));
    const char* kName = "lprtest.guarded";
    ASSERT_TRUE(InstallService(kName, {"/bin/sleep 1000", ServiceStartType::Demand}));
    EXPECT_EQ(RunProbeAs("lprtest-member", {"change", kName}), 0) << "every change was refused";
    const std::optional<ServiceConfig> config = QueryServiceConfig(kName);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->commandLine, "/bin/sleep 1000");
    EXPECT_EQ(config->startType, ServiceStartType::Demand);
    EXPECT_EQ(StateOf(kName), ServiceState::Stopped);
}

TEST(ServiceTable, AServiceGetsStreamsOfItsOwnNotItsStarters) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "changing the service table needs root";
    const char* kName = "lprtest.streams";
    const std::string release = RuntimePath("streams-release");
    ASSERT_TRUE(InstallService(kName, {JoinCommandLine({SERVICE_PROBE, "serve", release})}));
    ASSERT_TRUE(StartService(kName));
    const int pid = QueryServiceStatus(kName)->pid;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    const std::filesystem::path log = ServiceOutputFile(kName);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(std::filesystem::read_symlink(fds + "0"), "/dev/null");
    for (const char* fd : {"1", "2"}) {
        EXPECT_EQ(std::filesystem::read_symlink(fds + fd), log) << fd;
        EXPECT_NE(std::filesystem::read_symlink(fds + fd),
                  std::filesystem::read_symlink(std::string("/proc/self/fd/") + fd))
            << "the starter's stream " << fd;
    }
    ASSERT_TRUE(StopService(kName));
    std::ofstream(release).close();
    EXPECT_TRUE(WaitForState(kName, ServiceState::Stopped));
}

TEST(ServiceTable, AMissingServiceIsToldApartFromAnUnreadableTable) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "the table's folder is root's";
    const char* kName = "lprtest.told-apart";
    ASSERT_TRUE(InstallService(kName, {"/bin/true"}));
    errno = 0;
    EXPECT_FALSE(QueryServiceStatus("lprtest.nothing-of-that-name"));
    EXPECT_EQ(errno, ENOENT);
    // An account that may not read the table is told so, not that the service is missing.
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-outsider", {}));
    EXPECT_EQ(RunProbeAs("lprtest-outsider", {"query", kName}), 0) << "unreadable";
    EXPECT_TRUE(QueryServiceStatus(kName));
    // A table folder that is not root's (as if an account of the group had made it first) is set aside
    // and a table of root's made in its place: its services are not taken, the table is not lost.
    const std::string folder = std::filesystem::path(StatePath("services/")).parent_path() / "table";
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    errno = 0;
    EXPECT_FALSE(QueryServiceStatus(kName));
    EXPECT_EQ(errno, ENOENT);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    size_t aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(folder).parent_path()))
        aside += e.path().filename().string().rfind("table.refused.", 0) == 0;
    EXPECT_EQ(aside, 1u);
}

}  // namespace
}  // namespace platform
