// Command-line splitting, starting real child processes (proc_test_helper), reading them back from the
// process list, ending them by name, and binding a run-time library.
#include "platform/proc/proc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/paths.h"
#include "platform/base/sandbox.h"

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
    // The arguments alone, as the watchdog's relaunch passes them: the command line is kept as is.
    const std::string report = RuntimePath("apart.txt");
    const std::string line = "/Service  /Session LPR report " + report;
    ChildProcess child = SpawnProcess({PROC_TEST_HELPER, line, ""});
    ASSERT_TRUE(child);
    EXPECT_EQ(child.Wait(10000), 0);
    auto lines = ReadLines(report);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], line);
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
