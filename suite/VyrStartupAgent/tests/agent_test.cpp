// The start-up agent running as the service "VyrStartupAgent": requests written by processes of a
// member of the installation's group and of an outsider, the installation's own relaunches that start
// and everything else that never does, programs that may and may not run, request files that are
// refused, and members that hold the request file's locks or take the agent's names first.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <tuple>

#include "platform/base/access.h"
#include "platform/base/ini.h"
#include "platform/proc/service.h"
#include "startagent/agent_launch.h"
#include "startagent/request_file.h"
#include "startagent/tests/fixture.h"
#include "startagent/winver.h"

namespace {

using namespace startagent_testing;

constexpr char kMember[] = "lprtest-member";
constexpr char kOutsider[] = "lprtest-outsider";
// How long a test waits for what the agent does; only a start or a line that never comes takes it.
constexpr int kLimitSeconds = 30;

// The pause between two looks of a wait: a test that looked again at once (reading the service table,
// opening the agent's events) would take a machine with few cores from the agent it waits for.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

uid_t Uid(const char* user) {
    const passwd* pw = ::getpwnam(user);
    return pw ? pw->pw_uid : 0;
}

// One start of a copy of the probe, as it recorded it.
struct Recorded {
    std::string program;
    uid_t uid;
    std::string commandLine;
    bool operator<(const Recorded& o) const {
        return std::tie(program, uid, commandLine) < std::tie(o.program, o.uid, o.commandLine);
    }
    bool operator==(const Recorded& o) const {
        return program == o.program && uid == o.uid && commandLine == o.commandLine;
    }
};

void PrintTo(const Recorded& r, std::ostream* out) {
    *out << r.program << " as " << r.uid << ": [" << r.commandLine << "]";
}

// A launch request: the program (a file name in the installation folder, or a path below it), its
// argument text and the launch mode (0 user, 1 service).
struct Request {
    std::string program;
    std::string arguments;
    int mode;
};

class RunningAgent : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "the service table and test accounts need root";
        ASSERT_TRUE(lpr_testing::EnsureTestAccount(kMember, {"lprtest-share"}));
        ASSERT_TRUE(lpr_testing::EnsureTestAccount(kOutsider, {}));
        // Before anything makes the runtime root's folders: they are shared with the test group.
        group_ = std::make_unique<ScopedEnv>("LPR_SHARED_GROUP", "lprtest-share");
        data_ = platform::RuntimeRoot() + "/data";
        machine_ = std::make_unique<ScopedEnv>("LPR_MACHINE_DATA", data_.c_str());
        // The agent's error lines reach its own output file.
        debug_ = std::make_unique<ScopedEnv>("LPR_DEBUG_OUTPUT", "stderr");
        // The programs' own paths are their resolved paths (a word standing for a program must be that).
        programs_ = fs::canonical(OpenFolder("programs")).string();
        outside_ = OpenFolder("outside");
        // Every copy of the probe that any account starts records itself here.
        starts_ = OpenFolder("starts");
        chmod(starts_.c_str(), 01777);
        marks_ = OpenFolder("marks");
        chmod(marks_.c_str(), 01777);
        startsEnv_ = std::make_unique<ScopedEnv>("STARTAGENT_PROBE_STARTS", starts_.c_str());
        SessionProcesses();

