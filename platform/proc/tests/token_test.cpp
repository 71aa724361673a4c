// Tokens and starts under them, hidden starts, and ending processes by name within the caller's
// sandbox. Cases with a second account run children as test accounts and skip when not root.
#include "platform/proc/token.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/sandbox.h"
#include "platform/proc/proc.h"
#include "platform/testing/accounts.h"

namespace platform {
namespace {

// Given to the code under test through LPR_ADMIN_GROUP, so the case does not depend on the
// machine's own admin group.
constexpr char kAdminGroup[] = "lprtest-adm";

// Sets an environment variable for the children started meanwhile.
class ScopedEnv {
  public:
    // A null value unsets the variable for the scope. The name is kept as a pointer and must
    // outlive the object; the value may be a temporary's c_str(), since setenv copies it.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

  private:
    const char* name_;
    // Empty when the variable was not set, which differs from set to an empty string: the
    // destructor then unsets it again.
    std::optional<std::string> old_;
};

// A null user leaves the token unset, so the child runs as the caller. Returns the exit code, or
// -1 when the start failed or the wait gave no code.
int RunAs(const std::vector<std::string>& args, const char* user) {
    SpawnOptions options;
    options.commandLine = JoinCommandLine(args);
    if (user) options.token = TokenForAccount(user, 1);
    ChildProcess child = SpawnProcess(options);
    return child ? child.Wait(0xFFFFFFFFu).value_or(-1) : -1;
}

TEST(Tokens, RootIsFullAdminGroupMemberLimitedOthersDefault) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "needs root to run test accounts";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-admin", {kAdminGroup}));
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-member", {"lprtest-share"}));
    // The child works out its own elevation, so the group's name has to be in the environment it
    // inherits.
    ScopedEnv admins("LPR_ADMIN_GROUP", kAdminGroup);
    struct Case {
        const char* user;
        int expected;  // elevation type * 10 + 1 with a root linked token
    };
    // The admin group's member has elevation type 3 and a linked token of root: 3 * 10 + 1 = 31.
    // Root (2 * 10) and the plain member (1 * 10) have no such linked token, so their last digit
    // is 0.
    const Case cases[] = {{nullptr, 20}, {"lprtest-admin", 31}, {"lprtest-member", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user ? c.user : "root");
        EXPECT_EQ(RunAs({SERVICE_PROBE, "elevation"}, c.user), c.expected);
    }
    // Asked in the test process itself, which is root here.
    EXPECT_TRUE(CallerHoldsPrivileges());
}

TEST(Tokens, StartWithTokenRunsUnderItsIdsWithTheExactLineAndHiddenWithoutDisplay) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "needs root to start as another account";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount("lprtest-member", {"lprtest-share"}));
    const std::optional<AccessToken> token = TokenForAccount("lprtest-member", 1);
    ASSERT_TRUE(token);
    const std::string out = RuntimeRoot() + "/whoami";
    // Made by root and then opened to all accounts, because the probe writes it as the member, who
    // may not be allowed to create files in this folder.
    std::ofstream(out).close();
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    // Set here so that "none" below is the work of the hidden start and not of an environment that
    // had no display anyway.
    ScopedEnv display("DISPLAY", ":7");

    SpawnOptions options;
    options.program = SERVICE_PROBE;
    // The uneven spaces and the quoted words would not survive splitting the line and joining it
    // again, so the comparison below shows that it arrives unchanged. The first word differs from
    // the program, which is given separately.
    options.commandLine = "probe  whoami " + out + "   \"two  words\"";
    options.token = token;
    // 0 asks for a hidden start.
    options.showCommand = 0;
    ChildProcess child = SpawnProcess(options);
    ASSERT_TRUE(child);
    ASSERT_EQ(child.Wait(0xFFFFFFFFu), 0);

    std::ifstream in(out);
    std::string ids, line, shown;
    std::getline(in, ids);
    std::getline(in, line);
    std::getline(in, shown);
    // The first line is uid, gid, then as many groups as there are; the loop reads until the line
    // ends.
    std::istringstream fields(ids);
    uid_t uid = 0;
    gid_t gid = 0, g = 0;
    fields >> uid >> gid;
    std::vector<gid_t> groups;
    while (fields >> g) groups.push_back(g);
    // The system promises no order for a process's groups, while the comparison with the token's
    // list depends on it.
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(uid, token->uid);
    EXPECT_EQ(gid, token->gid);
    EXPECT_EQ(groups, token->groups);
    EXPECT_EQ(line, options.commandLine);
    EXPECT_EQ(shown, "none");
}

