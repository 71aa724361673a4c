// The road of a frame from the host to the host's result callback and back again, across real
// processes: the host program loads the recognition library from its installation, the library starts
// the OCR worker from "VyrLPR_DL", the worker reads the frames with the generated networks. Every
// lane must report each of its texts exactly once and nothing else, also when the worker is killed
// midway, and the host must end by itself.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/access.h"
#include "platform/base/sandbox.h"
#include "platform/kobj/kobj.h"
#include "platform/kobj/object_file.h"
#include "platform/proc/proc.h"
#include "platform/testing/accounts.h"
#include "platform/testing/wait_until.h"
#include "tools/lanehost/installation.h"
#include "tools/lanehost/tests/group_root.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The host program run in an installation, its standard output and error read line by line; `env`
// adds variables to its environment; `user`, when given, is the account it runs as (the test runs as
// root).
class Host {
  public:
    Host(const fs::path& folder, const std::vector<std::string>& args,
         const std::map<std::string, std::string>& env = {}, const char* user = nullptr) {
        const passwd* account = user ? getpwnam(user) : nullptr;
        if (user && !account) return;
        const uid_t uid = account ? account->pw_uid : 0;
        const gid_t gid = account ? account->pw_gid : 0;
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string program = (folder / lanehost::kHostProgram).string();
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        const pid_t test = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            platform::EndWithParent(test);
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            close(fds[0]);
            close(fds[1]);
            if (chdir(folder.c_str()) != 0) _exit(126);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            if (user && (initgroups(user, gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(125);
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~Host() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    // Reads what is there, waiting up to `ms` for more; false at the end of the output.
    bool Read(int ms) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        pending_.append(buf, size_t(n));
        for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
            lines.push_back(pending_.substr(0, nl));
            pending_.erase(0, nl + 1);
        }
        return true;
    }

    // Reads to the end of the output and reaps the host; -1 when it has not ended within the time.
    int Finish(int seconds) {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end && Read(100)) {
        }
        int status = 0;
        while (Clock::now() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    std::string All() const {
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        return all;
    }

    std::vector<std::string> lines;

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    std::string pending_;
};

struct Reading {
    int lane;
    std::string text;
    bool fault;
};

// The recognitions among the host's lines ("lane  3  text 1234  box ...").
std::vector<Reading> Readings(const std::vector<std::string>& lines) {
    static const std::regex line(R"(^lane +(\d+) +text (\S*) +box .*)");
    std::vector<Reading> out;
    for (const std::string& l : lines) {
        std::smatch m;
        if (std::regex_match(l, m, line))
            out.push_back({std::stoi(m[1]), m[2], l.find("FAULT") != std::string::npos});
    }
    return out;
}

// Each lane read each text exactly once, and read nothing else.
void ExpectEveryTextOncePerLane(const std::vector<Reading>& readings, int lanes,
                                const std::vector<std::string>& texts) {
    std::map<std::pair<int, std::string>, int> count;
    for (const Reading& r : readings) {
        EXPECT_FALSE(r.fault) << "lane " << r.lane << " read " << r.text;
        ++count[{r.lane, r.text}];
    }
    for (int lane = 0; lane < lanes; ++lane)
        for (const std::string& t : texts)
            EXPECT_EQ((count[{lane, t}]), 1) << "lane " << lane << " text " << t;
    EXPECT_EQ(count.size(), size_t(lanes) * texts.size());
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts) all += (all.empty() ? "" : ",") + t;
    return all;
}

// The worker processes of this installation.
std::vector<int> Workers(const fs::path& folder) {
    std::vector<int> pids;
    const std::string program = (folder / lanehost::kWorkerFolder / lanehost::kWorkerProgram).string();
    for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
        if (p.exePath == program) pids.push_back(p.pid);
    return pids;
}

class RoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::path(platform::RuntimePath("road")) /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        lanehost::InstallOptions install;
        install.builtFolder = ROAD_BUILT_FOLDER;
        install.folder = folder;
        std::string error;
        ASSERT_TRUE(lanehost::LayOutInstallation(install, &error)) << error;
        ASSERT_TRUE(
            fs::exists(folder / "VyrLPR_DL/Model/OpenVINO" / lanehost::kCountry / "LPDModelFP16.bin"));
    }
    fs::path folder;
};

TEST_F(RoadTest, FourFullSizeLanesReadEveryTextOnce) {
    const std::vector<std::string> texts = {"1234", "5671", "2345", "6712"};
    Host host(folder, {"--lanes", "4", "--size", "1920x1080", "--fps", "25", "--limit", "60", "--texts",
                       Joined(texts)});
    const int code = host.Finish(120);
    std::string all;
    for (const std::string& l : host.lines) all += l + "\n";
    ASSERT_EQ(code, 0) << all;
    ExpectEveryTextOncePerLane(Readings(host.lines), 4, texts);
    EXPECT_TRUE(Workers(folder).empty()) << "the worker outlived the library";
}

