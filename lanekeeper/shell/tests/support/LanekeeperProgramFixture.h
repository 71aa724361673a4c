// The Lanekeeper program run as the main job lays out its run, with real processes around it: the
// simulated recorder, the suite's hand-over daemon and a watchdog double that notes its command line.
// Shared by the program's tests and its screen tests, which start it with real windows.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/proc/proc.h"
#include "tools/corerun/core_run.h"
#include "tools/corerun/recorder_run.h"

namespace lanekeeper::testing {

class LanekeeperProgram : public ::testing::Test {
  protected:
    void SetUp() override;
    // A variant of the run changes the options before it is laid out.
    virtual void Configure() {}
    void TearDown() override;

    // Starts the program with the arguments; its output goes to out<n>.txt of the run. With a launcher
    // (a program that is given the program and its arguments), the launcher is started and becomes the
    // program.
    platform::ChildProcess& StartProgram(const std::string& arguments, const std::string& launcher = "");
    std::string Out(size_t n) const;
    std::string Vigilor() const;
    // The export settings dialog waits for its user; SIGTERM closes it as the user would. The program
    // holds the signal back until the dialog is open, so it is sent again until the program ends.
    bool EndsOnTerminate(platform::ChildProcess& program, size_t n) const;
    bool MainLoopRunning(size_t n) const;
    // A service run whose stand-in library (named by `holdVariable`, e.g. "LPR_DAZEZ_HOLD") holds the
    // calls asked for in HoldFolder(), with every line of the daily log in its output, once its main
    // loop runs (an assertion fails otherwise).
    platform::ChildProcess& StartHeldServiceRun(const char* holdVariable);
    std::filesystem::path HoldFolder() const { return options_.folder / "hold"; }

    corerun::CoreRunOptions options_;
    corerun::CoreRun run_;
    corerun::RecorderRun recorder_;
    std::deque<platform::ChildProcess> programs_;  // references stay valid
    std::vector<std::filesystem::path> outs_;
    bool agent_ = false;  // the start-up agent runs as a service of the service table
};

}  // namespace lanekeeper::testing
