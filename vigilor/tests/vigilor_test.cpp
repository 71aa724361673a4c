// The watchdog end to end, as root, with real processes: an installation folder holding the watchdog,
// its libraries and helper programs, registrations written into the groups' keys, and the processes
// that the watchdog starts, seen through the process list.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <thread>

#include "hostaid/host_rules.h"
#include "platform/base/access.h"
#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "platform/proc/process_sweep.h"
#include "platform/proc/service.h"
#include "platform/registry/registry.h"
#include "platform/testing/accounts.h"
#include "startagent/agent_launch.h"
#include "startagent/request_file.h"
#include "startagent/tests/fixture.h"
#include "startagent/winver.h"
#include "vigilor/watchdog.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// Polls `condition` until it holds or a generous deadline passes (the watchdog ticks once a second).
bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // between polls of the process list
    }
    return true;
}

class Watchdog : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "the watchdog's keys and services are root's";
        // The programs are named by their resolved paths, as the installation's own registrations name them.
        folder_ = fs::canonical(platform::RuntimeRoot()).string() + "/install";
        fs::create_directories(folder_);
        chmod(platform::RuntimeRoot().c_str(), 0755);
        chmod(folder_.c_str(), 0755);
        for (const char* file : {VIGILOR_PROGRAM, HOSTAID_LIBRARY, OLESTR_LIBRARY, UI_LIBRARY, CLOCK_LIBRARY})
            Copy(file, fs::path(file).filename());
        Copy(VIGILOR_HELPER, "helper");
        Copy(VIGILOR_HELPER, "decoy");
    }
    void TearDown() override {
        for (platform::ChildProcess& p : started_) {
            p.Terminate();
            p.Wait(0xFFFFFFFFu);
        }
        // The watchdog may start a helper again while they go: looked at until none is left.
        platform::EndProcessesOfFolder(folder_, 60000);
    }
    void Copy(const std::string& from, const std::string& name) {
        const std::string to = folder_ + "/" + name;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        chmod(to.c_str(), 0755);
    }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

    platform::ChildProcess& Start(const std::string& program, const std::string& line) {
        started_.push_back(platform::SpawnProcess(platform::SpawnOptions(program, line)));
        EXPECT_TRUE(started_.back());
        return started_.back();
    }
    platform::ChildProcess& StartWatchdog(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), Path("Vigilor"));
        return Start(Path("Vigilor"), platform::JoinCommandLine(arguments));
    }
    static void Register(const std::wstring& group, const std::string& line) {
        ASSERT_TRUE(reg::CreateKey(reg::Hive::LocalMachine, hostaid::WatchDogKeyPath(group),
                                   reg::KeyLifetime::Volatile));
        ASSERT_TRUE(reg::WriteDword(reg::Hive::LocalMachine, hostaid::WatchDogKeyPath(group),
                                    platform::FromUtf8(line), 0));
    }
    static bool Registered(const std::wstring& group, const std::string& line) {
        return reg::ReadDword(reg::Hive::LocalMachine, hostaid::WatchDogKeyPath(group),
                              platform::FromUtf8(line))
            .has_value();
    }
    // Processes of a program file with exactly that command line.
    static std::vector<int> Running(const std::string& program, const std::string& line) {
        std::vector<int> pids;
        for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
            if (p.exePath == program && p.commandLine == line) pids.push_back(p.pid);
        return pids;
    }
    // Waits for `ticks` whole ticks of the group's watchdog: each one drops a line that cannot start.
    static void WaitTicks(const std::wstring& group, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            const std::string marker = "\"/nonexistent/tick" + std::to_string(i) + "\"";
            Register(group, marker);
            ASSERT_TRUE(WaitFor([&] { return !Registered(group, marker); })) << "tick " << i;
        }
    }

    std::string folder_;
    std::list<platform::ChildProcess> started_;
};