// When the worker cannot make its engine from damaged model files, the host names that as the reason
// why nothing was read, once its limit has passed (counted from when the road started: the start of
// the library and its worker, up to half a minute on a loaded machine, does not eat it).
TEST_F(RoadTest, DamagedModelIsNamedWhenNothingIsRead) {
    const fs::path description =
        folder / "VyrLPR_DL/Model/OpenVINO" / lanehost::kCountry / "LPDModelFP16.bin";
    std::string whole;
    {
        std::ifstream in(description, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(description, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
    Host host(folder,
              {"--lanes", "1", "--size", "640x480", "--fps", "25", "--limit", "30", "--texts", "1234"});
    EXPECT_EQ(host.Finish(120), 1);
    std::string all;
    for (const std::string& l : host.lines) all += l + "\n";
    EXPECT_NE(
        all.find("lanehost: nothing was read: the worker reports: no deep-learning engine for country 0"),
        std::string::npos)
        << all;
}

TEST_F(RoadTest, SixteenLanesSurviveTheWorkerKilledMidway) {
    const std::vector<std::string> texts = {"1234", "5671", "2345", "6712", "3456", "7123"};
    const int lanes = 16;
    // The host ends by itself once every lane read every text. Its time limit only ends a road that
    // stopped, far above what a loaded machine needs, yet short of the test runner's own limit: a
    // stopped road then ends with the host's account of the texts each lane missed. The waits below
    // end with the host at the latest.
    constexpr int kHostLimitSeconds = 360;
    Host host(folder, {"--lanes", "16", "--size", "640x480", "--fps", "25", "--limit",
                       std::to_string(kHostLimitSeconds), "--texts", Joined(texts)});

    // A third of the readings in, the worker is killed.
    const auto deadline = Clock::now() + std::chrono::seconds(kHostLimitSeconds);
    while (Readings(host.lines).size() < size_t(lanes) * texts.size() / 3 && Clock::now() < deadline)
        ASSERT_TRUE(host.Read(100)) << "the host ended early";
    const std::vector<int> first = Workers(folder);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(kill(first[0], SIGKILL), 0);
    const size_t beforeKill = Readings(host.lines).size();
    ASSERT_LT(beforeKill, size_t(lanes) * texts.size());

    // The library starts a new worker by itself, and readings flow again.
    std::vector<int> second;
    while (Clock::now() < deadline) {
        second = Workers(folder);
        if (second.size() == 1 && second[0] != first[0]) break;
        ASSERT_TRUE(host.Read(100)) << "the host ended while the worker was down";
    }
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
    const size_t atRestart = Readings(host.lines).size();

    const int code = host.Finish(kHostLimitSeconds + 60);
    std::string all;
    for (const std::string& l : host.lines) all += l + "\n";
    ASSERT_EQ(code, 0) << all;
    const std::vector<Reading> readings = Readings(host.lines);
    EXPECT_GT(beforeKill, 0u);
    EXPECT_GT(readings.size(), atRestart) << "nothing was read after the restart";
    ExpectEveryTextOncePerLane(readings, lanes, texts);
    EXPECT_TRUE(Workers(folder).empty()) << "the worker outlived the library";
}

// A relative runtime root is the same folder for the host and the worker it starts in another folder.
TEST_F(RoadTest, RelativeSandboxRootReadsAsAnAbsoluteOne) {
    const std::vector<std::string> texts = {"1234", "5671"};
    Host host(folder, {"--lanes", "2", "--size", "640x480", "--limit", "120", "--texts", Joined(texts)},
              {{"LPR_SANDBOX_ROOT", "relative-root"}});
    ASSERT_EQ(host.Finish(180), 0) << host.All();
    ExpectEveryTextOncePerLane(Readings(host.lines), 2, texts);
    EXPECT_TRUE(fs::is_directory(folder / "relative-root"));
    EXPECT_FALSE(fs::exists(folder / lanehost::kWorkerFolder / "relative-root")) << "the worker's own root";
    EXPECT_TRUE(Workers(folder).empty()) << "the worker outlived the library";
}

// A second host on a runtime root whose worker a live host uses is refused and says why; the first
// host reads its own plates only, to the end.
TEST_F(RoadTest, SecondHostOnOneRootIsRefused) {
    const std::vector<std::string> texts = {"1234", "5671", "2345", "6712"};
    const std::map<std::string, std::string> root = {{"LPR_SANDBOX_ROOT", (folder / "shared-root").string()}};
    Host first(
        folder,
        {"--lanes", "1", "--size", "640x480", "--fps", "2", "--limit", "300", "--texts", Joined(texts)},
        root);
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    while (Readings(first.lines).empty() && Clock::now() < deadline)
        ASSERT_TRUE(first.Read(100)) << "the first host ended early\n" << first.All();
    Host second(folder, {"--lanes", "1", "--size", "640x480", "--limit", "20", "--texts", "7654"}, root);
    EXPECT_EQ(second.Finish(60), 3) << second.All();
    EXPECT_NE(second.All().find("is held by another host, process "), std::string::npos) << second.All();
    EXPECT_TRUE(Readings(second.lines).empty()) << second.All();
    ASSERT_EQ(first.Finish(300), 0) << first.All();
    ExpectEveryTextOncePerLane(Readings(first.lines), 1, texts);
    EXPECT_TRUE(Workers(folder).empty()) << "a worker outlived its host";
}

// A member of the installation's group cuts every event and mutex file of a root host's runtime root,
// or writes zeros over them, while the host reads: reading goes on, the host ends by itself within its
// limit, and no worker of it is left.
TEST_F(RoadTest, EventAndMutexFilesSpoiledByAMemberDoNotStopTheRoad) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "running as another account needs root";
    constexpr char kGroup[] = "lprtest-share";
    constexpr char kMember[] = "lprtest-member";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount(kMember, {kGroup}));
    for (const char* how : {"cut", "zero"}) {
        SCOPED_TRACE(how);
        // Below /tmp, where the member may reach it: the runtime root is the group's, as on a site.
        const lanehost::testing::GroupRoot place(kGroup);
        ASSERT_TRUE(place.Ok());
        const fs::path root = place.Root();
        const std::map<std::string, std::string> env = {{"LPR_SANDBOX_ROOT", root.string()},
                                                        {"LPR_SHARED_GROUP", kGroup}};
        const std::vector<std::string> texts = {"1234", "5671", "2345", "6712", "3456", "7123"};
        constexpr int kLanes = 2, kLimitSeconds = 120;
        Host host(folder,
                  {"--lanes", std::to_string(kLanes), "--size", "640x480", "--limit",
                   std::to_string(kLimitSeconds), "--texts", Joined(texts)},
                  env);
        const auto deadline = Clock::now() + std::chrono::seconds(kLimitSeconds);
        while (Readings(host.lines).size() < 2 && Clock::now() < deadline)
            ASSERT_TRUE(host.Read(100)) << "the host ended early\n" << host.All();

        platform::SpawnOptions spoil;
        spoil.commandLine = platform::JoinCommandLine({ACCESS_PROBE, "spoil", how});
        spoil.token = platform::TokenForAccount(kMember, 1);
        for (const auto& [name, value] : env) spoil.environment.emplace_back(name, value);
        platform::ChildProcess member = platform::SpawnProcess(spoil);
        ASSERT_TRUE(member);
        EXPECT_EQ(member.Wait(60000), 0) << "the member spoiled no event or no mutex file";

        const int code = host.Finish(kLimitSeconds + 30);
        ASSERT_NE(code, -1) << "the host did not end\n" << host.All();
        EXPECT_EQ(code, 0) << host.All();
        ExpectEveryTextOncePerLane(Readings(host.lines), kLanes, texts);
        EXPECT_TRUE(Workers(folder).empty()) << "a worker outlived its host";
    }
}

// The host's limit holds whatever its worker does: a worker stopped as soon as it runs holds the start
// and every wait on it, and the host ends all the same, shortly after its limit, with its worker.
TEST_F(RoadTest, LimitHoldsWhateverTheWorkerDoes) {
    Host host(folder, {"--lanes", "1", "--size", "640x480", "--limit", "2", "--texts", "1234"});
    std::vector<int> stopped;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (stopped.empty() && Clock::now() < deadline) {
        stopped = Workers(folder);
        if (stopped.empty()) {
            ASSERT_TRUE(host.Read(1)) << "the host ended before its worker ran\n" << host.All();
        }
    }
    ASSERT_EQ(stopped.size(), 1u);
    kill(stopped[0], SIGSTOP);
    EXPECT_EQ(host.Finish(60), 1) << host.All();
    EXPECT_NE(
        host.All().find("lanehost: the run did not end within its limit of 2 s and 10 s more to end; ended "
                        "with its worker"),
        std::string::npos)
        << host.All();
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return Workers(folder).empty(); }, 30000))
        << "the stopped worker outlived its host";
}

