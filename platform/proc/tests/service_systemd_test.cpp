// The service table's systemd path against a stand-in `systemctl` on PATH that records each call and
// answers `show` from a file per unit: states, start and stop requests, and names that never reach it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/sandbox.h"
#include "platform/proc/service.h"
#include "platform/testing/accounts.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Units are files "<unit>" in the stand-in's folder holding the `show` answer; start and stop rewrite it.
constexpr const char* kFakeSystemctl = R"(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >>"$dir/calls"
unit=$4
case "$1" in
show)
    if [ -f "$dir/$unit" ]; then echo LoadState=loaded; cat "$dir/$unit"; else echo LoadState=not-found; fi ;;
start)
    sed -i 's/^ActiveState=.*/ActiveState=active/; s/^MainPID=.*/MainPID=4242/' "$dir/$unit" ;;
stop)
    sed -i 's/^ActiveState=.*/ActiveState=inactive/; s/^MainPID=.*/MainPID=0/' "$dir/$unit" ;;
esac
)";

// The script finds its folder from $0, so the unit files, the call log and the script itself share
// one folder. That folder goes first on PATH, ahead of a real systemctl, and LPR_SERVICE_MANAGER
// selects the systemd path.
class SystemdServices : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = RuntimePath("fake-systemd");
        fs::create_directories(folder_);
        // The temporary stream closes at the end of the statement; a script still open for writing
        // could not be executed.
        std::ofstream(folder_ + "/systemctl") << kFakeSystemctl;
        ::chmod((folder_ + "/systemctl").c_str(), 0755);
        // Copied into a string, since the setenv below may invalidate what getenv returned.
        oldPath_ = ::getenv("PATH");
        ::setenv("PATH", (folder_ + ":" + oldPath_).c_str(), 1);
        ::setenv("LPR_SERVICE_MANAGER", "systemd", 1);
    }
    // The environment belongs to the whole test process, so later cases would otherwise look for
    // systemctl in this folder.
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        ::unsetenv("LPR_SERVICE_MANAGER");
    }
    // The ActiveState and MainPID lines must both be there: the script's sed only rewrites
    // existing lines. LoadState is left out because the script adds it from whether the file
    // exists.
    void AddUnit(const std::string& unit, const std::string& fileState) {
        std::ofstream(folder_ + "/" + unit) << "ActiveState=inactive\nMainPID=0\nUnitFileState=" << fileState
                                            << "\nExecStart={ path=/opt/x/Agent ; argv[]=/opt/x/Agent -q ; "
                                               "ignore_errors=no }\n";
    }
    // One line of arguments for each call so far; empty when there was no call yet and the log
    // does not exist.
    std::string Calls() {
        std::ifstream in(folder_ + "/calls");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::string folder_, oldPath_;
};

TEST_F(SystemdServices, ReadsStartsAndStopsThroughSystemctl) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "changing services needs root";
    AddUnit("Agent.service", "enabled");
    const std::optional<ServiceConfig> config = QueryServiceConfig("Agent");
    ASSERT_TRUE(config);
    // Taken from the argv[] part of ExecStart, which has the arguments; path= names the program
    // alone.
    EXPECT_EQ(config->commandLine, "/opt/x/Agent -q");
    EXPECT_EQ(config->startType, ServiceStartType::Auto);
    EXPECT_EQ(QueryServiceStatus("Agent")->state, ServiceState::Stopped);

    ASSERT_TRUE(StartService("Agent", "ignored"));
    // The unit has to be the fourth argument, after start, --no-block and --, because the script
    // reads it from $4.
    EXPECT_NE(Calls().find("start --no-block -- Agent.service"), std::string::npos);
    const std::optional<ServiceStatus> running = QueryServiceStatus("Agent");
    EXPECT_EQ(running->state, ServiceState::Running);
    // The number the script's start branch writes into the unit's file.
    EXPECT_EQ(running->pid, 4242);
    // Cleared so that EBUSY can only come from the refused start.
    errno = 0;
    EXPECT_FALSE(StartService("Agent")) << "a running unit is not started twice";
    EXPECT_EQ(errno, EBUSY);

    ASSERT_TRUE(StopService("Agent"));
    EXPECT_NE(Calls().find("stop --no-block -- Agent.service"), std::string::npos);
    EXPECT_EQ(QueryServiceStatus("Agent")->state, ServiceState::Stopped);
    // The unit is inactive by now, so there is nothing left to stop.
    EXPECT_FALSE(StopService("Agent"));
}

TEST_F(SystemdServices, MaskedUnitIsDisabledAndUnknownOrOddNamesStayInTheTable) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "changing services needs root";
    AddUnit("Masked.service", "masked");
    EXPECT_EQ(QueryServiceConfig("Masked")->startType, ServiceStartType::Disabled);
    EXPECT_FALSE(StartService("Masked"));
    // The log lacks even a failed start, so the refusal came before systemctl was asked.
    EXPECT_EQ(Calls().find("start"), std::string::npos);

    // Without a unit, the file-backed table answers.
    ASSERT_TRUE(InstallService("TableOnly", {"/bin/true", ServiceStartType::Demand}));
    EXPECT_EQ(QueryServiceConfig("TableOnly")->commandLine, "/bin/true");
    // Neither a unit file nor a table entry has this name.
    EXPECT_FALSE(QueryServiceConfig("Missing"));

    // A name that is not a plain unit name never reaches systemctl.
    for (const char* odd : {"--all", "a b", "x;reboot", "*"}) {
        EXPECT_FALSE(QueryServiceConfig(odd)) << odd;
        // The log is searched as plain text, so the name would be found in whichever argument it
        // was passed.
        EXPECT_EQ(Calls().find(odd), std::string::npos) << odd;
    }
}

}  // namespace
}  // namespace platform
