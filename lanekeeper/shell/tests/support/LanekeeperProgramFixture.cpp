// The Lanekeeper program's run for the tests that start it as a real process: the run laid out, the
// recorder and the hand-over daemon started, the watchdog double in place, and every program started
// for the test ended with it.
#include "lanekeeper/shell/tests/support/LanekeeperProgramFixture.h"

#include <signal.h>

#include <fstream>

#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "platform/base/sandbox.h"
#include "platform/proc/service.h"
#include "platform/testing/wait_until.h"
#include "startagent/request_file.h"

namespace lanekeeper::testing {

namespace fs = std::filesystem;
using platform::testing::WaitUntil;

void LanekeeperProgram::SetUp() {
    options_ =
        corerun::LanekeeperTestRun(LANEKEEPER_BUILT_FOLDER, fs::path(platform::RuntimeRoot()) / "lanekeeper");
    Configure();
    // The recorder and the recorder suite's hand-over daemon, which the program's remote-server
    // control registers with.
    std::string error;
    ASSERT_TRUE(recorder_.Start(options_, RECSIM_EXE, &error)) << error;
    run_ = recorder_.Run();
    // The watchdog double writes its command line and ends.
    const fs::path vigilor = run_.installation / "Vigilor";
    std::ofstream(vigilor) << "#!/bin/sh\necho \"started [$LPR_COMMAND_LINE]\" >> '"
                           << (options_.folder / "vigilor.out").string() << "'\n";
    fs::permissions(vigilor, fs::perms::owner_all);
}

void LanekeeperProgram::TearDown() {
    if (agent_) platform::StopService(startagent::kAgentServiceName);
    for (platform::ChildProcess& p : programs_)
        if (p && !p.Wait(0).has_value()) p.Terminate();
    recorder_.Stop();
}

platform::ChildProcess& LanekeeperProgram::StartProgram(const std::string& arguments,
                                                        const std::string& launcher) {
    const std::string program = (run_.installation / "Lanekeeper").string();
    const fs::path out = options_.folder / ("out" + std::to_string(programs_.size()) + ".txt");
    outs_.push_back(out);
    programs_.push_back(
        launcher.empty()
            ? corerun::SpawnWithOutput(program, arguments, out, run_.installation)
            : corerun::SpawnWithOutput(launcher, "'" + program + "' " + arguments, out, run_.installation));
    return programs_.back();
}

platform::ChildProcess& LanekeeperProgram::StartHeldServiceRun(const char* holdVariable) {
    fs::create_directories(HoldFolder());
    // Every line of the daily log goes to the output too, in order with the debug lines.
    EXPECT_TRUE(
        platform::IniWriteString(run_.installation / "LPR" / "LPRConfig.ini", L"Debug", L"DebugView", L"1"));
    setenv(holdVariable, HoldFolder().c_str(), 1);
    platform::ChildProcess& program = StartProgram("/Service");
    unsetenv(holdVariable);
    const size_t n = programs_.size() - 1;
    EXPECT_TRUE(platform::testing::WaitUntil([&] { return MainLoopRunning(n); }, 120000)) << Out(n);
    return program;
}

std::string LanekeeperProgram::Out(size_t n) const { return corerun::ReadWholeFile(outs_[n]); }

std::string LanekeeperProgram::Vigilor() const {
    return corerun::ReadWholeFile(options_.folder / "vigilor.out");
}

bool LanekeeperProgram::EndsOnTerminate(platform::ChildProcess& program, size_t n) const {
    if (!WaitUntil([&] { return Out(n).find("[FKLPR] Path:") != std::string::npos; }, 120000)) return false;
    return WaitUntil(
        [&] {
            kill(program.Id(), SIGTERM);
            return program.Wait(0).has_value();
        },
        120000);
}

bool LanekeeperProgram::MainLoopRunning(size_t n) const {
    return Out(n).find("[FKLPR] Main loop running") != std::string::npos;
}

}  // namespace lanekeeper::testing
