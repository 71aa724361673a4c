// The stop of a program that runs outside its unit: every process of exactly that program file is
// asked to end through its own stop, again while one is left, and the tool answers only once none is
// left or the time limit is over. Another installation's copy of the same name is left running. A
// program that its watchdog keeps starting again (it ends at once) is stopped for good: its
// registrations are withdrawn, another program's stay.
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

#include "hostaid/host_rules.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/proc/proc.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_folder.h"
#include "platform/testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::WaitUntil;

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

class StopProgram : public ::testing::Test {
  protected:
    void SetUp() override { folder_ = platform::testing::FreshTestFolder("stopprogram"); }

    // The probe placed as <installation>/Lanekeeper.
    fs::path Place(const std::string& installation) {
        const fs::path program = folder_ / installation / "Lanekeeper";
        fs::create_directories(program.parent_path());
        fs::copy_file(STOPPROGRAM_PROBE, program, fs::copy_options::overwrite_existing);
        return program;
    }

    // Starts the program in a mode and waits until it takes SIGTERM.
    platform::ChildProcess Start(const fs::path& program, const std::string& mode, const fs::path& marker) {
        platform::SpawnOptions options(program.string(),
                                       platform::JoinCommandLine({program.string(), mode, marker.string()}));
        options.endWithParent = true;
        platform::ChildProcess child = platform::SpawnProcess(options);
        EXPECT_TRUE(child.IsValid());
        EXPECT_TRUE(WaitUntil([&] { return ReadAll(marker).find("ready") != std::string::npos; }));
        return child;
    }

    int Tool(const std::string& arguments) {
        const std::string line =
            "'" STOPPROGRAM_TOOL "' " + arguments + " >'" + (folder_ / "out").string() + "' 2>&1";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path folder_;
};

TEST_F(StopProgram, EndsEveryCopyOfTheProgramThroughItsOwnStopAndNoOtherInstallations) {
    const fs::path mine = Place("installed");
    const fs::path other = Place("other");
    struct Case {
        fs::path program;
        const char* mode;
    };
    const std::vector<Case> cases = {{mine, "orderly"}, {mine, "late"}, {other, "orderly"}};
    std::vector<platform::ChildProcess> children;
    for (size_t i = 0; i < cases.size(); ++i)
        children.push_back(Start(cases[i].program, cases[i].mode, folder_ / ("marker" + std::to_string(i))));

    EXPECT_EQ(Tool("'" + mine.string() + "'"), 0) << ReadAll(folder_ / "out");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(children[i].Wait(0), 0) << "the tool answered before copy " << i << " had ended";
        EXPECT_NE(ReadAll(folder_ / ("marker" + std::to_string(i))).find("orderly"), std::string::npos);
    }
    EXPECT_NE(ReadAll(folder_ / "marker1").find("ignored"), std::string::npos)
        << "the late copy was asked twice";
    EXPECT_FALSE(children[2].Wait(0).has_value()) << "another installation's program was ended";
    children[2].Terminate();
}

TEST_F(StopProgram, AnswersAtOnceWhenNothingRunsAndFailsAfterTheLimit) {
    const fs::path program = Place("installed");
    EXPECT_EQ(Tool("'" + program.string() + "'"), 0);

    platform::ChildProcess stubborn = Start(program, "stubborn", folder_ / "marker");
    EXPECT_EQ(Tool("--timeout 1 '" + program.string() + "'"), 1);
    EXPECT_FALSE(stubborn.Wait(0).has_value()) << "the tool never ends a program hard";
    stubborn.Terminate();
}

