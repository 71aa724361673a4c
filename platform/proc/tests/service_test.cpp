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

namespace platform {
namespace {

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

// How long a process has run, in milliseconds (its kernel start time against the boot clock); -1 when
// it is gone or a zombie.
long long RunMsOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(all.substr(close + 2));
    std::string state, skip;
    rest >> state;
    if (state == "Z" || state == "X") return -1;
    for (int i = 0; i < 18; ++i) rest >> skip;  // fields 4..21
    unsigned long long started = 0;
    if (!(rest >> started)) return -1;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return nowMs -
           static_cast<long long>(started * 1000 / static_cast<unsigned long long>(sysconf(_SC_CLK_TCK)));
}

// A service that ends within its start wait (1 s) never reads RUNNING: read while it runs within that
// wait it reads START_PENDING, and once it has ended, when the test lets it, STOPPED. A read counts only
// when the service had run less than the wait even after it (a start on a machine too busy for that is
// made again).
TEST(ServiceTable, AServiceThatEndsWithinItsStartWaitNeverReadsRunning) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "changing the service table needs root";
    constexpr long long kStartWaitMs = 1000;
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