// A root host and a member's host on one runtime root as a site has it (in memory, both roots root's
// alone, root's programs having run there before): their lanes never cross. With root's host running,
// the member's host is refused and says why (root's claim, which it sees but can neither open nor
// hold); with the member's host running first, root's host takes back the names its worker uses and
// reads its own lanes only, each text once and without a fault, and the member's host reads none of
// root's texts.
TEST_F(RoadTest, AMembersHostNeverSharesTheRootHostsLanes) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "running as another account needs root";
    constexpr char kGroup[] = "lprtest-share";
    constexpr char kMember[] = "lprtest-member";
    ASSERT_TRUE(lpr_testing::EnsureTestAccount(kMember, {kGroup}));
    const lanehost::testing::GroupRoot place(kGroup);
    ASSERT_TRUE(place.Ok());
    // The installation where the member may run it, root's and the group's.
    std::string error;
    const fs::path installation = place.LayOutInstallation(ROAD_BUILT_FOLDER, &error);
    ASSERT_FALSE(installation.empty()) << error;
    const fs::path root = "/dev/shm/lprtest-lanes-" + std::to_string(getpid());
    fs::create_directories(root);
    ASSERT_EQ(chown(root.c_str(), 0, place.Group()), 0);
    ASSERT_EQ(chmod(root.c_str(), 02750), 0);
    struct Remove {
        fs::path root;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(root, ec);
            fs::remove_all(root.string() + ".state", ec);
        }
    } remove{root};
    const std::map<std::string, std::string> env = {{"LPR_SANDBOX_ROOT", root.string()},
                                                    {"LPR_SHARED_GROUP", kGroup}};
    // The member's host says why it is refused on its error output (the installation's process log is
    // root's).
    std::map<std::string, std::string> memberEnv = env;
    memberEnv["LPR_DEBUG_OUTPUT"] = "stderr";
    const std::vector<std::string> rootTexts = {"1234", "5671", "2345", "6712"};
    const std::vector<std::string> memberTexts = {"7654", "4321", "3176"};
    const auto args = [](const std::vector<std::string>& texts, int limit) {
        return std::vector<std::string>{"--lanes", "2",          "--size",  "640x480",
                                        "--fps",   "2",          "--limit", std::to_string(limit),
                                        "--texts", Joined(texts)};
    };
    const auto readsOnly = [](const std::vector<Reading>& readings, const std::vector<std::string>& own) {
        for (const Reading& r : readings)
            EXPECT_NE(std::find(own.begin(), own.end(), r.text), own.end())
                << "lane " << r.lane << " read " << r.text << ", another host's text";
    };
    // While root's host reads: the objects it shares with its worker are root's alone (owner-only), none
    // another account's.
    const auto rootsObjectsAreItsOwn = [&] {
        int seen = 0;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / "kobj")) {
            const std::string name = e.path().filename().string();
            // What root set aside (another account's objects, a whole kind folder of its) is no longer used.
            if (!e.is_regular_file() || name.rfind("VA_OCR_", 0) != 0 ||
                e.path().string().find(".refused.") != std::string::npos)
                continue;
            struct stat st {};
            ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u) << e.path();
            EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
            ++seen;
        }
        EXPECT_GT(seen, 0) << "no objects of root's host";
    };
    {
        SCOPED_TRACE("root's host first");
        Host rootHost(installation, args(rootTexts, 120), env);
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (Readings(rootHost.lines).empty() && Clock::now() < deadline)
            ASSERT_TRUE(rootHost.Read(100)) << "root's host ended early\n" << rootHost.All();
        rootsObjectsAreItsOwn();
        Host member(installation, args(memberTexts, 20), memberEnv, kMember);
        EXPECT_EQ(member.Finish(60), 3) << member.All();
        EXPECT_NE(member.All().find("is held by root's host, process "), std::string::npos) << member.All();
        EXPECT_TRUE(Readings(member.lines).empty()) << member.All();
        ASSERT_EQ(rootHost.Finish(150), 0) << rootHost.All();
        ExpectEveryTextOncePerLane(Readings(rootHost.lines), 2, rootTexts);
    }
    {
        SCOPED_TRACE("the member's host first");
        Host member(installation, args(memberTexts, 90), memberEnv, kMember);
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (Readings(member.lines).empty() && Clock::now() < deadline)
            ASSERT_TRUE(member.Read(100)) << "the member's host ended early\n" << member.All();
        Host rootHost(installation, args(rootTexts, 120), env);
        const auto deadline2 = Clock::now() + std::chrono::seconds(120);
        while (Readings(rootHost.lines).empty() && Clock::now() < deadline2)
            ASSERT_TRUE(rootHost.Read(100)) << "root's host ended early\n" << rootHost.All();
        rootsObjectsAreItsOwn();
        ASSERT_EQ(rootHost.Finish(150), 0) << rootHost.All();
        ExpectEveryTextOncePerLane(Readings(rootHost.lines), 2, rootTexts);
        member.Finish(120);
        readsOnly(Readings(member.lines), memberTexts);
    }
    EXPECT_TRUE(Workers(installation).empty()) << "a worker outlived its host";
}

}  // namespace
