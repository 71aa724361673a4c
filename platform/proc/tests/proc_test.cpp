// Command-line splitting, starting real child processes (proc_test_helper), reading them back from the
// process list, ending them by name, and binding a run-time library.
#include "platform/proc/proc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/sandbox.h"
#include "platform/proc/process_life.h"
#include "platform/testing/wait_until.h"

using namespace platform;

namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

const ProcessInfo* Find(const std::vector<ProcessInfo>& list, int pid) {
    for (const ProcessInfo& p : list)
        if (p.pid == pid) return &p;
    return nullptr;
}

// Whether a process has a handler for the signal (its "SigCgt" mask in /proc).
bool CatchesSignal(int pid, int sig) {
    for (const std::string& line : ReadLines("/proc/" + std::to_string(pid) + "/status"))
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

}  // namespace

TEST(CommandLineTest, SplitsByWindowsRules) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"prog a  b\t", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\Vigilor.exe\"  /Session LPR",
         {"C:\\Program Files\\Vigilor.exe", "/Session", "LPR"}},
        {"C:\\dir\\prog.exe x", {"C:\\dir\\prog.exe", "x"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},          // 3 backslashes + quote: 1 backslash, literal quote
        {"p a\\\\\\\\\"b c\"", {"p", "a\\\\b c"}},  // 4 backslashes + quote: 2 backslashes, quote groups
        {"p a\\b\\", {"p", "a\\b\\"}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p \"\" x", {"p", "", "x"}},
        {"ZN_Start_Lanekeeper|RunAPMode:1", {"ZN_Start_Lanekeeper|RunAPMode:1"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLineTest, JoinSplitsBackToTheSameArguments) {
    const std::vector<std::string> args = {"/opt/lpr dir/prog", "",       "plain",  "two words",
                                           "q\"uote",           "tail\\", "a\\\"b", "tab\there",
                                           "\\\\server\\share"};
    std::string line = JoinCommandLine(args);
    EXPECT_EQ(SplitCommandLine(line), args) << line;
}

TEST(ProcessTest, ChildReadsItsExactCommandLineFolderAndNoInheritedDescriptors) {
    const std::string report = RuntimePath("report.txt");
    const std::string folder = RuntimePath("work folder");
    std::filesystem::create_directories(folder);
    // A descriptor without close-on-exec that the child must not get.
    int leak = open("/dev/null", O_RDONLY);
    ASSERT_GE(leak, 3);
    const std::string line =
        Quoted(PROC_TEST_HELPER) + "  report " + Quoted(report) + " \"two words\"  x\\\"y ";
    ChildProcess child = SpawnProcess({"", line, folder});
    close(leak);
    ASSERT_TRUE(child) << std::strerror(errno);
    EXPECT_EQ(child.Wait(10000), 0);
    auto lines = ReadLines(report);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], line);
    EXPECT_EQ(lines[1], std::filesystem::canonical(folder).string());
    EXPECT_EQ(lines[2], std::string(PROC_TEST_HELPER) + "|report|" + report + "|two words|x\"y");
    std::istringstream fds(lines[3]);
    for (int fd; fds >> fd;) EXPECT_LT(fd, 3) << lines[3];
}

TEST(ProcessTest, ProgramGivenApartFromItsArguments) {
    // The arguments alone, as the watchdog's relaunch passes them: the command line is kept as is, and
    // with programFirst the program's own path stands in argv[0] (so process lists name it), once.
    const std::string report = RuntimePath("apart.txt");
    const std::string helper = PROC_TEST_HELPER;
    const std::string name = std::filesystem::path(helper).filename().string();
    struct Case {
        std::string line;
        bool programFirst;
        std::string argv;
    };
    const Case cases[] = {
        {"/Service  /Session LPR report " + report, false, "/Service|/Session|LPR|report|" + report},
        {"/Service  /Session LPR report " + report, true, helper + "|/Service|/Session|LPR|report|" + report},
        {" /Session LPR report " + report, true, helper + "|/Session|LPR|report|" + report},
        {Quoted(helper) + " report " + report, true, helper + "|report|" + report},
        {name + " report " + report, true, helper + "|report|" + report},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + (c.programFirst ? " (program first)" : ""));
        SpawnOptions options(helper, c.line);
        options.programFirst = c.programFirst;
        ChildProcess child = SpawnProcess(options);
        ASSERT_TRUE(child);
        EXPECT_EQ(child.Wait(10000), 0);
        auto lines = ReadLines(report);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], c.line);
        EXPECT_EQ(lines[2], c.argv);
    }
}