TEST(Tokens, OnlyRootStartsAsAnotherAccount) {
    if (lpr_testing::RunningAsRoot()) GTEST_SKIP() << "the refusal is for other accounts";
    SpawnOptions options;
    options.commandLine = JoinCommandLine({SERVICE_PROBE, "elevation"});
    AccessToken root;
    options.token = root;
    EXPECT_FALSE(SpawnProcess(options));
    // EPERM tells the refusal from a program that could not be started for another reason.
    EXPECT_EQ(errno, EPERM);
}

TEST(Sessions, ComeFromTheProviderFileElseOneActiveSessionAndFindTheirShellByName) {
    {
        // Unsets a provider file that the test's surroundings may have set.
        ScopedEnv none("LPR_SESSIONS_FILE", nullptr);
        const std::vector<SessionInfo> sessions = EnumerateSessions();
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_TRUE(sessions[0].active);
        EXPECT_EQ(ActiveConsoleSession(), sessions[0].id);
        EXPECT_EQ(SessionProcessName(SessionProcess::Logon), "WINLOGON");
        EXPECT_EQ(SessionProcessName(SessionProcess::Shell), "EXPLORER");
    }
    const std::string file = RuntimeRoot() + "/sessions";
    const std::string me = CurrentProcessToken().userName;
    // The line starting with # is not a session: three lines give two sessions, and 3 is the
    // active one.
    std::ofstream(file) << "# id state user\n0 inactive nobody\n3 active " << me << "\n";
    ScopedEnv provider("LPR_SESSIONS_FILE", file.c_str());
    ScopedEnv shell("LPR_SHELL_PROCESS", "proc_test_helper");
    EXPECT_EQ(EnumerateSessions().size(), 2u);
    EXPECT_EQ(ActiveConsoleSession(), 3u);
    ChildProcess helper = SpawnProcess({"", JoinCommandLine({PROC_TEST_HELPER, "sleep"})});
    ASSERT_TRUE(helper);
    // 0 means not found yet; the helper needs a moment until it runs under its own name, so the
    // lookup is repeated.
    int shellPid = 0;
    while ((shellPid = FindSessionProcess(3, SessionProcess::Shell)) == 0) ::usleep(1000);
    // The shell's token is the session user's.
    const std::optional<AccessToken> token = TokenOfProcess(shellPid, 3);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->uid, CurrentProcessToken().uid);
    EXPECT_EQ(token->session, 3u);
    // Session 0 belongs to nobody, while the helper runs as the current user.
    EXPECT_EQ(FindSessionProcess(0, SessionProcess::Shell), 0) << "another user's session";
    // Ended and waited for first, or the lookup at the end of the case could still find this
    // helper.
    helper.Terminate();
    helper.Wait(0xFFFFFFFFu);
    // A shell under another sandbox root is another machine's: it lends this one neither token nor display.
    ChildProcess other;
    {
        // Set only around the start: the child keeps the other root, while this process is back in
        // its own for the lookups.
        ScopedEnv root("LPR_SANDBOX_ROOT", (RuntimeRoot() + "/other").c_str());
        other = SpawnProcess({"", JoinCommandLine({PROC_TEST_HELPER, "sleep"})});
    }
    ASSERT_TRUE(other);
    // Waits until the other helper is listed under its name; before that, finding no shell would
    // prove nothing.
    auto running = [&] {
        for (const ProcessInfo& p : EnumerateProcesses())
            if (p.pid == other.Id() && p.exeName == "proc_test_helper") return true;
        return false;
    };
    while (!running()) ::usleep(1000);
    EXPECT_EQ(FindSessionProcess(3, SessionProcess::Shell), 0);
    other.Terminate();
}

