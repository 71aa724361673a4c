// The start-up agent running as the service "VyrStartupAgent": requests written by a process of
// another account of the installation's group, programs that may and may not run, and request files
// that are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/base/ini.h"
#include "platform/proc/service.h"
#include "startagent/agent_launch.h"
#include "startagent/request_file.h"
#include "startagent/tests/fixture.h"
#include "startagent/winver.h"

namespace {

using namespace startagent_testing;

constexpr char kMember[] = "lprtest-member";

class RunningAgent : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "the service table and test accounts need root";
        ASSERT_TRUE(lpr_testing::EnsureTestAccount(kMember, {"lprtest-share"}));
        // Before anything makes the runtime root's folders: they are shared with the test group.
        group_ = std::make_unique<ScopedEnv>("LPR_SHARED_GROUP", "lprtest-share");
        data_ = platform::RuntimeRoot() + "/data";
        machine_ = std::make_unique<ScopedEnv>("LPR_MACHINE_DATA", data_.c_str());
        // The agent's error lines reach its own output file.
        debug_ = std::make_unique<ScopedEnv>("LPR_DEBUG_OUTPUT", "stderr");
        programs_ = OpenFolder("programs");
        outside_ = OpenFolder("outside");
        out_ = OpenFolder("out");
        SessionProcesses();

        platform::ServiceConfig config;
        config.commandLine = AgentCommandLine();
        ASSERT_TRUE(platform::InstallService(startagent::kAgentServiceName, config));
        ASSERT_TRUE(platform::StartService(startagent::kAgentServiceName));
        // Requests are queued once it runs (past its start wait) and holds both signals.
        while (startagent::QueryServiceState(startagent::kAgentServiceName) != 2 ||
               !platform::NamedEvent::Open(std::string("Global\\") + startagent::kUserEventName) ||
               !platform::NamedEvent::Open(std::string("Global\\") + startagent::kServiceEventName))
            ASSERT_NE(startagent::QueryServiceState(startagent::kAgentServiceName), 1) << "the agent ended";
    }
    void TearDown() override {
        if (!lpr_testing::RunningAsRoot()) return;
        platform::StopService(startagent::kAgentServiceName);
        while (startagent::QueryServiceState(startagent::kAgentServiceName) != 1) std::this_thread::yield();
        if (logonProcess_) {
            logonProcess_.Terminate();
            logonProcess_.Wait(0xFFFFFFFFu);
        }
    }

    // The agent's service command line: the built agent, told which folder it serves.
    virtual std::string AgentCommandLine() {
        return platform::JoinCommandLine({STARTUP_AGENT, "--install-folder", programs_});
    }
    // The session's processes that the agent takes its token from: a logon process of root's and no
    // shell.
    virtual void SessionProcesses() {
        logon_ = std::make_unique<ScopedEnv>("LPR_LOGON_PROCESS", "sa_logon");
        shell_ = std::make_unique<ScopedEnv>("LPR_SHELL_PROCESS", "sa_noshell");
        logonProcess_ = Start({CopyProgram(STARTAGENT_PROBE, programs_, "sa_logon"), "wait"});
        ASSERT_TRUE(logonProcess_);
        for (bool seen = false; !seen;)
            for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
                seen = seen || (p.pid == logonProcess_.Id() && p.exeName == "sa_logon");
    }

    // A member's user and service requests each run the program as root, and the file is cleared.
    void ExpectRequestsRunAsRoot(const std::string& name) {
        const std::string program = CopyProgram(STARTAGENT_PROBE, programs_, name);
        struct Case {
            int mode;
            const char* kind;
        };
        for (const Case c : {Case{0, "user"}, Case{1, "service"}}) {
            const std::string out = out_ + "/" + name + "-" + c.kind;
            const std::string args = "record " + out;
            EXPECT_EQ(MemberRequest(c.mode, program, args), 2) << c.kind;
            AwaitFile(out);
            EXPECT_EQ(ReadAll(out), "0\n" + args) << c.kind;
            AwaitCleared();
        }
    }
    // Waits until the agent's output holds `line`.
    void AwaitOutput(const std::string& line) {
        const std::string file = platform::ServiceOutputFile(startagent::kAgentServiceName);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ReadAll(file).find(line) == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "never logged: " << line << "\n"
                                                               << ReadAll(file);
            ASSERT_EQ(startagent::QueryServiceState(startagent::kAgentServiceName), 2) << "the agent ended";
            std::this_thread::yield();
        }
    }

    std::string RequestFile() const { return data_ + "/Sentrivon/VyrStartupAgent.ini"; }
    // A member's request through the library, as the probe's exit code.
    int MemberRequest(int mode, const std::string& program, const std::string& arguments) {
        return RunToEnd({STARTAGENT_PROBE, "launch", std::to_string(mode), program, arguments}, kMember);
    }
    // Waits until the file appears while the agent runs.
    // A refused start never comes: the limit only keeps a failing test from hanging the run.
    void AwaitFile(const std::string& file) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(file)) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << file << " never came (see the agent's log)";
            ASSERT_EQ(startagent::QueryServiceState(startagent::kAgentServiceName), 2) << "the agent ended";
            std::this_thread::yield();
        }
    }
    // Waits until the agent has removed every entry and reset both counts.
    void AwaitCleared() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the requests were never cleared";
            ASSERT_EQ(startagent::QueryServiceState(startagent::kAgentServiceName), 2) << "the agent ended";
            bool entries = false;
            for (const std::wstring& s : platform::IniSectionNames(RequestFile()))
                entries = entries || (s != L"Startup" && s != L"ServiceAPStartup");
            if (!entries && platform::IniReadInt(RequestFile(), L"Startup", L"Count", 0) == 0 &&
                platform::IniReadInt(RequestFile(), L"ServiceAPStartup", L"Count", 0) == 0)
                return;
            std::this_thread::yield();
        }
    }
    static bool Running(const std::string& name) {
        for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
            if (p.exeName == name) return true;
        return false;
    }

    std::unique_ptr<ScopedEnv> group_, machine_, debug_, logon_, shell_;
    std::string data_, programs_, outside_, out_;
    platform::ChildProcess logonProcess_;
};