TEST_F(Watchdog, RestartsARegisteredProgramWithItsExactLineAndEndsWhenNothingIsLeft) {
    const std::string line = "\"" + Path("helper") + "\" /Service  x";
    Register(L"G1", line);
    // Another program whose command line copies the registered one does not count as it.
    Start(Path("decoy"), line);
    platform::ChildProcess& watchdog = StartWatchdog({"/Service", "/Session", "G1"});

    std::vector<int> first;
    ASSERT_TRUE(WaitFor([&] { return (first = Running(Path("helper"), line)).size() == 1; }));
    ASSERT_TRUE(platform::TerminateProcessById(first[0]));
    std::vector<int> second;
    ASSERT_TRUE(WaitFor([&] {
        second = Running(Path("helper"), line);
        return second.size() == 1 && second[0] != first[0];
    }));
    WaitTicks(L"G1", 10);
    EXPECT_EQ(Running(Path("helper"), line), second);

    // A second instance of the group ends at once; one of another group runs beside it.
    EXPECT_EQ(StartWatchdog({"/Service", "/Session", "G1"}).Wait(0xFFFFFFFFu).value_or(-1), 0);
    const std::string other = "\"" + Path("helper") + "\" other";
    Register(L"G2", other);
    platform::ChildProcess& second_group = StartWatchdog({"/Service", "/Session", "G2"});
    EXPECT_TRUE(WaitFor([&] { return Running(Path("helper"), other).size() == 1; }));

    ASSERT_TRUE(
        reg::DeleteValue(reg::Hive::LocalMachine, hostaid::WatchDogKeyPath(L"G1"), platform::FromUtf8(line)));
    EXPECT_EQ(watchdog.Wait(30000).value_or(-1), 0);
    EXPECT_FALSE(second_group.Wait(0).has_value());
    ASSERT_TRUE(reg::DeleteValue(reg::Hive::LocalMachine, hostaid::WatchDogKeyPath(L"G2"),
                                 platform::FromUtf8(other)));
    EXPECT_EQ(second_group.Wait(30000).value_or(-1), 0);
}

// A stop that comes while a watchdog is about to start the program again (it has read the group and
// found the program not running, as between two restarts) keeps the program stopped: the watchdog's
// start, made after the stop withdrew the line, starts nothing.
TEST_F(Watchdog, AStopBetweenItsLookAndItsStartKeepsTheProgramStopped) {
    const std::string line = "\"" + Path("helper") + "\" stopped";
    Register(L"W", line);
    platform::ChildProcess& crashed = Start(Path("helper"), line);
    ASSERT_TRUE(crashed.Terminate());
    ASSERT_TRUE(crashed.Wait(30000).has_value());

    // The watchdog's look: the line is registered and no process has it.
    vigilor::Registrations seen = vigilor::ReadRegistrations(L"W");
    vigilor::RemoveRunning(seen.lines);
    ASSERT_EQ(seen.lines.size(), 1u);

    // The site's stop, in a process of its own, before the watchdog starts what it found missing.
    platform::ChildProcess& stop = Start(
        STOPPROGRAM_TOOL, platform::JoinCommandLine({STOPPROGRAM_TOOL, "--timeout", "60", Path("helper")}));
    ASSERT_EQ(stop.Wait(120000).value_or(-1), 0);
    EXPECT_FALSE(Registered(L"W", line));

    vigilor::StartMissing(L"W", seen, folder_);
    // A start would have made its process before the call returned.
    EXPECT_TRUE(Running(Path("helper"), line).empty()) << "the watchdog started a stopped program";
    EXPECT_FALSE(Registered(L"W", line));
}