// The watchdog of group "LPR" keeps starting a program that ends at once, beside another registered
// program that runs. The stop meets the program between two starts (nearly always: it lives for a
// moment): afterwards no watchdog tick starts it again, while the other program stays registered.
TEST_F(StopProgram, AProgramInARestartLoopStaysEndedAndOthersStayWatched) {
    if (::geteuid() != 0) GTEST_SKIP() << "the watchdog's registrations are root's";
    namespace reg = platform::registry;
    const fs::path install = fs::path(platform::RuntimeRoot()) / "install";
    fs::create_directories(install);
    ::chmod(platform::RuntimeRoot().c_str(), 0755);
    ::chmod(install.c_str(), 0755);
    for (const char* file : {VIGILOR_PROGRAM, HOSTAID_LIBRARY, OLESTR_LIBRARY, UI_LIBRARY, CLOCK_LIBRARY})
        fs::copy_file(file, install / fs::path(file).filename(), fs::copy_options::overwrite_existing);
    for (const char* name : {"Lanekeeper", "Snapdesk"})
        fs::copy_file(STOPPROGRAM_PROBE, install / name, fs::copy_options::overwrite_existing);
    const fs::path runs = folder_ / "runs", other = folder_ / "other";
    const std::string looping = platform::JoinCommandLine({(install / "Lanekeeper").string(), "brief", runs});
    const std::string running =
        platform::JoinCommandLine({(install / "Snapdesk").string(), "orderly", other});
    const std::wstring key = hostaid::WatchDogKeyPath(L"LPR");
    ASSERT_TRUE(reg::CreateKey(reg::Hive::LocalMachine, key, reg::KeyLifetime::Volatile));
    for (const std::string& line : {looping, running})
        ASSERT_TRUE(reg::WriteDword(reg::Hive::LocalMachine, key, platform::FromUtf8(line), 0));
    const auto registered = [&](const std::string& line) {
        return reg::ReadDword(reg::Hive::LocalMachine, key, platform::FromUtf8(line)).has_value();
    };
    const auto count = [&] {
        const std::string text = ReadAll(runs);
        return std::count(text.begin(), text.end(), '\n');
    };
    const auto programRuns = [&] {
        size_t n = 0;
        for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
            n += p.exePath == (install / "Lanekeeper").string();
        return n;
    };
    const std::string vigilor = (install / "Vigilor").string();
    platform::SpawnOptions options(vigilor,
                                   platform::JoinCommandLine({vigilor, "/Service", "/Session", "LPR"}));
    options.endWithParent = true;
    platform::ChildProcess watchdog = platform::SpawnProcess(options);
    ASSERT_TRUE(watchdog);
    // A tick of the watchdog: it drops a line that cannot start.
    const auto tick = [&](int n) {
        const std::string marker = "\"/nonexistent/tick" + std::to_string(n) + "\"";
        reg::WriteDword(reg::Hive::LocalMachine, key, platform::FromUtf8(marker), 0);
        return WaitUntil([&] { return !registered(marker); }, 20000);
    };
    ASSERT_TRUE(
        WaitUntil([&] { return count() >= 2 && ReadAll(other).find("ready") != std::string::npos; }, 60000))
        << "the watchdog keeps the program going";

    EXPECT_EQ(Tool("'" + (install / "Lanekeeper").string() + "'"), 0) << ReadAll(folder_ / "out");
    EXPECT_FALSE(registered(looping));
    EXPECT_TRUE(registered(running));
    // Whatever start the stop met has ended; two more ticks start nothing.
    ASSERT_TRUE(tick(0));
    const auto before = count();
    ASSERT_TRUE(tick(1));
    ASSERT_TRUE(tick(2));
    EXPECT_EQ(count(), before) << "the watchdog started the program again after its stop";
    EXPECT_EQ(programRuns(), 0u);
    EXPECT_EQ(ReadAll(other).find("orderly"), std::string::npos) << "the other program was ended";

    reg::DeleteKeyTree(reg::Hive::LocalMachine, key);
    EXPECT_EQ(watchdog.Wait(30000).value_or(-1), 0);
    EXPECT_EQ(Tool("'" + (install / "Snapdesk").string() + "'"), 0);
}

TEST_F(StopProgram, RefusesACommandLineItCannotUse) {
    for (const char* arguments : {"", "Lanekeeper", "--timeout x /opt/x", "--timeout", "/a /b"})
        EXPECT_EQ(Tool(arguments), 2) << arguments;
}

}  // namespace