TEST(Sessions, TheLogonProcessOfAStandardUsersSessionIsRootsNeverTheUsers) {
    if (!lpr_testing::RunningAsRoot() || !lpr_testing::EnsureTestAccount("lprtest-member", {"lprtest-share"}))
        GTEST_SKIP() << "needs root and a second account";
    const std::string file = RuntimeRoot() + "/member-session";
    // One session, 4, owned by the member; the member's token below is made for the same number.
    std::ofstream(file) << "4 active lprtest-member\n";
    ScopedEnv provider("LPR_SESSIONS_FILE", file.c_str());
    // A copy under a name of its own, which no other test runs; the member may run it.
    const std::string program = RuntimeRoot() + "/tk_session";
    std::filesystem::copy_file(PROC_TEST_HELPER, program, std::filesystem::copy_options::overwrite_existing);
    ::chmod(program.c_str(), 0755);
    ::chmod(RuntimeRoot().c_str(), 0755 | S_ISGID);
    // Both roles get the same program name, so only the account a process runs as can tell the
    // logon process from the shell.
    ScopedEnv logon("LPR_LOGON_PROCESS", "tk_session");
    ScopedEnv shell("LPR_SHELL_PROCESS", "tk_session");
    // The user runs a program of the logon process's name; it is the session's shell, not its logon.
    SpawnOptions asMember("", JoinCommandLine({program, "sleep"}));
    asMember.token = TokenForAccount("lprtest-member", 4);
    // Ends the child with the test even when a failed assertion leaves the case early.
    asMember.endWithParent = true;
    ChildProcess member = SpawnProcess(asMember);
    ASSERT_TRUE(member);
    while (FindSessionProcess(4, SessionProcess::Shell) != member.Id()) ::usleep(1000);
    // The loop above has already found this process as the shell, so 0 here is a refusal and not a
    // late start.
    EXPECT_EQ(FindSessionProcess(4, SessionProcess::Logon), 0) << "the user's own process lends no token";

    SpawnOptions asRoot("", JoinCommandLine({program, "sleep"}));
    asRoot.endWithParent = true;
    ChildProcess system = SpawnProcess(asRoot);
    ASSERT_TRUE(system);
    int logonPid = 0;
    while ((logonPid = FindSessionProcess(4, SessionProcess::Logon)) == 0) ::usleep(1000);
    // Two processes of this name run now, and the one picked must be root's.
    EXPECT_EQ(logonPid, system.Id());
    EXPECT_EQ(TokenOfProcess(logonPid, 4)->uid, 0u);
    member.Terminate();
    system.Terminate();
    // Waited for, so that neither process outlives the case.
    member.Wait(0xFFFFFFFFu);
    system.Wait(0xFFFFFFFFu);
}