        platform::ServiceConfig config;
        config.commandLine = AgentCommandLine();
        ASSERT_TRUE(platform::InstallService(startagent::kAgentServiceName, config));
        ASSERT_TRUE(platform::StartService(startagent::kAgentServiceName));
        // Requests are queued once it runs (past its start wait) and holds both signals.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
        while (startagent::QueryServiceState(startagent::kAgentServiceName) != 2 ||
               !platform::NamedEvent::Open(std::string("Global\\") + startagent::kUserEventName) ||
               !platform::NamedEvent::Open(std::string("Global\\") + startagent::kServiceEventName)) {
            ASSERT_NE(startagent::QueryServiceState(startagent::kAgentServiceName), 1) << "the agent ended";
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the agent never became ready";
            Pause();
        }
    }
    void TearDown() override {
        if (!lpr_testing::RunningAsRoot()) return;
        platform::StopService(startagent::kAgentServiceName);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
        while (startagent::QueryServiceState(startagent::kAgentServiceName) != 1) {
            if (std::chrono::steady_clock::now() >= limit) {
                ADD_FAILURE() << "the agent never stopped";
                break;
            }
            Pause();
        }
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

    // A copy of the probe in the installation folder (or below it) under `relative`.
    std::string Installed(const std::string& relative) {
        const fs::path path = fs::path(programs_) / relative;
        fs::create_directories(path.parent_path());
        chmod(path.parent_path().c_str(), 0755);
        return CopyProgram(STARTAGENT_PROBE, path.parent_path().string(), path.filename().string());
    }

    // A folder of the member's own, open to every account.
    std::string MembersFolder(const std::string& name) {
        const std::string folder = marks_ + "/" + name;
        fs::create_directories(folder);
        EXPECT_EQ(chown(folder.c_str(), Uid(kMember), 0), 0);
        chmod(folder.c_str(), 0755);
        return folder;
    }
    // A link of the member's at `link` to `target`.
    std::string MembersLink(const std::string& target, const std::string& link) {
        fs::remove(link);
        fs::create_symlink(target, link);
        EXPECT_EQ(lchown(link.c_str(), Uid(kMember), static_cast<gid_t>(-1)), 0);
        return link;
    }

    // The starts of copies of the probe so far.
    std::vector<Recorded> Starts() const {
        std::vector<Recorded> all;
        for (const fs::directory_entry& e : fs::directory_iterator(starts_)) {
            const std::string name = e.path().filename().string();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) continue;
            const std::string text = ReadAll(e.path().string());
            const size_t lf = text.find('\n');
            all.push_back({name.substr(0, name.rfind('.')),
                           static_cast<uid_t>(std::stoul(text.substr(0, lf))), text.substr(lf + 1)});
        }
        std::sort(all.begin(), all.end());
        return all;
    }
    // Waits until every one of `wanted` has started, as many times as it is wanted.
    void AwaitStarts(const std::vector<Recorded>& wanted) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
        for (;;) {
            const std::vector<Recorded> now = Starts();
            bool all = true;
            for (const Recorded& w : wanted)
                all = all &&
                      std::count(now.begin(), now.end(), w) >= std::count(wanted.begin(), wanted.end(), w);
            if (all) return;
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "a start never came (see the agent's log)\n"
                                                               << AgentLog();
            ASSERT_EQ(startagent::QueryServiceState(startagent::kAgentServiceName), 2) << "the agent ended";
            Pause();
        }
    }

    std::string AgentLog() const {
        return ReadAll(platform::ServiceOutputFile(startagent::kAgentServiceName));
    }
    // Waits until the agent's output holds `line`.
    void AwaitOutput(const std::string& line) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
        while (AgentLog().find(line) == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "never logged: " << line << "\n"
                                                               << AgentLog();
            ASSERT_EQ(startagent::QueryServiceState(startagent::kAgentServiceName), 2) << "the agent ended";
            Pause();
        }
    }

    std::string RequestFile() const { return data_ + "/Sentrivon/VyrStartupAgent.ini"; }
    // An account's request through the library, as the probe's exit code.
    int RequestAs(const char* user, const Request& r) {
        return RunToEnd({STARTAGENT_PROBE, "launch", std::to_string(r.mode), r.program, r.arguments}, user);
    }
    // Waits until the file appears while the agent runs.
    // A refused start never comes: the limit only keeps a failing test from hanging the run.
    void AwaitFile(const std::string& file) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
        while (!fs::exists(file)) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << file << " never came (see the agent's log)";
            ASSERT_EQ(startagent::QueryServiceState(startagent::kAgentServiceName), 2) << "the agent ended";
            Pause();
        }
    }
    // Waits until the agent has removed every entry and reset both counts.
    void AwaitCleared() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
        for (;;) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the requests were never cleared\n"
                                                               << ReadAll(RequestFile()) << AgentLog();
            ASSERT_EQ(startagent::QueryServiceState(startagent::kAgentServiceName), 2) << "the agent ended";
            bool entries = false;
            for (const std::wstring& s : platform::IniSectionNames(RequestFile()))
                entries = entries || (s != L"Startup" && s != L"ServiceAPStartup");
            if (!entries && platform::IniReadInt(RequestFile(), L"Startup", L"Count", 0) == 0 &&
                platform::IniReadInt(RequestFile(), L"ServiceAPStartup", L"Count", 0) == 0)
                return;
            Pause();
        }
    }

    // Requests of a member and of an outsider: of all of them only the installation's own relaunches
    // start, each once, as root; everything else a member queues is dropped with a line naming it, and
    // nothing of the outsider's (who cannot queue) runs as root.
    void ExpectOnlyTheInstallationsOwnRelaunchesStart() {
        const std::string lanekeeper = Installed("Lanekeeper"), snapdesk = Installed("Snapdesk"),
                          vigilor = Installed("Vigilor"), centrex = Installed("Centrex");
        const std::string codec = Installed("tools/modelcodec");
        fs::create_symlink(codec, programs_ + "/Lanekeeper.link");
        const std::string other = Installed("sa_other");
        // A member's own links to the installation's programs, in a folder of its own.
        const std::string links = MembersFolder("links");
        const std::string lanekeeperLink = MembersLink(lanekeeper, links + "/Lanekeeper");
        const std::string vigilorLink = MembersLink(vigilor, links + "/Vigilor");
        // What Lanekeeper, Snapdesk, Vigilor and the lane core pass: a program's own argument text is its
        // whole command line when its path was not quoted.
        const std::vector<Request> own = {
            {lanekeeper, " /Service", 0},
            {lanekeeper, lanekeeper + " /Service", 1},
            {lanekeeper, "ZN_Start_Lanekeeper|RunAPMode:1 /Service", 0},
            {snapdesk, "/Service", 0},
            {snapdesk, "/Service", 1},
            {vigilor, "/Service  /Session LPR", 0},
            {vigilor, "/Service " + vigilor + " /Session LPR", 0},
            {centrex, "/DVR", 1},
        };
        const std::vector<Request> refused = {
            {codec, "decode /etc/shadow " + starts_ + "/shadow", 0},
            {codec, "decode /etc/shadow " + starts_ + "/shadow", 1},
            {programs_ + "/Lanekeeper.link", "/Service", 0},
            {other, "/Service", 0},
            {lanekeeper, "record " + starts_ + "/x", 0},
            {lanekeeper, "/Service extra", 1},
            {snapdesk, "/Service /Service", 0},
            {vigilor, "/Service /Session LPR -a \"" + codec + " decode\"", 0},
            {vigilor, "/Service /Session OTHER", 0},
            {vigilor, "/Service /Session LPR", 1},
            {centrex, "/DVR", 0},
            {centrex, "/DVR /x", 1},
            // The program's own path only as its resolved path: no link, no relative or other name.
            {lanekeeper, lanekeeperLink + " /Service", 0},
            {lanekeeper, lanekeeperLink + " /Service", 1},
            {lanekeeper, programs_ + "/../programs/Lanekeeper /Service", 1},
            {lanekeeper, "./Lanekeeper /Service", 0},
            {vigilor, "/Service " + vigilorLink + " /Session LPR", 0},
        };
        std::vector<Recorded> expected;
        for (size_t i = 0; i < std::max(own.size(), refused.size()); ++i) {
            if (i < refused.size()) {
                EXPECT_EQ(RequestAs(kMember, refused[i]), 2) << refused[i].program;
            }
            if (i < own.size()) {
                EXPECT_EQ(RequestAs(kMember, own[i]), 2) << own[i].program;
                expected.push_back({fs::path(own[i].program).filename().string(), 0, own[i].arguments});
            }
        }
        std::sort(expected.begin(), expected.end());
        ASSERT_NO_FATAL_FAILURE(AwaitStarts(expected));
        for (const Request& r : refused)
            ASSERT_NO_FATAL_FAILURE(AwaitOutput("for \"" + r.program + "\" " + r.arguments + " dropped: "));
        ASSERT_NO_FATAL_FAILURE(
            AwaitOutput("for \"" + codec + "\" decode /etc/shadow " + starts_ +
                        "/shadow dropped: not a program of the installation folder itself"));
        ASSERT_NO_FATAL_FAILURE(
            AwaitOutput("for \"" + lanekeeper + "\" " + lanekeeperLink +
                        " /Service dropped: not the arguments of Lanekeeper's own relaunch"));
        ASSERT_NO_FATAL_FAILURE(AwaitCleared());

        // An outsider can queue nothing: its user request starts the program as the outsider, its
        // service request starts nothing.
        EXPECT_EQ(RequestAs(kOutsider, {snapdesk, "/Service", 0}), 3);
        EXPECT_EQ(RequestAs(kOutsider, {centrex, "/DVR", 1}), 1);
        const uid_t outsider = Uid(kOutsider);
        ASSERT_NE(outsider, 0u);
        Recorded direct{"Snapdesk", outsider, snapdesk + " /Service"};
        ASSERT_NO_FATAL_FAILURE(AwaitStarts({direct}));
        expected.push_back(direct);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Starts(), expected) << "each of the installation's relaunches once, nothing else";
    }

    std::unique_ptr<ScopedEnv> group_, machine_, debug_, logon_, shell_, startsEnv_;
    std::string data_, programs_, outside_, starts_, marks_;
    platform::ChildProcess logonProcess_;
};

