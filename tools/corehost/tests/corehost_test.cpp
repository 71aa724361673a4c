// The lane core end to end across real processes: the simulated recorder, the core's host with the
// recognition library and the OCR worker, and the central server the core starts. A pulse on lane 0's
// input makes a decided record, a gate pulse at the recorder, a backup-log row with its picture and
// hard link; SIGTERM stops the core cleanly.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lanekeeper/stores/BKRecogLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/paths.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "platform/proc/service.h"
#include "platform/testing/accounts.h"
#include "platform/testing/wait_until.h"
#include "startagent/agent_launch.h"
#include "startagent/request_file.h"
#include "suite/recsim/link.h"
#include "suite/recsim/records.h"
#include "suite/recsim/recsim_protocol.h"
#include "tools/corehost/core_run.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::WaitUntil;

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t CountRecords(const std::function<bool(const Json::Value&)>& match) {
    size_t n = 0;
    for (const Json::Value& r : recsim::ReadRecords()) n += match(r) ? 1 : 0;
    return n;
}

platform::ChildProcess Spawn(const std::vector<std::string>& args, const std::string& folder) {
    platform::SpawnOptions spawn;
    spawn.program = args[0];
    spawn.commandLine = platform::JoinCommandLine(args);
    spawn.workingDirectory = folder;
    spawn.endWithParent = true;
    return platform::SpawnProcess(spawn);
}

class CoreEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The recorder's process stands for the logged-on user's shell, whose rights an elevated
        // start takes.
        setenv("LPR_SHELL_PROCESS", "recsim", 1);
        setenv("LPR_LOGON_PROCESS", "recsim", 1);
        options_.builtFolder = COREHOST_BUILT_FOLDER;
        options_.folder = fs::path(platform::RuntimeRoot()) / "corerun";
        options_.texts = {"1234"};
    }
    void TearDown() override {
        if (agent_) platform::StopService(startagent::kAgentServiceName);
        if (host_ && !host_.Wait(0).has_value()) {
            kill(host_.Id(), SIGKILL);
            host_.Wait(10000);
        }
        if (recorder_) {
            kill(recorder_.Id(), SIGTERM);
            recorder_.Wait(10000);
        }
        const std::string mine = options_.folder.string() + "/";
        for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
            if (p.exePath.rfind(mine, 0) == 0) platform::TerminateProcessById(p.pid);
    }

    void Start() {
        std::string error;
        if (run_.installation.empty()) {
            ASSERT_TRUE(corehost::LayOutCoreRun(options_, run_, &error)) << error;
        }
        recorder_ = Spawn({RECSIM_EXE, run_.scenario.string()}, options_.folder.string());
        ASSERT_TRUE(recorder_);
        ASSERT_TRUE(WaitUntil([&] {
            recsim::Link probe(recsim::kRoleControl);
            return probe.Open() || recorder_.Wait(0).has_value();
        }));
        ASSERT_FALSE(recorder_.Wait(0).has_value()) << "recsim ended early";
        // The host's output goes into a file of the run; exec keeps the host's process id.
        out_ = options_.folder / "host.out";
        const std::string host = (run_.installation / "corehost").string();
        host_ = Spawn({"/bin/sh", "-c", "exec '" + host + "' > '" + out_.string() + "' 2>&1"},
                      run_.installation.string());
        ASSERT_TRUE(host_);
        ASSERT_TRUE(WaitUntil([&] { return Output().find("corehost: ") != std::string::npos; }, 120000))
            << Output();
        ASSERT_NE(Output().find("corehost: running"), std::string::npos) << Output();
    }
    std::string Output() const { return ReadAll(out_); }
    void Pulse(int pin) {
        for (int state : {1, 0}) {
            Json::Value ev;
            ev["event"] = "input";
            ev["module"] = 0;
            ev["pin"] = pin;
            ev["state"] = state;
            Json::StreamWriterBuilder writer;
            writer["indentation"] = "";
            platform::ChildProcess ctl =
                Spawn({RECSIM_EXE, "ctl", "inject", Json::writeString(writer, ev)}, ".");
            ASSERT_EQ(ctl.Wait(60000).value_or(-1), 0);
        }
    }

    corehost::CoreRunOptions options_;
    corehost::CoreRun run_;
    fs::path out_;
    platform::ChildProcess recorder_;
    platform::ChildProcess host_;
    bool agent_ = false;
};