TEST(ProcessTest, AnOutputFileGivesTheProgramStreamsOfItsOwn) {
    const std::string log = RuntimePath("own-streams.log");
    SpawnOptions options(PROC_TEST_HELPER, JoinCommandLine({PROC_TEST_HELPER, "sleep"}));
    options.outputFile = log;
    ChildProcess child = SpawnProcess(options);
    ASSERT_TRUE(child) << std::strerror(errno);
    const std::string fds = "/proc/" + std::to_string(child.Id()) + "/fd/";
    EXPECT_EQ(std::filesystem::read_symlink(fds + "0"), "/dev/null");
    EXPECT_EQ(std::filesystem::read_symlink(fds + "1"), std::filesystem::canonical(log));
    EXPECT_EQ(std::filesystem::read_symlink(fds + "2"), std::filesystem::canonical(log));
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(child.Terminate());
    child.Wait(10000);

    // Never through a link.
    const std::string link = RuntimePath("own-streams.link");
    std::filesystem::remove(link);
    std::filesystem::create_symlink(log, link);
    options.outputFile = link;
    EXPECT_FALSE(SpawnProcess(options));
    EXPECT_EQ(errno, ELOOP);
}

TEST(ProcessTest, SpawnFailuresAndExitCodes) {
    EXPECT_FALSE(SpawnProcess({"", "/nonexistent/program x", ""}));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(SpawnProcess({"", "no-such-program-anywhere", ""}));
    EXPECT_FALSE(SpawnProcess({PROC_TEST_HELPER, "x exit 0", "/nonexistent/folder"}));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(SpawnProcess({"", "", ""}));

    ChildProcess three = SpawnProcess({PROC_TEST_HELPER, "helper exit 3", ""});
    ASSERT_TRUE(three);
    EXPECT_EQ(three.Wait(10000), 3);
    EXPECT_EQ(three.Wait(0), 3);

    ChildProcess sleeper = SpawnProcess({PROC_TEST_HELPER, "helper sleep", ""});
    ASSERT_TRUE(sleeper);
    EXPECT_EQ(sleeper.Wait(0), std::nullopt);
    EXPECT_TRUE(sleeper.Terminate());
    EXPECT_EQ(sleeper.Wait(10000), 128 + 9);
    EXPECT_FALSE(sleeper.Terminate());
}

TEST(ProcessTest, SpawnEnumerateAndTerminateByNameRoundTrip) {
    // A copy under a name of its own, so that ending "by name" hits no other test's children.
    const std::string name = "lpr_helper_" + std::to_string(getpid());
    const std::string copy = RuntimePath(name);
    std::filesystem::copy_file(PROC_TEST_HELPER, copy, std::filesystem::copy_options::overwrite_existing);
    const std::string line = Quoted(copy) + " sleep \"with blanks\"  and\\\\ \"quo\"\"te\"";
    ChildProcess first = SpawnProcess({"", line, ""});
    ChildProcess second = SpawnProcess({copy, "other sleep", ""});
    ChildProcess third = SpawnProcess({copy, "", ""});  // as the worker is started: no command line
    ASSERT_TRUE(first && second && third);

    auto list = EnumerateProcesses();
    const ProcessInfo* p = Find(list, first.Id());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->exeName, name);
    EXPECT_EQ(p->parentPid, getpid());
    ASSERT_TRUE(p->commandLine.has_value());
    EXPECT_EQ(*p->commandLine, line);
    ASSERT_NE(Find(list, second.Id()), nullptr);
    EXPECT_EQ(Find(list, second.Id())->commandLine, std::optional<std::string>("other sleep"));
    ASSERT_NE(Find(list, third.Id()), nullptr);
    EXPECT_EQ(Find(list, third.Id())->commandLine, std::optional<std::string>(""));
    // A process we did not start reads as its arguments joined, the same text it sees itself.
    const ProcessInfo* self = Find(list, getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->commandLine, std::optional<std::string>(CurrentCommandLine()));
    EXPECT_EQ(self->exePath, ExecutablePath().string());

    EXPECT_EQ(TerminateProcessesByName(name.substr(0, name.size() - 1)), 0);
    EXPECT_EQ(TerminateProcessesByName(name), 3);
    for (ChildProcess* c : {&first, &second, &third}) EXPECT_EQ(c->Wait(10000), 128 + 9);
    list = EnumerateProcesses();
    EXPECT_EQ(Find(list, first.Id()), nullptr);
    EXPECT_EQ(TerminateProcessesByName(name), 0);
}