TEST_F(Watchdog, StartsStoppedServicesOnlyAndDropsLinesThatCannotStart) {
    platform::ChildProcess& runningProcess = Start(Path("decoy"), "decoy running");
    platform::ChildProcess& pausedProcess = Start(Path("decoy"), "decoy paused");
    const struct {
        const char* name;
        platform::ServiceState state;
        int pid;
    } services[] = {{"WdStopped", platform::ServiceState::Stopped, 0},
                    {"WdRunning", platform::ServiceState::Running, runningProcess.Id()},
                    {"WdPaused", platform::ServiceState::Paused, pausedProcess.Id()}};
    for (const auto& s : services) {
        platform::ServiceConfig config;
        config.commandLine = "\"" + Path("helper") + "\" " + s.name;
        ASSERT_TRUE(platform::InstallService(s.name, config));
        platform::ServiceStatus status;
        status.state = s.state;
        status.pid = s.pid;
        ASSERT_TRUE(platform::SetServiceStatus(s.name, status));
        const std::wstring key = hostaid::WatchDogKeyPath(L"S");
        ASSERT_TRUE(reg::CreateKey(reg::Hive::LocalMachine, key, reg::KeyLifetime::Volatile));
        ASSERT_TRUE(
            reg::WriteString(reg::Hive::LocalMachine, key, L"[" + platform::FromUtf8(s.name) + L"]", L"a b"));
    }
    const std::string unstartable = "\"" + Path("missing") + "\" /Service";
    Register(L"S", unstartable);
    platform::ChildProcess& watchdog = StartWatchdog({"/Service", "/Session", "S"});

    EXPECT_TRUE(WaitFor([&] { return !Registered(L"S", unstartable); }));
    std::optional<platform::ServiceStatus> started;
    ASSERT_TRUE(WaitFor([&] {
        started = platform::QueryServiceStatus("WdStopped");
        return started && started->state == platform::ServiceState::Running;
    }));
    EXPECT_EQ(Running(Path("helper"), "\"" + Path("helper") + "\" WdStopped \"a b\""),
              std::vector<int>{started->pid});
    WaitTicks(L"S", 2);
    EXPECT_EQ(platform::QueryServiceStatus("WdRunning")->pid, runningProcess.Id());
    EXPECT_EQ(platform::QueryServiceStatus("WdPaused")->state, platform::ServiceState::Paused);
    EXPECT_TRUE(Running(Path("helper"), "\"" + Path("helper") + "\" WdRunning").empty());
    EXPECT_TRUE(Running(Path("helper"), "\"" + Path("helper") + "\" WdPaused").empty());

    platform::TerminateProcessById(started->pid);
    ASSERT_TRUE(reg::DeleteKeyTree(reg::Hive::LocalMachine, hostaid::WatchDogKeyPath(L"S")));
    EXPECT_EQ(watchdog.Wait(30000).value_or(-1), 0);
    for (const auto& s : services) platform::RemoveService(s.name);
}

TEST_F(Watchdog, RegistersOnlyProgramsOfItsInstallationFolder) {
    fs::create_symlink(VIGILOR_HELPER, Path("outside-link"));
    const std::string inside = "\"" + Path("helper") + "\" added";
    const std::string outside = "\"" VIGILOR_HELPER "\" added";
    const std::string linked = "\"" + Path("outside-link") + "\" added";
    // Each "-a" is tried; the watchdog then runs while anything is registered, so end it at once.
    platform::ChildProcess& watchdog =
        StartWatchdog({"-a", outside, "-a", linked, "/Service", "/Session", "A", "-a", inside});
    ASSERT_TRUE(WaitFor([&] { return Running(Path("helper"), inside).size() == 1; }));
    EXPECT_TRUE(Registered(L"A", inside));
    EXPECT_FALSE(Registered(L"", outside));
    EXPECT_FALSE(Registered(L"", linked));
    EXPECT_FALSE(Registered(L"A", outside));
    EXPECT_FALSE(Registered(L"A", linked));
    ASSERT_TRUE(reg::DeleteKeyTree(reg::Hive::LocalMachine, hostaid::WatchDogKeyPath(L"A")));
    EXPECT_EQ(watchdog.Wait(30000).value_or(-1), 0);
}

