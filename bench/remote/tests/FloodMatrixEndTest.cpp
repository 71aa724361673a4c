// The flood matrix's end, across real processes: however it ends while its Lanekeeper site runs (at its
// own end, or at a signal), every process it started has ended before it has, the central server that
// the site's program started included, so that nothing keeps the site's folder busy afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/sandbox.h"
#include "platform/proc/proc.h"
#include "platform/proc/process_sweep.h"
#include "platform/testing/wait_until.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::WaitUntil;

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The programs running from the folder, by name.
std::vector<std::string> RunningFrom(const fs::path& folder) {
    std::vector<std::string> names;
    const std::string within = folder.string() + "/";
    for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
        if (p.exePath.rfind(within, 0) == 0) names.push_back(p.exeName);
    return names;
}

bool Runs(const fs::path& folder, const std::string& name) {
    const std::vector<std::string> names = RunningFrom(folder);
    return std::find(names.begin(), names.end(), name) != names.end();
}

class FloodMatrixEnd : public ::testing::Test {
  protected:
    // Whatever a failed case left of this test's own site.
    void TearDown() override { platform::EndProcessesOfFolder(site_.string(), 60000); }

    const fs::path site_ = fs::path(platform::RuntimeRoot()) / "remote";
};

TEST_F(FloodMatrixEnd, NothingItStartedOutlivesItWhateverEndsIt) {
    struct Case {
        const char* how;
        int signal;  // 0: the matrix runs to its end
        int status;
    };
    const Case cases[] = {{"SIGTERM while the site runs", SIGTERM, 128 + SIGTERM}, {"its own end", 0, 0}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const fs::path out = fs::path(platform::RuntimeRoot()) / ("matrix" + std::to_string(n++) + ".txt");
        platform::SpawnOptions options(
            FLOOD_MATRIX,
            platform::JoinCommandLine({FLOOD_MATRIX, "--site", "lanekeeper", "--runs", "1", "--tries", "1",
                                       "--kinds", "silent", "--from", "1", "--warm", "100"}));
        options.outputFile = out.string();
        options.endWithParent = true;
        platform::ChildProcess matrix = platform::SpawnProcess(options);
        ASSERT_TRUE(matrix);
        // The site's program has started the central server, which is not a child of the matrix.
        ASSERT_TRUE(WaitUntil([&] { return Runs(site_, "Centrex") || matrix.Wait(0).has_value(); }, 300000))
            << ReadText(out);
        ASSERT_TRUE(Runs(site_, "Centrex")) << "the matrix ended before the central server ran\n"
                                            << ReadText(out);
        if (c.signal) {
            ASSERT_EQ(kill(matrix.Id(), c.signal), 0);
        }
        ASSERT_TRUE(matrix.Wait(600000).has_value()) << ReadText(out);
        const std::vector<std::string> left = RunningFrom(site_);
        EXPECT_EQ(left, std::vector<std::string>()) << ReadText(out);
        EXPECT_EQ(matrix.ExitCode().value_or(-1), c.status) << ReadText(out);
        if (c.signal) {
            EXPECT_NE(ReadText(out).find("ended by signal " + std::to_string(c.signal)), std::string::npos)
                << ReadText(out);
        }
    }
}

}  // namespace