TEST_F(RunningAgent, OnlyTheInstallationsOwnRelaunchesStartAsRootOnce) {
    ASSERT_NO_FATAL_FAILURE(ExpectOnlyTheInstallationsOwnRelaunchesStart());
    struct stat st {};
    ASSERT_EQ(stat((data_ + "/Sentrivon").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 03070, 03070u)
        << "the request folder is the group's to write, and sticky: nobody replaces another's file";
    ASSERT_EQ(stat(data_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 022, 0u)
        << "the folder that holds it is root's alone: no member makes or renames a "
           "name in it";
}

TEST_F(RunningAgent, ProgramsOutsideTheInstallationOrChangeableByOthersNeverRun) {
    // Each a relaunch form of the installation, but in a place or of an owner that others may change.
    const std::string outsideCopy = CopyProgram(STARTAGENT_PROBE, outside_, "Snapdesk");
    fs::create_symlink(CopyProgram(STARTAGENT_PROBE, outside_, "Lanekeeper"), programs_ + "/Lanekeeper");
    const std::string open = Installed("Vigilor");
    chmod(open.c_str(), 0777);
    const std::string openFolder = programs_ + "/open";
    const std::string inner = Installed("open/Snapdesk");
    chmod(openFolder.c_str(), 0777);
    // Writable by a group other than root's: a member of that group could replace it.
    const std::string grouped = Installed("Snapdesk");
    ASSERT_EQ(chown(grouped.c_str(), 0, 1), 0);  // group 1 (daemon), not root's
    chmod(grouped.c_str(), 0775);
    const std::string good = Installed("Centrex");

    const std::vector<Request> refused = {{outsideCopy, "/Service", 0},
                                          {programs_ + "/Lanekeeper", "/Service", 0},
                                          {open, "/Service  /Session LPR", 0},
                                          {inner, "/Service", 0},
                                          {grouped, "/Service", 1}};
    for (const Request& r : refused) EXPECT_EQ(RequestAs(kMember, r), 2) << r.program;
    EXPECT_EQ(RequestAs(kMember, {good, "/DVR", 1}), 2);
    ASSERT_NO_FATAL_FAILURE(AwaitStarts({{"Centrex", 0, "/DVR"}}));
    ASSERT_NO_FATAL_FAILURE(AwaitCleared());
    for (const Request& r : refused)
        ASSERT_NO_FATAL_FAILURE(AwaitOutput("for \"" + r.program + "\" " + r.arguments + " dropped: "));
    EXPECT_EQ(Starts(), (std::vector<Recorded>{{"Centrex", 0, "/DVR"}}));
}

TEST_F(RunningAgent, LinkedOrOversizedRequestFilesAreRefusedAndKeptAside) {
    const std::string program = Installed("Snapdesk");
    char folder[260] = {};
    startagent::GetMakerAppDataFolder(nullptr, folder, sizeof folder, 1);
    ASSERT_TRUE(folder[0]);
    const std::string entry = "[Startup]\nCount=1\n[AP0]\nExePath=" + program + "\nCmdLine=/Service\n";
    const std::string target = outside_ + "/target.ini";
    struct Case {
        const char* what;
        bool link;
        bool membersFolder;  // a member's folder stands where the refused file is kept aside
    };
    for (const Case c : {Case{"linked", true, false}, Case{"oversized", false, false},
                         Case{"linked, a member's folder in the way", true, true}}) {
        const std::string aside = RequestFile() + ".refused";
        if (c.membersFolder) {
            fs::create_directory(aside);
            ASSERT_EQ(chown(aside.c_str(), Uid(kMember), static_cast<gid_t>(-1)), 0);
        }
        std::ofstream(target) << entry;
        if (c.link) {
            fs::create_symlink(target, RequestFile());
        } else {
            std::ofstream(RequestFile()) << entry << "; " << std::string(70 * 1024, 'x') << "\n";
        }
        platform::NamedEvent signal =
            startagent::CreateGlobalEvent(false, false, startagent::kUserEventName, true);
        ASSERT_TRUE(signal.Set());
        if (c.membersFolder) {
            ASSERT_NO_FATAL_FAILURE(AwaitOutput(
                aside + " was not a refused request file of this installation (a folder of account " +
                std::string(kMember)));
        }
        ASSERT_NO_FATAL_FAILURE(AwaitFile(aside));
        EXPECT_FALSE(fs::is_directory(fs::symlink_status(aside)))
            << c.what << ": the refused file is not kept aside";
        EXPECT_FALSE(fs::exists(fs::symlink_status(RequestFile()))) << c.what;
        EXPECT_EQ(ReadAll(target), entry) << c.what << ": the link's target is left alone";
        EXPECT_TRUE(Starts().empty()) << c.what;
        fs::remove(aside);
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

TEST_F(AgentWithoutSessionProcesses, OnlyTheInstallationsOwnRelaunchesStartAsRootOnce) {
    ExpectOnlyTheInstallationsOwnRelaunchesStart();
}

TEST_F(AgentWithoutSessionProcesses, AStartThatFailsIsLoggedWithItsReasonAndTheNextEntriesRun) {
    // Passes every check of the installation, but the system cannot run it.
    const std::string broken = programs_ + "/Lanekeeper";
    std::ofstream(broken) << "not a program\n";
    chmod(broken.c_str(), 0755);
    const std::string good = Installed("Snapdesk");
    EXPECT_EQ(RequestAs(kMember, {broken, "/Service", 0}), 2);
    EXPECT_EQ(RequestAs(kMember, {good, "/Service", 0}), 2);
    ASSERT_NO_FATAL_FAILURE(
        AwaitOutput("[VyrStartupAgent] \"" + broken + "\" /Service could not be started: Exec format error"));
    ASSERT_NO_FATAL_FAILURE(AwaitStarts({{"Snapdesk", 0, "/Service"}}));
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
    ASSERT_NO_FATAL_FAILURE(AwaitOutput("[VyrStartupAgent] request AP0 dropped: it names no program"));
    AwaitCleared();
}

// A member's folder in the request folder's place is not root's: the agent sets it aside, takes a
// folder of its own (sticky, open to the group) and starts what members queue there; nothing queued in
// the member's folder starts.
TEST_F(AgentWithoutSessionProcesses, AMembersFolderInTheRequestFoldersPlaceIsSetAside) {
    const std::string folder = data_ + "/Sentrivon";
    // Made whole beside it, then put in the place of the agent's folder (the agent never saw it as root's).
    const std::string members = data_ + "/members";
    fs::create_directories(members);
    // Shared with the installation's group as a member's folder would be, and open to no one else.
    const std::optional<gid_t> group = platform::SharedGroupId();
    ASSERT_TRUE(group.has_value());
    ASSERT_EQ(chown(members.c_str(), Uid(kMember), *group), 0);
    chmod(members.c_str(), 02770);
    const std::string snapdesk = Installed("Snapdesk");
    std::ofstream(members + "/VyrStartupAgent.ini")
        << "[ServiceAPStartup]\nCount=1\n[ServiceAP0]\nExePath=" << Installed("Centrex")
        << "\nCmdLine=/DVR\n";
    std::error_code ec;
    fs::rename(folder, data_ + "/agents", ec);  // none yet when the agent's first pass is still to come
    ASSERT_EQ(::rename(members.c_str(), folder.c_str()), 0) << std::strerror(errno);
    ASSERT_TRUE(startagent::CreateGlobalEvent(false, false, startagent::kServiceEventName, true).Set());
    ASSERT_NO_FATAL_FAILURE(AwaitOutput("platform: " + folder + " was not a folder of this installation"));
    EXPECT_EQ(RequestAs(kMember, {snapdesk, "/Service", 0}), 2);
    ASSERT_NO_FATAL_FAILURE(AwaitStarts({{"Snapdesk", 0, "/Service"}}));
    ASSERT_NO_FATAL_FAILURE(AwaitCleared());
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u) << "the request folder is root's own";
    EXPECT_EQ(st.st_mode & 01000, 01000u) << "and sticky";
    EXPECT_EQ(Starts(), (std::vector<Recorded>{{"Snapdesk", 0, "/Service"}}));
}

// A member keeping a link in the request file's place (put back every millisecond) makes no root request
// write through it nor read through it: the root-only file it points at (settings text, which a request
// read through the link would carry into the group's request file) stays as it was and stays out of the
// request file, and root's request is queued in a file of root's, which the agent starts.
TEST_F(AgentWithoutSessionProcesses, AMembersLinkInTheRequestFilesPlaceChangesNoRootFile) {
    const std::string secret = outside_ + "/secret";
    const std::string text = "[Secret]\nKey=root only\n";
    std::ofstream(secret) << text;
    chmod(secret.c_str(), 0600);
    const std::string ready = marks_ + "/link.kept";
    platform::ChildProcess keeper =
        Start({STARTAGENT_PROBE, "keeplink", secret, RequestFile(), ready}, kMember);
    ASSERT_TRUE(keeper);
    while (!fs::exists(ready)) ASSERT_FALSE(keeper.Wait(5).has_value()) << "the keeper ended";
    // The agent's passes would set the link aside as a refused request file (the member puts it back at
    // once): the agent waits, stopped between two passes, while root's request meets the link.
    const std::optional<platform::ServiceStatus> agentStatus =
        platform::QueryServiceStatus(startagent::kAgentServiceName);
    ASSERT_TRUE(agentStatus && agentStatus->pid > 0);
    const int agent = agentStatus->pid;
    ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(agent) + "/exe").filename(), "VyrStartupAgent");
    struct Resume {
        int pid = 0;
        ~Resume() {
            if (pid > 0) ::kill(pid, SIGCONT);
        }
    } resume;
    {
        platform::NamedMutex lock = startagent::CreateGlobalMutex(false, startagent::kRequestLockName, true);
        ASSERT_TRUE(startagent::WaitGlobalMutex(lock, 5000));
        ASSERT_EQ(::kill(agent, SIGSTOP), 0);
        resume.pid = agent;
        startagent::ReleaseGlobalMutex(lock);
    }
    struct stat st {};
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
    while (lstat(RequestFile().c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the member's link never stood in the place";
        Pause();
    }
    // Root's own request, as the installation's programs make it running as root.
    const std::string centrex = Installed("Centrex");
    EXPECT_EQ(RunToEnd({STARTAGENT_PROBE, "launch", "1", centrex, "/DVR"}), 2);
    EXPECT_EQ(ReadAll(secret), text) << "root wrote through the member's link";
    ASSERT_EQ(lstat(RequestFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "root's request is in a file of root's";
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(ReadAll(RequestFile()).find("root only"), std::string::npos)
        << "root read the file the member's link named into the group's request file";
    ::kill(agent, SIGCONT);
    resume.pid = 0;
    ASSERT_NO_FATAL_FAILURE(AwaitStarts({{"Centrex", 0, "/DVR"}}));
    // Root's requests after the file is root's own again.
    EXPECT_EQ(RunToEnd({STARTAGENT_PROBE, "launch", "0", Installed("Snapdesk"), "/Service"}), 2);
    ASSERT_NO_FATAL_FAILURE(AwaitStarts({{"Snapdesk", 0, "/Service"}}));
    ASSERT_NO_FATAL_FAILURE(AwaitCleared());
    keeper.Terminate();
    keeper.Wait(0xFFFFFFFFu);
    EXPECT_EQ(ReadAll(secret), text) << "root wrote through the member's link";
    ASSERT_EQ(stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(lstat(RequestFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(Starts(), (std::vector<Recorded>{{"Centrex", 0, "/DVR"}, {"Snapdesk", 0, "/Service"}}));
}

// When the agent cannot rewrite the request file without the entries it took (here an agent that may
// read the file but not write it or its folder), it starts none of them: they wait for a pass that can
// take them out, so that no entry is ever started twice.
TEST_F(AgentWithoutSessionProcesses, EntriesOfAFileThatCannotBeRewrittenDoNotStart) {
    const std::string data = OpenFolder("readonly-data");
    const std::string folder = data + "/Sentrivon";
    fs::create_directories(folder);
    chmod(folder.c_str(), 0755);
    const std::string file = folder + "/VyrStartupAgent.ini";
    const std::string entries =
        "[Startup]\nCount=1\n[AP0]\nExePath=" + Installed("Snapdesk") +
        "\nCmdLine=/Service\n[ServiceAPStartup]\nCount=1\n[ServiceAP0]\nExePath=" + Installed("Centrex") +
        "\nCmdLine=/DVR\n";
    std::ofstream(file) << entries;
    chmod(file.c_str(), 0644);
    platform::SpawnOptions options(STARTUP_AGENT,
                                   platform::JoinCommandLine({STARTUP_AGENT, "--install-folder", programs_}));
    options.token = platform::TokenForAccount(kMember, 1);
    options.environment = {{"LPR_MACHINE_DATA", data}};
    options.outputFile = marks_ + "/readonly-agent.log";
    options.endWithParent = true;
    platform::ChildProcess agent = platform::SpawnProcess(options);
    ASSERT_TRUE(agent);
    // Two passes that could not rewrite the file: the second one saw the same entries again.
    const std::string failed = "[VyrStartupAgent] cannot rewrite " + file;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
    for (;;) {
        const std::string log = ReadAll(options.outputFile);
        const size_t first = log.find(failed);
        if (first != std::string::npos && log.find(failed, first + 1) != std::string::npos) break;
        ASSERT_FALSE(agent.Wait(0).has_value()) << "the agent ended:\n" << log;
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no failed rewrite was logged:\n" << log;
        Pause();
    }
    // A pass starts its entries only after its rewrite: whatever the first pass started has started by
    // now, and has recorded itself once it is no longer running.
    for (bool running = true; running;) {
        running = false;
        for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
            running = running || p.exePath.rfind(programs_ + "/", 0) == 0;
        ASSERT_LT(std::chrono::steady_clock::now(), limit + std::chrono::seconds(kLimitSeconds))
            << "a program started by the agent never ended";
        if (running) Pause();
    }
    agent.Terminate();
    agent.Wait(0xFFFFFFFFu);
    EXPECT_EQ(ReadAll(file), entries);
    EXPECT_TRUE(Starts().empty()) << "an entry started although the file still holds it";
}

// While a member holds every lock file of the settings writers, an entry is still taken out of the
// request file and started exactly once: the agent's work on its copy needs nobody's lock.
TEST_F(AgentWithoutSessionProcesses, WithTheSettingsLocksHeldByAMemberAnEntryStartsExactlyOnce) {
    const std::string ready = marks_ + "/locks.held";
    platform::ChildProcess holder = Start({STARTAGENT_PROBE, "holdsettingslocks", ready}, kMember);
    ASSERT_TRUE(holder);
    while (!fs::exists(ready)) ASSERT_FALSE(holder.Wait(5).has_value()) << "the holder ended";
    // Queued as the library would, but written whole: the library's own write waits for those locks.
    {
        platform::NamedMutex lock = startagent::CreateGlobalMutex(false, startagent::kRequestLockName, true);
        ASSERT_TRUE(startagent::WaitGlobalMutex(lock, 5000));
        char folder[260] = {};
        startagent::GetMakerAppDataFolder(nullptr, folder, sizeof folder, 1);
        std::ofstream(RequestFile()) << "[Startup]\nCount=1\n[AP0]\nExePath=" << Installed("Snapdesk")
                                     << "\nCmdLine=/Service\n";
        startagent::ReleaseGlobalMutex(lock);
    }
    ASSERT_TRUE(startagent::CreateGlobalEvent(false, false, startagent::kUserEventName, true).Set());
    ASSERT_NO_FATAL_FAILURE(AwaitStarts({{"Snapdesk", 0, "/Service"}}));
    ASSERT_NO_FATAL_FAILURE(AwaitCleared());
    // One more request, started only after the agent's next pass: the first is not started again.
    {
        platform::NamedMutex lock = startagent::CreateGlobalMutex(false, startagent::kRequestLockName, true);
        ASSERT_TRUE(startagent::WaitGlobalMutex(lock, 5000));
        std::ofstream(RequestFile()) << "[ServiceAPStartup]\nCount=1\n[ServiceAP0]\nExePath="
                                     << Installed("Centrex") << "\nCmdLine=/DVR\n";
        startagent::ReleaseGlobalMutex(lock);
    }
    ASSERT_TRUE(startagent::CreateGlobalEvent(false, false, startagent::kServiceEventName, true).Set());
    ASSERT_NO_FATAL_FAILURE(AwaitStarts({{"Centrex", 0, "/DVR"}}));
    ASSERT_NO_FATAL_FAILURE(AwaitCleared());
    EXPECT_EQ(Starts(), (std::vector<Recorded>{{"Centrex", 0, "/DVR"}, {"Snapdesk", 0, "/Service"}}));
    holder.Terminate();
}

// A member holding the request file's lock (the group's mutex) neither stalls nor fails a root caller nor
// the agent: root's writers wait for each other on a lock of root's own and only briefly for the group's,
// and go on without it with a line. Root's request is queued, and the agent starts it once.
TEST_F(AgentWithoutSessionProcesses, AMembersHoldOnTheRequestLockStopsNoRootRequest) {
    const std::string ready = marks_ + "/lock.held";
    platform::ChildProcess holder =
        Start({STARTAGENT_PROBE, "hold", startagent::kRequestLockName, ready}, kMember);
    ASSERT_TRUE(holder);
    while (!fs::exists(ready)) ASSERT_FALSE(holder.Wait(5).has_value()) << "the holder ended";
    const std::string centrex = Installed("Centrex");
    platform::SpawnOptions options(
        STARTAGENT_PROBE, platform::JoinCommandLine({STARTAGENT_PROBE, "launch", "1", centrex, "/DVR"}));
    options.outputFile = marks_ + "/launch.out";
    options.endWithParent = true;
    options.environment = {{"LPR_DEBUG_OUTPUT", "stderr"}};
    platform::ChildProcess request = platform::SpawnProcess(options);
    ASSERT_TRUE(request);
    // The limit only keeps a request that waits for ever from hanging the run.
    const std::optional<int> code = request.Wait(kLimitSeconds * 1000);
    if (!code) request.Terminate();
    ASSERT_TRUE(code.has_value()) << "the root request still waits for the member's hold";
    EXPECT_EQ(*code, 2) << "root's service request was queued";
    EXPECT_NE(ReadAll(options.outputFile)
                  .find("[VyrStartupAgentLib] request for \"" + centrex +
                        "\": the request file's lock VyrMutex_StartupAgent_StartupIni is held by another "
                        "process; going on without it"),
              std::string::npos)
        << ReadAll(options.outputFile);
    ASSERT_NO_FATAL_FAILURE(AwaitStarts({{"Centrex", 0, "/DVR"}}));
    ASSERT_NO_FATAL_FAILURE(AwaitCleared());
    holder.Terminate();
    EXPECT_EQ(Starts(), (std::vector<Recorded>{{"Centrex", 0, "/DVR"}}));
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
        ASSERT_NO_FATAL_FAILURE(AwaitFile(marker));
        ASSERT_NO_FATAL_FAILURE(AwaitCleared());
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