// A child between the fork and the exec of a start (here one that never execs) is not yet a process of
// its own: scans list its parent alone, with the parent's command line, until the exec.
TEST(ProcessTest, AForkedCopyIsNotListedBeforeItsExec) {
    const std::string line = Quoted(PROC_TEST_HELPER) + " copy \"of itself\"";
    ChildProcess parent = SpawnProcess({"", line, ""});
    ASSERT_TRUE(parent);
    const std::string children =
        "/proc/" + std::to_string(parent.Id()) + "/task/" + std::to_string(parent.Id()) + "/children";
    int copy = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (copy == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the helper never forked";
        std::ifstream(children) >> copy;
    }
    const std::vector<ProcessInfo> list = EnumerateProcesses();
    EXPECT_EQ(Find(list, copy), nullptr);
    ASSERT_NE(Find(list, parent.Id()), nullptr);
    EXPECT_EQ(Find(list, parent.Id())->commandLine, std::optional<std::string>(line));
    bool seen = false;
    ForEachProcessCommandLine(
        [&](int pid, const std::string&, const std::string&) { seen = seen || pid == copy; });
    EXPECT_FALSE(seen);
    EXPECT_TRUE(TerminateProcessById(copy));
    EXPECT_TRUE(parent.Terminate());
    EXPECT_EQ(parent.Wait(10000), 128 + 9);
}

// A process whose main thread has ended while another runs on (as a killed process is on its way out,
// its descriptors and locks still open) still runs: scans list it with its program and command line
// until its last thread has ended.
TEST(ProcessTest, AProcessRunsUntilItsLastThreadHasEnded) {
    const std::string line = Quoted(PROC_TEST_HELPER) + " main-ends \"on its own\"";
    ChildProcess child = SpawnProcess({"", line, ""});
    ASSERT_TRUE(child);
    const int pid = child.Id();
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    ASSERT_TRUE(platform::testing::WaitUntil(
        [&] {
            std::string text;
            std::getline(std::ifstream(stat), text);
            const size_t close = text.rfind(')');
            return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
        },
        60000))
        << "the helper's main thread never ended";
    const std::vector<ProcessInfo> list = EnumerateProcesses();
    const ProcessInfo* p = Find(list, pid);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->exePath, std::filesystem::canonical(PROC_TEST_HELPER).string());
    EXPECT_EQ(p->commandLine, std::optional<std::string>(line));
    std::optional<std::string> scanned;
    ForEachProcessCommandLine([&](int seen, const std::string&, const std::string& commandLine) {
        if (seen == pid) scanned = commandLine;
    });
    EXPECT_EQ(scanned, std::optional<std::string>(line));
    EXPECT_TRUE(child.Terminate());
    EXPECT_EQ(child.Wait(10000), 128 + 9);
    EXPECT_EQ(Find(EnumerateProcesses(), pid), nullptr);
}

