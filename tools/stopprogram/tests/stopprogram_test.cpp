// The stop of a program that runs outside its unit: every process of exactly that program file is
// asked to end through its own stop, again while one is left, and the tool answers only once none is
// left or the time limit is over. Another installation's copy of the same name is left running.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/proc/proc.h"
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

TEST_F(StopProgram, RefusesACommandLineItCannotUse) {
    for (const char* arguments : {"", "Lanekeeper", "--timeout x /opt/x", "--timeout", "/a /b"})
        EXPECT_EQ(Tool(arguments), 2) << arguments;
}

}  // namespace
