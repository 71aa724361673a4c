// Launch requests while the agent is not running, a program's argument text, and the launcher's
// starts under the tokens of a session's shell and logon process, across real processes and accounts.
#include <gtest/gtest.h>
#include <pwd.h>

#include <fstream>
#include <list>

#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/service.h"
#include "startagent/agent_launch.h"
#include "startagent/tests/fixture.h"
#include "startagent/winver.h"

namespace {

using namespace startagent_testing;

// Four forms of line meet here. A quoted program followed by arguments loses the program and the
// space after it; a line that doesn't open with a quote comes back whole, leading space included;
// a quoted program with nothing after it stays as it is, quotes and all; null gives an empty text
// rather than a null pointer.
TEST(ArgumentText, DropsAQuotedProgramAndKeepsTheBufferForTooLongLines) {
    struct Case {
        const wchar_t* line;
        const wchar_t* arguments;
    };
    const Case cases[] = {
        {L"\"/opt/lpr/Lanekeeper\" /Service", L"/Service"},
        {L" /Session LPR", L" /Session LPR"},
        {L"\"/opt/lpr/Lanekeeper\"", L"\"/opt/lpr/Lanekeeper\""},
        {nullptr, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(startagent::ArgumentTextOf(c.line)), c.arguments)
            << (c.line ? c.line : L"(none)");

    // Puts a known text into the buffer that ArgumentTextOf hands out. The call with the too long
    // line must then return this same text, which shows that a refused line leaves the earlier
    // result untouched.
    startagent::ArgumentTextOf(L" /kept");
    platform::DebugCapture capture;
    // The quoted program and its space are 5 characters, so the line has 1029 in all, and the
    // argument part alone is still 1024 long once the program is dropped.
    const std::wstring tooLong = L"\"/p\" " + std::wstring(1024, L'x');
    EXPECT_EQ(std::wstring(startagent::ArgumentTextOf(tooLong.c_str())), L" /kept");
    const std::vector<std::string> lines = capture.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[VyrStartupAgentLib] VyrStartupAgent_GetCmdLineParamW - CmdLine too Long.");
}

// A start by a relative name or a link passes the program's resolved path on as its own path word;
// another file's name, a quoted word and the resolved path itself stay as they are.
TEST(ArgumentText, AStartByAnotherNameOfTheProgramPassesItsResolvedPath) {
    namespace fs = std::filesystem;
    const fs::path program = platform::ExecutablePath();
    const fs::path folder = platform::RuntimePath("own-word");
    fs::create_directories(folder);
    const fs::path link = folder / "link";
    // The runtime folder may still hold the link of an earlier run, and create_symlink throws when
    // the name is taken.
    fs::remove(link);
    fs::create_symlink(program, link);
    // Relative to the test's current directory, so it names the running program only as long as
    // that directory doesn't change before the calls below.
    const fs::path relative = fs::relative(program);
    const std::wstring own = platform::FromUtf8(program.string());
    const struct {
        std::wstring line, expected;
    } cases[] = {
        {platform::FromUtf8(link.string()) + L" ZN_Start_Lanekeeper|RunAPMode:1",
         own + L" ZN_Start_Lanekeeper|RunAPMode:1"},
        {platform::FromUtf8(relative.string()), own},
        {own + L" /Service", own + L" /Service"},
        {L"/bin/sh /Service", L"/bin/sh /Service"},
        {L"\"" + platform::FromUtf8(link.string()) + L"\" /Service",
         L"\"" + platform::FromUtf8(link.string()) + L"\" /Service"},
        {L" /Session LPR", L" /Session LPR"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(startagent::WithOwnPathResolved(c.line, program), c.expected) << platform::ToUtf8(c.line);
}

// The shell's answer for the direct starts without a process record.
struct ShellCall {
    // The tests share this one object, so each fixture that installs FakeShell first resets it.
    // The default answer of 42 lies above 32 and so counts as a successful start; a test that
    // wants a failure sets `answer` itself.
    int calls = 0;
    std::string verb, file, parameters;
    int answer = 42;
} g_shell;

// Stands in for the shell: starts nothing, notes what it was asked and returns the prepared
// answer. Null parameters are noted as an empty text, so the tests can't tell the two apart; the
// show command is dropped.
int FakeShell(const char* verb, const char* file, const char* parameters, int) {
    ++g_shell.calls;
    g_shell.verb = verb;
    g_shell.file = file;
    g_shell.parameters = parameters ? parameters : "";
    return g_shell.answer;
}

// Launches with no agent recorded as running. The machine data folder points into the sandbox, so
// a request file written by mistake would show up at RequestFile(), and the fake shell counts the
// starts that would otherwise be real. The environment setting is put back when the fixture is
// destroyed, after TearDown.
class AgentStopped : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = OpenFolder("data");
        machine_ = std::make_unique<ScopedEnv>("LPR_MACHINE_DATA", data_.c_str());
        g_shell = ShellCall();
        startagent::SetShellExecuteForTesting(FakeShell);
    }
    void TearDown() override { startagent::SetShellExecuteForTesting(nullptr); }
    std::string RequestFile() const { return data_ + "/Sentrivon/VyrStartupAgent.ini"; }

    std::string data_;
    std::unique_ptr<ScopedEnv> machine_;
};

// Mode 1 asks for a service start. Without a running agent the answer is 1, and there is no
// fallback: neither a queued entry nor a direct start through the shell, unlike mode 0 in the
// tests below.
TEST_F(AgentStopped, ServiceRequestIsNotQueuedAndWritesNothing) {
    EXPECT_EQ(startagent::StartupAgentLaunchW(L"/opt/lpr/Centrex", L"/DVR", 1, nullptr), 1);
    EXPECT_FALSE(fs::exists(RequestFile()));
    EXPECT_EQ(g_shell.calls, 0);
}

TEST_F(AgentStopped, UserRequestWithARecordStartsAChildWhoseCommandLineIsTheArgumentText) {
    const std::string out = OpenFolder("direct") + "/started";
    // The double space and the quoted pair are there on purpose: if the library split the text and
    // joined it again, the spacing or the quotes could change and the comparison with the recorded
    // command line would fail.
    const std::string args = "record " + out + " /Service  \"two words\"";
    startagent::ProcessInformation info;
    // Giving a process record makes the library start a child of its own, so the caller can wait
    // for it and read its id; the shell is not used at all. The answer 3 is the same as for a
    // successful start through the shell.
    ASSERT_EQ(startagent::StartupAgentLaunchA(STARTAGENT_PROBE, args.c_str(), 0, &info), 3);
    ASSERT_TRUE(info.process);
    EXPECT_EQ(info.process.Wait(0xFFFFFFFFu), 0);
    EXPECT_EQ(info.processId, info.process.Id());
    EXPECT_EQ(ReadAll(out), std::to_string(geteuid()) + "\n" + args);
    EXPECT_EQ(g_shell.calls, 0);
}

// The shell's answer is judged by a limit: 33 is a start (3), 32 a failure (0). The verb depends
// on the system version: "runas" with the variable unset, "open" for the 5.1 setting.
TEST_F(AgentStopped, WithoutARecordTheShellStartsItAndItsCodeDecides) {
    struct Case {
        const char* version;
        int shellAnswer;
        const char* verb;
        int result;
    };
    const Case cases[] = {
        {nullptr, 33, "runas", 3},
        {nullptr, 32, "runas", 0},
        {"5.1/1/0/0", 33, "open", 3},
    };
    for (const Case& c : cases) {
        // Lives for one round only, so each case begins from the surrounding environment. A null
        // version removes the variable instead of setting it to an empty text.
        ScopedEnv version("LPR_OS_VERSION", c.version);
        g_shell.answer = c.shellAnswer;
        EXPECT_EQ(startagent::StartupAgentLaunchW(L"/opt/lpr/Vigilor", L"/Service /Session LPR", 0, nullptr),
                  c.result);
        EXPECT_EQ(g_shell.verb, c.verb);
        EXPECT_EQ(g_shell.file, "/opt/lpr/Vigilor");
        EXPECT_EQ(g_shell.parameters, "/Service /Session LPR");
    }
    EXPECT_FALSE(fs::exists(RequestFile())) << "nothing is queued while the agent is stopped";
}

// An empty argument text that was given is refused, in mode 0 as in mode 2. That differs from a
// null one, which the queueing test further down passes and gets accepted with an empty CmdLine.
TEST_F(AgentStopped, EmptyProgramOrGivenButEmptyArgumentsStartNothing) {
    startagent::ProcessInformation info;
    EXPECT_EQ(startagent::StartupAgentLaunchW(L"", L"/Service", 0, &info), 0);
    EXPECT_EQ(startagent::StartupAgentLaunchW(nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(startagent::StartupAgentLaunchW(L"/opt/lpr/Vigilor", L"", 0, nullptr), 0);
    EXPECT_EQ(startagent::StartupAgentLaunchW(L"/opt/lpr/Vigilor", L"", 2, nullptr), 0);
    EXPECT_EQ(g_shell.calls, 0);
    EXPECT_FALSE(info.process);
}

// Sessions, shells and logon processes of test accounts.
class Sessions : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip ends SetUp here but TearDown still runs; it then finds `running_` empty and does
        // nothing.
        if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "test accounts need root";
        ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-member", {"lprtest-share"}));
        folder_ = OpenFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // OpenFolder leaves the folder at 0755, where a program running as the member could not
        // create its output file. The sticky bit keeps accounts from removing each other's files.
        chmod(folder_.c_str(), 01777);  // the started programs of the member record here
    }
    // Ends and waits for each kept process, including those a test has already ended, so that no
    // process of a searched name is left for a later test to find.
    void TearDown() override {
        for (platform::ChildProcess& p : running_) {
            p.Terminate();
            p.Wait(0xFFFFFFFFu);
        }
    }
    // Each line gives a session number, its state and its account, as in "1 active root". Call it
    // once per test: a second call would build the new setting before the old one is destroyed,
    // and the old one's destructor would then put the earlier value back.
    void UseSessions(const std::string& lines) {
        const std::string file = folder_ + "/sessions";
        std::ofstream(file) << lines;
        sessions_ = std::make_unique<ScopedEnv>("LPR_SESSIONS_FILE", file.c_str());
    }
    // A waiting copy of the probe named `name`, run by `user` (null: root).
    platform::ChildProcess& Keep(const std::string& name, const char* user) {
        // Copies once per name: a second Keep of the same name in a test starts another process
        // from the same file.
        const std::string program = CopyProgram(STARTAGENT_PROBE, folder_, name);
        running_.push_back(Start({program, "wait"}, user));
        EXPECT_TRUE(running_.back());
        // It counts once the platform sees it under its own name.
        for (bool seen = false; !seen;) {
            // The launcher looks processes up by name, so returning before the listing shows both
            // this id and this name could let a test search too early and miss the process.
            for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
                seen = seen || (p.pid == running_.back().Id() && p.exeName == name);
        }
        return running_.back();
    }
    // The account must exist, since the lookup's result is used unchecked; SetUp has made sure of
    // "lprtest-member".
    uid_t Uid(const char* user) { return ::getpwnam(user)->pw_uid; }

    std::string folder_;
    std::unique_ptr<ScopedEnv> sessions_;
    std::list<platform::ChildProcess> running_;  // stable references
};

// The session table ties accounts to sessions: root's two copies count as session 1, the member's
// as session 2. Killing in session 2 must therefore end only the member's copy, though all three
// bear the same name.
TEST_F(Sessions, KillProcessEndsEveryInstanceOrOnlyThoseOfOneSession) {
    UseSessions("1 active root\n2 inactive lprtest-member\n");
    platform::ChildProcess& rootOne = Keep("sa_kill", nullptr);
    platform::ChildProcess& rootTwo = Keep("sa_kill", nullptr);
    platform::ChildProcess& member = Keep("sa_kill", "lprtest-member");
    startagent::VyrCreateProcess launcher;
    launcher.KillProcess("sa_kill", 2);
    // Waits for the member's end first, so the checks on root's copies are made after the kill has
    // taken effect. Wait(0) only polls and has no value while a process still runs.
    EXPECT_TRUE(member.Wait(0xFFFFFFFFu).has_value());
    EXPECT_FALSE(rootOne.Wait(0).has_value());
    EXPECT_FALSE(rootTwo.Wait(0).has_value());
    launcher.KillProcess("sa_kill", -1);
    EXPECT_TRUE(rootOne.Wait(0xFFFFFFFFu).has_value());
    EXPECT_TRUE(rootTwo.Wait(0xFFFFFFFFu).has_value());
}

TEST_F(Sessions, RunAsUserRunsUnderTheShellsAccount) {
    UseSessions("1 active lprtest-member\n");
    ScopedEnv shell("LPR_SHELL_PROCESS", "sa_shell");
    Keep("sa_shell", "lprtest-member");
    const std::string out = folder_ + "/user";
    const std::string args = "record " + out;
    startagent::VyrCreateProcess launcher;
    startagent::LaunchRequest request;
    request.exePath = STARTAGENT_PROBE;
    request.cmdLine = args.c_str();
    ASSERT_NE(launcher.RunAsUser(request), 0);
    EXPECT_EQ(request.result.process.Wait(0xFFFFFFFFu), 0);
    EXPECT_EQ(ReadAll(out), std::to_string(Uid("lprtest-member")) + "\n" + args);
}

// The cases build on each other and must keep their order. The first needs a logon process name
// held by the user's copy alone; root's copy joins in the second and stays for the third, where
// only the permission differs.
TEST_F(Sessions, AdminStartForAStandardUsersShellNeedsTheSystemTokenWhichIsRoots) {
    UseSessions("1 active lprtest-member\n");
    ScopedEnv shell("LPR_SHELL_PROCESS", "sa_shell");
    ScopedEnv logon("LPR_LOGON_PROCESS", "sa_admlogon");
    Keep("sa_shell", "lprtest-member");
    // The user's own program of the logon process's name lends nothing.
    Keep("sa_admlogon", "lprtest-member");
    const std::string out = folder_ + "/admin";
    const std::string args = "record " + out;
    struct Case {
        const char* what;
        bool rootLogon;
        bool allowSystemToken;
        bool started;
    };
    const Case cases[] = {
        {"only the user's process of that name", false, true, false},
        {"the system token not allowed", true, false, false},
        {"the logon process is root's", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two processes are kept before the loop, so the size is 2 in the second case and root's
        // copy is started; in the third it is 3 and no further copy is added.
        if (c.rootLogon && running_.size() < 3) Keep("sa_admlogon", nullptr);
        // A new launcher for each case, so `noTokenFound` can't carry over from the round before.
        startagent::VyrCreateProcess launcher;
        startagent::LaunchRequest request;
        request.exePath = STARTAGENT_PROBE;
        request.cmdLine = args.c_str();
        EXPECT_EQ(launcher.LaunchAdminApp(request, c.allowSystemToken) != 0, c.started);
        EXPECT_EQ(launcher.noTokenFound, !c.started);
        if (!c.started) {
            EXPECT_FALSE(request.result.process);
            continue;
        }
        ASSERT_TRUE(request.result.process);
        EXPECT_EQ(request.result.process.Wait(0xFFFFFFFFu), 0);
        EXPECT_EQ(ReadAll(out), "0\n" + args)
            << "an elevated start runs as root, never as the session's user";
    }
}

}  // namespace

namespace {

// The agent recorded as running in the service table, with nobody consuming the requests: what the
// library writes and signals stays to be read.
class AgentRecordedRunning : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "the service table needs root";
        // A folder apart from the "data" of AgentStopped, whose tests check that no request file
        // exists.
        data_ = OpenFolder("queued");
        machine_ = std::make_unique<ScopedEnv>("LPR_MACHINE_DATA", data_.c_str());
        // Only the table entry is made and its state set by hand; no agent process is started, so
        // nothing takes the queued entries out before the test reads them.
        platform::ServiceConfig config;
        config.commandLine = "/bin/true";
        ASSERT_TRUE(platform::InstallService("VyrStartupAgent", config));
        platform::ServiceStatus status;
        status.state = platform::ServiceState::Running;
        ASSERT_TRUE(platform::SetServiceStatus("VyrStartupAgent", status));
        ASSERT_EQ(startagent::QueryServiceState("VyrStartupAgent"), 2);
        g_shell = ShellCall();
        startagent::SetShellExecuteForTesting(FakeShell);
    }
    void TearDown() override {
        startagent::SetShellExecuteForTesting(nullptr);
        // TearDown also runs after a skipped SetUp, when no service was installed, hence the
        // second check for root.
        if (lpr_testing::RunningAsRoot()) platform::RemoveService("VyrStartupAgent");
    }
    std::string RequestFile() const { return data_ + "/Sentrivon/VyrStartupAgent.ini"; }

    std::string data_;
    std::unique_ptr<ScopedEnv> machine_;
};

TEST_F(Sessions, AnElevatedStartOnTheDesktopGetsTheSessionsDisplayAndRootsToken) {
    UseSessions("1 active lprtest-member\n");
    ScopedEnv shell("LPR_SHELL_PROCESS", "sa_dshell");
    ScopedEnv logon("LPR_LOGON_PROCESS", "sa_dlogon");
    {
        // Only the shell is started with display :7. The setting ends with this block, and the
        // caller then gets :3, so the value the started program reports tells whose display it was
        // given.
        ScopedEnv display("DISPLAY", ":7");
        Keep("sa_dshell", "lprtest-member");
    }
    Keep("sa_dlogon", nullptr);
    ScopedEnv callers("DISPLAY", ":3");
    struct Case {
        uint16_t showCmd;
        const char* display;
    };
    // With showCmd 1 the program must see the shell's :7. With 0 it runs without a display and
    // reports "-", so the caller's own :3 must not leak through either.
    for (const Case c : {Case{1, ":7"}, Case{0, "-"}}) {
        SCOPED_TRACE(c.showCmd);
        const std::string out = folder_ + "/display" + std::to_string(c.showCmd);
        const std::string args = "env DISPLAY " + out;
        startagent::VyrCreateProcess launcher;
        startagent::LaunchRequest request;
        request.exePath = STARTAGENT_PROBE;
        request.cmdLine = args.c_str();
        request.showCmd = c.showCmd;
        ASSERT_NE(launcher.LaunchAdminApp(request, true), 0);
        EXPECT_EQ(request.result.process.Wait(0xFFFFFFFFu), 0);
        EXPECT_EQ(ReadAll(out), std::string("0\n") + c.display);
    }
}

// With both process names unset there is no shell or logon process to lend a token. Mode 2 still
// succeeds, because the fixture runs as root and the program is started as the caller itself; the
// recorded 0 is root's id.
TEST_F(Sessions, AnAdministratorStartWithoutAnySessionProcessRunsAsTheRootCallerItself) {
    UseSessions("1 active lprtest-member\n");
    ScopedEnv shell("LPR_SHELL_PROCESS", nullptr);
    ScopedEnv logon("LPR_LOGON_PROCESS", nullptr);
    const std::string out = folder_ + "/caller";
    const std::string args = "record " + out;
    startagent::ProcessInformation info;
    ASSERT_EQ(startagent::StartupAgentLaunchA(STARTAGENT_PROBE, args.c_str(), 2, &info), 2);
    ASSERT_TRUE(info.process);
    EXPECT_EQ(info.process.Wait(0xFFFFFFFFu), 0);
    EXPECT_EQ(ReadAll(out), "0\n" + args);
}

TEST(AgentServiceState, AnUnreadableServiceTableIsToldApartFromAMissingAgent) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "the service table is root's";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-outsider", {}));
    // Expects 0 for an agent that is not installed, which relies on the fixture that installs one
    // having removed it again.
    EXPECT_EQ(startagent::QueryServiceState("VyrStartupAgent"), 0);
    // An account outside the installation's group cannot read the table, which is root's.
    EXPECT_EQ(RunToEnd({STARTAGENT_PROBE, "state", "VyrStartupAgent"}, "lprtest-outsider"), 5);
    // The same probe run by root gives 0, which shows that the 5 above comes from the account and
    // not from the probe.
    EXPECT_EQ(RunToEnd({STARTAGENT_PROBE, "state", "VyrStartupAgent"}), 0);
}