// A killed process whose memory is being taken down still holds its descriptors and locks, though its
// program can no longer be read: scans that saw it list it with its program until it lets go of them.
TEST(ProcessTest, AKilledProcessRunsUntilItsLocksAreFree) {
    const std::string lockFile = RuntimePath("large.lock");
    ASSERT_TRUE(std::ofstream(lockFile).good());
    const int lock = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    const std::string line = Quoted(PROC_TEST_HELPER) + " large " + Quoted(lockFile);
    ChildProcess child = SpawnProcess({"", line, ""});
    ASSERT_TRUE(child);
    const int pid = child.Id();
    ASSERT_TRUE(platform::testing::WaitUntil(
        [&] {
            if (flock(lock, LOCK_EX | LOCK_NB) != 0) return true;
            flock(lock, LOCK_UN);
            return child.Wait(0).has_value();
        },
        60000));
    ASSERT_FALSE(child.Wait(0).has_value()) << "the helper could not hold its memory and lock";
    const std::string program = std::filesystem::canonical(PROC_TEST_HELPER).string();
    const std::vector<ProcessInfo> running = EnumerateProcesses();
    const ProcessInfo* before = Find(running, pid);
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(before->exePath, program);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int scans = 0;
    std::string unnamed;
    ASSERT_TRUE(platform::testing::WaitUntil(
        [&] {
            ++scans;
            const std::vector<ProcessInfo> list = EnumerateProcesses();
            const ProcessInfo* p = Find(list, pid);
            if (p && p->exePath != program && unnamed.empty())
                unnamed = "scan " + std::to_string(scans) + " listed it as \"" + p->exePath + "\"";
            return p == nullptr;
        },
        60000));
    EXPECT_EQ(unnamed, "");
    EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0) << "gone after " << scans << " scans, its lock still held";
    close(lock);
    EXPECT_EQ(child.Wait(10000), 128 + 9);
}

TEST(ProcessTest, TerminateByIdAndDroppedChildrenAreReaped) {
    int pid;
    {
        ChildProcess child = SpawnProcess({PROC_TEST_HELPER, "helper sleep", ""});
        ASSERT_TRUE(child);
        pid = child.Id();
    }  // dropping the handle leaves it running
    ASSERT_NE(Find(EnumerateProcesses(), pid), nullptr);
    EXPECT_TRUE(TerminateProcessById(pid));
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        ReapChildren();
        gone = access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    EXPECT_FALSE(TerminateProcessById(pid));
}