// The central server was started once with "/DVR" and heard both announcements.
bool CentralServerAnnounced() {
    return WaitUntil([] {
        return CountRecords([](const Json::Value& r) {
                   return r["record"] == "centrex_start" &&
                          r["command_line"].asString().find("/DVR") != std::string::npos;
               }) == 1 &&
               CountRecords([](const Json::Value& r) {
                   return r["record"] == "centrex" && r["event"] == "_VYR_WQK_SVR_START_WQK";
               }) >= 1 &&
               CountRecords([](const Json::Value& r) {
                   return r["record"] == "centrex" && r["event"] == "_VYR_WQK_SVR_START_QPOG";
               }) >= 1;
    });
}

TEST_F(CoreEndToEnd, InputPulseDecidesOpensTheGateAndKeepsTheRecord) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Without the recorder's manager the central server is started with elevated rights.
    EXPECT_TRUE(CentralServerAnnounced());

    ASSERT_NO_FATAL_FAILURE(Pulse(0));
    ASSERT_TRUE(WaitUntil(
        [&] { return Output().find("record lane=0 plate=1234 message=21 gate=pulse") != std::string::npos; },
        120000))
        << Output();
    EXPECT_TRUE(WaitUntil([] {
        return CountRecords([](const Json::Value& r) {
                   return r["record"] == "output_pin" && r["module"] == 0 && r["pin"] == 0 &&
                          r["action"] == 0;
               }) == 1;
    }));

    kill(host_.Id(), SIGTERM);
    EXPECT_EQ(host_.Wait(60000).value_or(-1), 0) << Output();

    // The backup log of the installation, read once the host has ended.
    lanekeeper::SetExeDirectoryOverride(run_.installation.wstring() + L"/");
    lanekeeper::ResetImageDataPathForTesting();
    {
        lanekeeper::CBKRecogLogBAcc log;
        ASSERT_EQ(log.OpenBKLogFile(), 1);
        lanekeeper::BKRecogLogEntry entry{};
        ASSERT_EQ(log.GetBKLogByRecogID(0, entry), 1);
        EXPECT_EQ(entry.LaneID, 0);
        EXPECT_EQ(platform::FromUtf16(entry.RecogPlateID), L"1234");
        EXPECT_EQ(entry.MessageID, 21);
        EXPECT_EQ(entry.RecogID, 0);
        EXPECT_EQ(entry.HasBKImage, 1);
        EXPECT_TRUE(fs::exists(platform::NativePath(log.PicturePathOf(entry))));
        EXPECT_TRUE(fs::exists(platform::NativePath(log.HardLinkPathOf(entry))));
    }
    lanekeeper::SetExeDirectoryOverride(L"");
    lanekeeper::ResetImageDataPathForTesting();
}

// While the recorder's manager runs, the central server is started by the start-up agent as a service
// application: with no shell to take elevated rights from, only the agent can start it.
TEST_F(CoreEndToEnd, WhileTheManagerRunsTheAgentStartsTheCentralServer) {
    if (!lpr_testing::RunningAsRoot()) GTEST_SKIP() << "the service table needs root";
    setenv("LPR_LOGON_PROCESS", "no-logon-process", 1);
    setenv("LPR_SHELL_PROCESS", "no-shell-process", 1);
    options_.managerRunning = true;
    std::string error;
    ASSERT_TRUE(corehost::LayOutCoreRun(options_, run_, &error)) << error;
    platform::ServiceConfig config;
    config.commandLine =
        platform::JoinCommandLine({STARTUP_AGENT, "--install-folder", run_.installation.string()});
    ASSERT_TRUE(platform::InstallService(startagent::kAgentServiceName, config));
    ASSERT_TRUE(platform::StartService(startagent::kAgentServiceName));
    agent_ = true;
    ASSERT_TRUE(WaitUntil([] {
        return platform::NamedEvent::Open(std::string("Global\\") + startagent::kServiceEventName).IsValid();
    }));
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(CentralServerAnnounced());
    kill(host_.Id(), SIGTERM);
    EXPECT_EQ(host_.Wait(60000).value_or(-1), 0) << Output();
    platform::StopService(startagent::kAgentServiceName);
    agent_ = false;
    EXPECT_TRUE(WaitUntil([] { return startagent::QueryServiceState(startagent::kAgentServiceName) == 1; }));
}

}  // namespace