TEST(ShellVerbs, RunasGoesThroughTheElevationHelperOtherwiseItOpens) {
    const std::string out = RuntimeRoot() + "/verb";
    // With no display of its own, the test can only see "display" when the helper's env command
    // set it.
    ScopedEnv display("DISPLAY", nullptr);
    // The helper stands in for an elevation prompt; that it ran shows in the display it hands on.
    struct Case {
        const char* verb;
        const char* helper;
        const char* shown;
    };
    // Without a helper, runas starts the program directly; with one, the program is started
    // through it. The last case sets a helper too, but open does not use it.
    const Case cases[] = {{"runas", nullptr, "none"},
                          {"runas", "/usr/bin/env DISPLAY=:9", "display"},
                          {"open", "/usr/bin/env DISPLAY=:9", "none"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + " / " + (c.helper ? c.helper : "no helper"));
        ScopedEnv helper("LPR_ELEVATION_HELPER", c.helper);
        ChildProcess child = ShellExecuteVerb(c.verb, SERVICE_PROBE, "whoami " + out, "", 1);
        ASSERT_TRUE(child);
        ASSERT_EQ(child.Wait(0xFFFFFFFFu), 0);
        // Read only after the child ended with 0; each run truncates the file, so nothing of the
        // previous case remains.
        std::ifstream in(out);
        std::string ids, line, shown;
        std::getline(in, ids);
        std::getline(in, line);
        std::getline(in, shown);
        EXPECT_EQ(shown, c.shown);
        // Only the arguments are compared, since the program's own word in front of them is not
        // what this case checks.
        EXPECT_NE(line.find("whoami " + out), std::string::npos);
    }
}

TEST(Version, ReportDefaultsToTheNewestReleaseAndFollowsTheSetting) {
    struct Case {
        const char* setting;
        uint32_t major, minor, productType, architecture, suiteMask;
    };
    // A setting reads major.minor/product type/architecture/suite mask, in decimal:
    // "5.2/3/0/32768" gives 5, 2, 3, 0 and 0x8000. A setting that cannot be read gives the same
    // report as none.
    const Case cases[] = {{nullptr, 10, 0, 1, 9, 0},
                          {"6.1/1/9/0", 6, 1, 1, 9, 0},
                          {"5.2/3/0/32768", 5, 2, 3, 0, 0x8000},
                          {"garbage", 10, 0, 1, 9, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        ScopedEnv version("LPR_OS_VERSION", c.setting);
        const VersionReport r = PlatformVersion();
        EXPECT_EQ(r.major, c.major);
        EXPECT_EQ(r.minor, c.minor);
        EXPECT_EQ(r.productType, c.productType);
        EXPECT_EQ(r.architecture, c.architecture);
        EXPECT_EQ(r.suiteMask, c.suiteMask);
        EXPECT_TRUE(r.ntFamily);
    }
}

TEST(KillByName, SparesTheSameProgramInAnotherSandbox) {
    std::optional<ChildProcess> other;
    {
        // A sibling of this sandbox's root, not a folder inside it; the variable is restored
        // before the second helper starts.
        ScopedEnv elsewhere("LPR_SANDBOX_ROOT", (RuntimeRoot() + "-other").c_str());
        other = SpawnProcess({"", JoinCommandLine({PROC_TEST_HELPER, "sleep"})});
    }
    ChildProcess mine = SpawnProcess({"", JoinCommandLine({PROC_TEST_HELPER, "sleep"})});
    ASSERT_TRUE(*other);
    ASSERT_TRUE(mine);
    // Both have started once their command lines are readable under the program's own name.
    auto started = [](int pid) {
        for (const ProcessInfo& p : EnumerateProcesses())
            if (p.pid == pid && p.exeName == "proc_test_helper") return true;
        return false;
    };
    while (!started(other->Id()) || !started(mine.Id())) ::usleep(1000);
    // The name matches but the path does not, so nothing is ended and both helpers run on.
    EXPECT_EQ(TerminateProcessesByName("proc_test_helper", "/elsewhere/proc_test_helper"), 0);
    // Two helpers of this name are running, but only the one in the caller's sandbox is ended and
    // counted.
    EXPECT_EQ(TerminateProcessesByName("proc_test_helper"), 1);
    EXPECT_TRUE(mine.Wait(0xFFFFFFFFu).has_value());
    // A wait of 0 returns at once, without an exit code while the process still runs.
    EXPECT_FALSE(other->Wait(0).has_value()) << "another sandbox's process runs on";
    // The call by name spares this helper, so it is ended through its own handle.
    other->Terminate();
}

}  // namespace
}  // namespace platform