// A process whose starter ends: a middle process starts the program (from a thread of its own that
// ends first, when asked) and is then killed; the program must end with it. Started from a thread
// that ended, the program must still be running before the middle process goes.
TEST(ProcessTest, HelpersEndWithTheProcessThatStartedThem) {
    struct Case {
        const char* name;
        std::string commandLine;
        bool option;      // SpawnOptions::endWithParent
        bool fromThread;  // started by a thread of the middle process that ends at once
    };
    const Case cases[] = {
        {"helper that asks for it", JoinCommandLine({PROC_TEST_HELPER, "sleep"}), false, false},
        {"any program started with the option", "/bin/sleep 1000", true, false},
        {"helper started by a thread that ended", JoinCommandLine({PROC_TEST_HELPER, "sleep"}), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t middle = fork();
        ASSERT_GE(middle, 0);
        if (middle == 0) {
            ChildProcess child;
            auto start = [&] {
                SpawnOptions options;
                options.commandLine = c.commandLine;
                options.endWithParent = c.option;
                child = SpawnProcess(options);
            };
            if (c.fromThread) {
                std::thread([&] {
                    start();
                    // The thread ends once the helper listens for the news of its starter's end.
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (child && !CatchesSignal(child.Id(), SIGRTMAX) &&
                           std::chrono::steady_clock::now() < deadline)
                        sched_yield();
                }).join();
                // Until the thread is gone for the kernel too, that is until its end was told.
                while (std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                     std::filesystem::directory_iterator{}) > 1)
                    sched_yield();
            } else {
                start();
            }
            const int pid = child.Id();
            if (write(fds[1], &pid, sizeof pid) != sizeof pid) _exit(1);
            for (;;) pause();
        }
        close(fds[1]);
        int pid = -1;
        ASSERT_EQ(read(fds[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
        close(fds[0]);
        ASSERT_GT(pid, 0);
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        ASSERT_GE(pidfd, 0);
        pollfd ended{pidfd, POLLIN, 0};
        EXPECT_EQ(poll(&ended, 1, 0), 0) << "running while its starter runs";
        kill(middle, SIGKILL);
        waitpid(middle, nullptr, 0);
        ended.revents = 0;
        EXPECT_EQ(poll(&ended, 1, 20000), 1) << "ended with its starter";
        if (!(ended.revents & POLLIN)) kill(pid, SIGKILL);
        close(pidfd);
    }
}

TEST(ProcessTest, HelperWhoseStarterIsAlreadyGoneEndsAtOnce) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        EndWithParent(getpid());  // a starter that is not its parent (any more)
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kParentGoneExitCode);
}

TEST(SharedLibraryTest, MissingLibraryOrFunctionIsNotAvailable) {
    SharedLibrary lib = SharedLibrary::Load(PROC_TEST_LIB);
    ASSERT_TRUE(lib) << lib.Error();
    auto add = lib.Function<int(int, int)>("ProcTestAdd");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(lib.Function<int(int, int)>("NoSuchFunction"), nullptr);
    EXPECT_FALSE(lib.Error().empty());

    SharedLibrary missing = SharedLibrary::Load(RuntimePath("libHostaid.so"));
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.Error().empty());
    EXPECT_EQ(missing.Symbol("RegisterWatchDog"), nullptr);
    SharedLibrary moved = std::move(lib);
    EXPECT_FALSE(lib);
    EXPECT_TRUE(moved);
}

// A program shows signs of life while it runs or waits for a processor; none while it sleeps on what
// never comes or while it is stopped, whatever its helper does then. A process seen for the first time
// shows one. The children: one that spins, one that sleeps for good, and a second spinner as a helper.
TEST(LifeWatchTest, RunningIsASignOfLifeSleepingForGoodAndStoppedAreNot) {
    std::vector<pid_t> children;
    const auto child = [&children](bool spin) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (;;)
                if (!spin) pause();
        }
        children.push_back(pid);
        return static_cast<int>(pid);
    };
    const int spinner = child(true), sleeper = child(false), helper = child(true);
    ASSERT_GT(spinner, 0);
    ASSERT_GT(sleeper, 0);
    ASSERT_GT(helper, 0);
    const auto state = [](int pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
    };
    LifeWatch spinning, sleeping, stopped, helped;
    EXPECT_TRUE(sleeping.Look(sleeper, {})) << "a process seen for the first time";
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return state(sleeper) == 'S'; }, 60000));
    sleeping.Look(sleeper, {});
    // The spinner's next sign of life is the clock: the sleeper did nothing meanwhile.
    spinning.Look(spinner, {});
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return spinning.Look(spinner, {}); }, 60000));
    EXPECT_FALSE(sleeping.Look(sleeper, {}));
    // A sleeping program whose helper works shows the helper's signs of life.
    helped.Look(sleeper, {helper});
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return helped.Look(sleeper, {helper}); }, 60000));
    // Stopped: none, also while its helper works.
    ASSERT_EQ(kill(spinner, SIGSTOP), 0);
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return state(spinner) == 'T'; }, 60000));
    stopped.Look(spinner, {helper});
    LifeWatch clock;
    clock.Look(helper, {});
    ASSERT_TRUE(platform::testing::WaitUntil([&] { return clock.Look(helper, {}); }, 60000));
    EXPECT_FALSE(stopped.Look(spinner, {helper}));
    EXPECT_TRUE(ReadProcessActivity(spinner).stopped);
    for (const pid_t pid : children) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_FALSE(ReadProcessActivity(spinner).present) << "an ended process";
}