// The stored count is the index of the new entry and then goes up by one: "4" writes section AP4
// and leaves Count at 5. A missing or negative count is taken as 0. Mode 5 queues with the user
// requests as mode 0 does, while mode 1 uses the service sections and their own event.
TEST_F(AgentRecordedRunning, EntriesTakeTheCountAsIndexAndSignalTheirKind) {
    struct Case {
        const char* presetCount;  // null: no key
        int mode;
        const wchar_t* arguments;
        const wchar_t* section;
        const wchar_t* countSection;
        const char* event;
    };
    const Case cases[] = {
        {nullptr, 0, L"/Service", L"AP0", L"Startup", "VyreEvent_StartupAgent_CreateProcess"},
        {"-3", 0, nullptr, L"AP0", L"Startup", "VyreEvent_StartupAgent_CreateProcess"},
        {"4", 5, L"/Service", L"AP4", L"Startup", "VyreEvent_StartupAgent_CreateProcess"},
        {nullptr, 1, L"/DVR", L"ServiceAP0", L"ServiceAPStartup", "VyreEvent_SUAgent_CreateServiceProcess"},
    };
    for (const Case& c : cases) {
        fs::remove(RequestFile());
        // Makes the counting section exist with another key, so a null preset tests a missing
        // Count within a present section.
        platform::IniWriteString(RequestFile(), c.countSection, L"Other", L"1");
        if (c.presetCount)
            platform::IniWriteString(RequestFile(), c.countSection, L"Count",
                                     platform::FromUtf8(c.presetCount).c_str());
        // Created before the launch and held until the end of the round, so the signal set by the
        // launch is still there for the Wait(0) below, which only polls.
        platform::NamedEvent signal = startagent::CreateGlobalEvent(false, false, c.event, true);
        ASSERT_TRUE(signal);
        EXPECT_EQ(startagent::StartupAgentLaunchW(L"/opt/lpr/Lanekeeper", c.arguments, c.mode, nullptr), 2);
        EXPECT_EQ(platform::IniReadString(RequestFile(), c.section, L"ExePath", L"-"),
                  L"/opt/lpr/Lanekeeper");
        EXPECT_EQ(platform::IniReadString(RequestFile(), c.section, L"CmdLine", L"-"),
                  c.arguments ? c.arguments : L"");
        // Takes the index from the section's last character, so the cases must stay with single
        // digits: "AP4" gives 4 and a next count of 5.
        const std::wstring next = std::to_wstring(std::wstring(c.section).back() - L'0' + 1);
        EXPECT_EQ(platform::IniReadString(RequestFile(), c.countSection, L"Count", L""), next);
        EXPECT_TRUE(signal.Wait(0).IsSignaled()) << "the agent's signal is set";
        EXPECT_EQ(g_shell.calls, 0) << "a queued request starts nothing here";
    }
}

}  // namespace