TEST_F(Watchdog, DamagedRegistrationsAreSetAsideAndSaidSoBeforeItEnds) {
    const std::string line = "\"" + Path("helper") + "\" damaged";
    Register(L"D", line);
    const std::string log = platform::RuntimeRoot() + "/damaged.log";
    startagent_testing::ScopedEnv errors("LPR_DEBUG_OUTPUT", "stderr");
    platform::SpawnOptions options(Path("Vigilor"),
                                   platform::JoinCommandLine({Path("Vigilor"), "/Service", "/Session", "D"}));
    options.outputFile = log;
    started_.push_back(platform::SpawnProcess(options));
    platform::ChildProcess& watchdog = started_.back();
    ASSERT_TRUE(watchdog);
    ASSERT_TRUE(WaitFor([&] { return Running(Path("helper"), line).size() == 1; }));
    const std::string hive = platform::RuntimeRoot() + "/registry/machine/HKLM.ini";
    ASSERT_TRUE(fs::exists(hive));
    std::ofstream(hive, std::ios::binary | std::ios::trunc) << std::string("\0\x01garbage", 9);
    EXPECT_EQ(watchdog.Wait(30000).value_or(-1), 0);
    const std::string said = startagent_testing::ReadAll(log);
    EXPECT_NE(said.find("[Vigilor] group \"D\": the registrations were damaged and are set aside as " + hive +
                        ".damaged-"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("nothing is left to watch"), std::string::npos) << said;
}

TEST_F(Watchdog, StartedWithOnlyItsArgumentTextItIsListedUnderItsOwnPath) {
    const std::string line = "\"" + Path("helper") + "\" listed";
    Register(L"L", line);
    // With the agent not installed, the launch library starts it directly, as Lanekeeper's does.
    startagent::ProcessInformation info;
    ASSERT_EQ(startagent::StartupAgentLaunchA(Path("Vigilor").c_str(), " /Service /Session L", 0, &info), 3);
    started_.push_back(std::move(info.process));
    ASSERT_TRUE(WaitFor([&] { return Running(Path("helper"), line).size() == 1; }));
    const std::string argv =
        startagent_testing::ReadAll("/proc/" + std::to_string(started_.back().Id()) + "/cmdline");
    EXPECT_EQ(argv, Path("Vigilor") + std::string("\0/Service\0/Session\0L\0", 21));
    EXPECT_EQ(Running(Path("Vigilor"), " /Service /Session L").size(), 1u) << "its command line is as given";
    ASSERT_TRUE(
        reg::DeleteValue(reg::Hive::LocalMachine, hostaid::WatchDogKeyPath(L"L"), platform::FromUtf8(line)));
    EXPECT_EQ(started_.back().Wait(30000).value_or(-1), 0);
}

// A line that leads to a program through a member's link, or names a member's program, never runs as
// root: the watchdog checks a line's program when it starts it (resolved, named by its own path, a file
// of the installation that only root can change) and drops a line that fails, saying so. The
// installation's own line beside them is started.
TEST_F(Watchdog, ALineThroughAMembersLinkOrOfAMembersProgramNeverRunsAsRoot) {
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-member", {"lprtest-share"}));
    const passwd* pw = getpwnam("lprtest-member");
    ASSERT_NE(pw, nullptr);
    const uid_t member = pw->pw_uid;
    const std::string marks = platform::RuntimeRoot() + "/marks";
    fs::create_directories(marks);
    chmod(marks.c_str(), 01777);
    // The member's folder lies in a folder of root's open to everyone, as /tmp is: root's programs set
    // aside whatever another account made directly in their root.
    const std::string own = platform::RuntimeRoot() + "/others/member";
    fs::create_directories(own);
    ASSERT_EQ(chown(own.c_str(), member, 0), 0);
    const std::string script = own + "/script";
    std::ofstream(script) << "#!/bin/sh\nid -u > " << marks << "/ran.$$\n";
    chmod(script.c_str(), 0755);
    ASSERT_EQ(chown(script.c_str(), member, 0), 0);
    const std::string link = own + "/Lanekeeper";
    const auto pointLink = [&](const std::string& target) {
        fs::remove(link);
        fs::create_symlink(target, link);
        ASSERT_EQ(lchown(link.c_str(), member, static_cast<gid_t>(-1)), 0);
    };
    ASSERT_NO_FATAL_FAILURE(pointLink(Path("helper")));

    const std::string viaLink = "\"" + link + "\" /Service";
    const std::string membersProgram = "\"" + script + "\" /Service";
    const std::string good = "\"" + Path("helper") + "\" good";
    for (const std::string& line : {viaLink, membersProgram, good}) Register(L"M", line);
    const std::string log = platform::RuntimeRoot() + "/member-lines.log";
    startagent_testing::ScopedEnv errors("LPR_DEBUG_OUTPUT", "stderr");
    platform::SpawnOptions options(Path("Vigilor"),
                                   platform::JoinCommandLine({Path("Vigilor"), "/Service", "/Session", "M"}));
    options.outputFile = log;
    started_.push_back(platform::SpawnProcess(options));
    platform::ChildProcess& watchdog = started_.back();
    ASSERT_TRUE(watchdog);
    ASSERT_TRUE(WaitFor([&] {
        return !Registered(L"M", viaLink) && !Registered(L"M", membersProgram) &&
               Running(Path("helper"), good).size() == 1;
    })) << startagent_testing::ReadAll(log);
    // The member points its link at its script, and the line is there again.
    ASSERT_NO_FATAL_FAILURE(pointLink(script));
    Register(L"M", viaLink);
    ASSERT_TRUE(WaitFor([&] { return !Registered(L"M", viaLink); })) << startagent_testing::ReadAll(log);
    WaitTicks(L"M", 2);

    for (const fs::directory_entry& e : fs::directory_iterator(marks))
        ADD_FAILURE() << "the member's script ran: " << e.path() << " says uid "
                      << startagent_testing::ReadAll(e.path().string());
    EXPECT_TRUE(Running(Path("helper"), viaLink).empty());
    EXPECT_EQ(Running(Path("helper"), good).size(), 1u);
    const std::string said = startagent_testing::ReadAll(log);
    for (const std::string& line : {viaLink, membersProgram})
        EXPECT_NE(said.find("[Vigilor] group \"M\": \"" + line +
                            "\" is not started and no longer watched: not a program of the installation"),
                  std::string::npos)
            << said;
    ASSERT_TRUE(reg::DeleteKeyTree(reg::Hive::LocalMachine, hostaid::WatchDogKeyPath(L"M")));
    EXPECT_EQ(watchdog.Wait(30000).value_or(-1), 0);
}

// Started by an account that is no administrator, the watchdog asks the start-up agent (recorded as
// running; the test reads its requests) to start it again and ends.
class RelaunchedWatchdog : public Watchdog {
  protected:
    void SetUp() override {
        if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "the service table and test accounts need root";
        ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-member", {"lprtest-share"}));
        // Before anything makes the runtime root's folders: they are shared with the test group.
        group_ = std::make_unique<startagent_testing::ScopedEnv>("LPR_SHARED_GROUP", "lprtest-share");
        data_ = platform::RuntimeRoot() + "/data";
        machine_ = std::make_unique<startagent_testing::ScopedEnv>("LPR_MACHINE_DATA", data_.c_str());
        Watchdog::SetUp();
        ASSERT_TRUE(platform::CreateFoldersWithAccess(data_ + "/Sentrivon", platform::Sharing::Group));
        platform::ServiceConfig config;
        config.commandLine = "/bin/true";
        ASSERT_TRUE(platform::InstallService(startagent::kAgentServiceName, config));
        platform::ServiceStatus status;
        status.state = platform::ServiceState::Running;
        ASSERT_TRUE(platform::SetServiceStatus(startagent::kAgentServiceName, status));
        signal_ = startagent::CreateGlobalEvent(false, false, startagent::kUserEventName, true);
        ASSERT_TRUE(signal_);
    }
    void TearDown() override {
        Watchdog::TearDown();
        if (lpr_testing::RunningAsRoot()) platform::RemoveService(startagent::kAgentServiceName);
    }
    std::wstring Request(const wchar_t* section, const wchar_t* key) const {
        return platform::IniReadString(data_ + "/Sentrivon/VyrStartupAgent.ini", section, key, L"-");
    }
    platform::ChildProcess& StartAsMember(const std::string& line) {
        platform::SpawnOptions options(Path("Vigilor"), line);
        options.token = platform::TokenForAccount("lprtest-member", 1);
        started_.push_back(platform::SpawnProcess(options));
        EXPECT_TRUE(started_.back());
        return started_.back();
    }

    std::unique_ptr<startagent_testing::ScopedEnv> group_, machine_;
    std::string data_;
    platform::NamedEvent signal_;
};

TEST_F(RelaunchedWatchdog, AsksTheAgentOnceAndLeavesItsMutexFree) {
    // Holding the request file's lock keeps the old instance inside its request to the agent.
    platform::NamedMutex requestLock =
        startagent::CreateGlobalMutex(false, startagent::kRequestLockName, true);
    ASSERT_TRUE(requestLock);
    ASSERT_TRUE(requestLock.Wait(0).IsSignaled());
    platform::ChildProcess& old = StartAsMember(" /Session T");
    const std::string wchan = "/proc/" + std::to_string(old.Id()) + "/wchan";
    ASSERT_TRUE(WaitFor([&] {
        return startagent_testing::ReadAll(wchan).find("futex") != std::string::npos;
    })) << "the old instance never waited for the request lock";
    // The new instance takes the group's mutex while the old process is still alive.
    platform::NamedMutex mutex =
        platform::NamedMutex::CreateOrOpen("Global\\VigilorRun_T", platform::ObjectAccess::AllUsers);
    ASSERT_TRUE(mutex);
    EXPECT_TRUE(mutex.Wait(0).IsSignaled());
    EXPECT_FALSE(old.Wait(0).has_value());
    mutex.Release();
    requestLock.Release();
    EXPECT_EQ(old.Wait(30000).value_or(-1), 0);
    EXPECT_TRUE(signal_.Wait(0).IsSignaled());
    EXPECT_EQ(Request(L"AP0", L"ExePath"), platform::FromUtf8(Path("Vigilor")));
    EXPECT_EQ(Request(L"AP0", L"CmdLine"), L"/Service  /Session T");
    EXPECT_EQ(Request(L"AP1", L"CmdLine"), L"-");
}

TEST_F(RelaunchedWatchdog, ForwardedProgramsOutsideTheInstallationAreNotRegistered) {
    fs::create_symlink(VIGILOR_HELPER, Path("outside-link"));
    const std::string outside = "\"" VIGILOR_HELPER "\" added";
    const std::string linked = "\"" + Path("outside-link") + "\" added";
    platform::ChildProcess& old = StartAsMember(
        platform::JoinCommandLine({Path("Vigilor"), "/Session", "T2", "-a", outside, "-a", linked}));
    EXPECT_EQ(old.Wait(30000).value_or(-1), 0);
    const std::wstring forwarded = Request(L"AP0", L"CmdLine");
    ASSERT_NE(forwarded.find(L"-a"), std::wstring::npos);
    // Started as the agent would start it: as root, with the forwarded line.
    EXPECT_EQ(Start(Path("Vigilor"), platform::ToUtf8(forwarded)).Wait(30000).value_or(-1), 0);
    EXPECT_FALSE(Registered(L"T2", outside));
    EXPECT_FALSE(Registered(L"T2", linked));
}

}  // namespace