TEST_F(RunningAgent, AnotherAccountsRequestsAreStartedAsRootAndCleared) {
    ExpectRequestsRunAsRoot("sa_record");
    struct stat st {};
    ASSERT_EQ(stat((data_ + "/Sentrivon").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 02070, 02070u) << "the request folder is the group's to write";
}

TEST_F(RunningAgent, ProgramsOutsideTheInstallationOrChangeableByOthersNeverRun) {
    const std::string outsideCopy = CopyProgram(STARTAGENT_PROBE, outside_, "sa_outside");
    fs::create_symlink(CopyProgram(STARTAGENT_PROBE, outside_, "sa_target"), programs_ + "/sa_link");
    const std::string open = CopyProgram(STARTAGENT_PROBE, programs_, "sa_open");
    chmod(open.c_str(), 0777);
    const std::string openFolder = programs_ + "/open";
    fs::create_directory(openFolder);
    chmod(openFolder.c_str(), 0777);
    const std::string inner = CopyProgram(STARTAGENT_PROBE, openFolder, "sa_inner");
    // Writable by a group other than root's: a member of that group could replace it.
    const std::string grouped = CopyProgram(STARTAGENT_PROBE, programs_, "sa_grouped");
    ASSERT_EQ(chown(grouped.c_str(), 0, 1), 0);  // group 1 (daemon), not root's
    chmod(grouped.c_str(), 0775);
    const std::string good = CopyProgram(STARTAGENT_PROBE, programs_, "sa_good");

    const std::vector<std::string> refused = {outsideCopy, programs_ + "/sa_link", open, inner, grouped};
    for (size_t i = 0; i < refused.size(); ++i)
        EXPECT_EQ(MemberRequest(0, refused[i], "record " + out_ + "/bad" + std::to_string(i)), 2)
            << refused[i];
    EXPECT_EQ(MemberRequest(0, good, "record " + out_ + "/good"), 2);
    AwaitFile(out_ + "/good");
    AwaitCleared();
    // Every start happens before its entry is cleared: none of these is running or has run.
    for (const char* name : {"sa_outside", "sa_target", "sa_link", "sa_open", "sa_inner", "sa_grouped"})
        EXPECT_FALSE(Running(name)) << name;
    for (size_t i = 0; i < refused.size(); ++i)
        EXPECT_FALSE(fs::exists(out_ + "/bad" + std::to_string(i))) << refused[i];
}

TEST_F(RunningAgent, LinkedOrOversizedRequestFilesAreRefusedAndKeptAside) {
    const std::string program = CopyProgram(STARTAGENT_PROBE, programs_, "sa_refused");
    char folder[260] = {};
    startagent::GetMakerAppDataFolder(nullptr, folder, sizeof folder, 1);
    ASSERT_TRUE(folder[0]);
    const std::string entry =
        "[Startup]\nCount=1\n[AP0]\nExePath=" + program + "\nCmdLine=record " + out_ + "/refused\n";
    const std::string target = outside_ + "/target.ini";
    struct Case {
        const char* what;
        bool link;
    };
    for (const Case c : {Case{"linked", true}, Case{"oversized", false}}) {
        std::ofstream(target) << entry;
        if (c.link) {
            fs::create_symlink(target, RequestFile());
        } else {
            std::ofstream(RequestFile()) << entry << "; " << std::string(70 * 1024, 'x') << "\n";
        }
        platform::NamedEvent signal =
            startagent::CreateGlobalEvent(false, false, startagent::kUserEventName, true);
        ASSERT_TRUE(signal.Set());
        AwaitFile(RequestFile() + ".refused");
        EXPECT_FALSE(fs::exists(fs::symlink_status(RequestFile()))) << c.what;
        EXPECT_EQ(ReadAll(target), entry) << c.what << ": the link's target is left alone";
        EXPECT_FALSE(Running("sa_refused")) << c.what;
        EXPECT_FALSE(fs::exists(out_ + "/refused")) << c.what;
        fs::remove(RequestFile() + ".refused");
    }
}

// The agent as the package installs it: neither session-process setting, so no logon process or
// shell is ever found. The agent starts the entries as root in its own context.
class AgentWithoutSessionProcesses : public RunningAgent {
  protected:
    void SessionProcesses() override {
        logon_ = std::make_unique<ScopedEnv>("LPR_LOGON_PROCESS", nullptr);
        shell_ = std::make_unique<ScopedEnv>("LPR_SHELL_PROCESS", nullptr);
        sessions_ = std::make_unique<ScopedEnv>("LPR_SESSIONS_FILE", nullptr);
    }
    std::unique_ptr<ScopedEnv> sessions_;
};

TEST_F(AgentWithoutSessionProcesses, AMembersRequestsRunAsRoot) { ExpectRequestsRunAsRoot("sa_nosession"); }

TEST_F(AgentWithoutSessionProcesses, AStartThatFailsIsLoggedWithItsReasonAndTheNextEntriesRun) {
    // Passes every check of the installation, but the system cannot run it.
    const std::string broken = programs_ + "/sa_broken";
    std::ofstream(broken) << "not a program\n";
    chmod(broken.c_str(), 0755);
    const std::string good = CopyProgram(STARTAGENT_PROBE, programs_, "sa_after");
    EXPECT_EQ(MemberRequest(0, broken, "first"), 2);
    EXPECT_EQ(MemberRequest(0, good, "record " + out_ + "/after"), 2);
    AwaitOutput("[VyrStartupAgent] \"" + broken + "\" first could not be started: Exec format error");
    AwaitFile(out_ + "/after");
    AwaitCleared();
}

TEST_F(AgentWithoutSessionProcesses, AnEntryWithoutAProgramIsLoggedNotDroppedSilently) {
    char folder[260] = {};
    startagent::GetMakerAppDataFolder(nullptr, folder, sizeof folder, 1);
    ASSERT_TRUE(folder[0]);
    std::ofstream(RequestFile()) << "[Startup]\nCount=1\n[AP0]\nCmdLine=record nothing\n";
    platform::NamedEvent signal =
        startagent::CreateGlobalEvent(false, false, startagent::kUserEventName, true);
    ASSERT_TRUE(signal.Set());
    AwaitOutput("[VyrStartupAgent] request AP0 dropped: it names no program");
    AwaitCleared();
}

// An installed layout as the package lays it out and runs it: the agent, the program and its libraries
// in one folder, the agent started without options (it serves its own folder), no session-process
// setting. The program's plain start asks the agent for the service run and ends; the agent starts it.
class InstalledAgentWithoutSessionProcesses : public AgentWithoutSessionProcesses {
  protected:
    std::string AgentCommandLine() override {
        for (const char* file :
             {"Snapdesk", "libSSL.so", "libUsergate.so", "libZnServerDll.so", "libplatform_ui.so",
              "libplatform_clock.so", "libCrashkeep.so", "libPlaytape.so"})
            CopyProgram((fs::path(BUILT_FOLDER) / file).string(), programs_, file);
        return CopyProgram(STARTUP_AGENT, programs_, "VyrStartupAgent");
    }
};

TEST_F(InstalledAgentWithoutSessionProcesses, APlainSnapdeskStartLeadsToItsServiceRunAsRoot) {
    fs::create_directories(programs_ + "/LPR");
    const std::string program = programs_ + "/Snapdesk";
    // Only the service run marks the recorder's settings as served; the plain start never gets so far.
    const std::string marker = programs_ + "/LPR/LanekeeperCtrl.ini";
    for (const char* starter : {static_cast<const char*>(nullptr), kMember}) {
        SCOPED_TRACE(starter ? starter : "root");
        fs::remove(marker);
        EXPECT_EQ(RunToEnd({program}, starter), 0);
        AwaitFile(marker);
        AwaitCleared();
        struct stat st {};
        ASSERT_EQ(stat(marker.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "the service run is root's";
        for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
            if (p.exePath == program) {
                EXPECT_EQ(p.commandLine.value_or(""), "/Service");
                platform::TerminateProcessById(p.pid);
            }
    }
}

}  // namespace
