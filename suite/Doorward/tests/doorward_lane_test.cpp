// The manager's paths end to end across real processes: the simulated recorder, the hand-over
// daemon, the program Lanekeeper with its recognition library and worker, laid out as the main job
// lays out its run, and Doorward speaking for the manager with users checked by the user library.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/base/time.h"
#include "platform/proc/proc.h"
#include "platform/testing/wait_until.h"
#include "suite/Usergate/UserStore.h"
#include "suite/ZnServer/zn_client.h"
#include "suite/ZnServerDll/handover_wire.h"
#include "suite/recsim/link.h"
#include "suite/recsim/records.h"
#include "tools/corerun/core_run.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::WaitUntil;

constexpr const char* kUser = "lanemanager";
constexpr const char* kPassword = "gate-Pass 7";
constexpr uint16_t kAdminGroup = 15;
constexpr int kStartMs = 120000;

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

platform::ChildProcess SpawnLine(const std::string& program, const std::string& line,
                                 const std::string& folder) {
    platform::SpawnOptions spawn(program, line, folder);
    spawn.endWithParent = true;
    return platform::SpawnProcess(spawn);
}

class DoorwardLane : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("LPR_SHELL_PROCESS", "recsim", 1);
        setenv("LPR_LOGON_PROCESS", "recsim", 1);
        setenv("LPR_DEBUG_OUTPUT", "stderr", 1);
        options_.builtFolder = LANEKEEPER_BUILT_FOLDER;
        options_.folder = fs::path(platform::RuntimeRoot()) / "lane";
        options_.texts = {"1234"};
        options_.hostProgram = "Lanekeeper";
        options_.hostFiles = {"libCrashkeep.so"};
        options_.remoteServer = true;
        options_.pulses = pulses_;
        options_.firstPulseMs = 2000;
        options_.pulseEveryMs = 2500;
        std::string error;
        ASSERT_TRUE(corerun::LayOutCoreRun(options_, run_, &error)) << error;
        ASSERT_TRUE(usergate::AddUser(usergate::UserFilePath(), kUser, kAdminGroup, kPassword));
        // No watchdog in these runs.
        platform::IniWriteString(run_.installation / "LPRService.ini", L"General", L"DisableWatchDog",
                                 L"yes");
        recorder_ = SpawnLine(RECSIM_EXE, platform::JoinCommandLine({RECSIM_EXE, run_.scenario.string()}),
                              options_.folder.string());
        ASSERT_TRUE(recorder_);
        ASSERT_TRUE(WaitUntil([&] {
            recsim::Link probe(recsim::kRoleControl);
            return probe.Open() || recorder_.Wait(0).has_value();
        }));
        daemon_ = corerun::StartHandOverDaemon(run_);
        ASSERT_TRUE(daemon_);
        port_ = platform::IniReadInt(platform::RuntimePath(znserver::kServiceStateName), L"Service126",
                                     L"Port", 0);
        certificate_ = (options_.folder / "tls" / "ZnServer.cer").string();

        const std::string program = (run_.installation / "Lanekeeper").string();
        lane_ = SpawnLine(
            "/bin/sh",
            platform::JoinCommandLine(
                {"/bin/sh", "-c", "exec '" + program + "' /Service > '" + LaneOut().string() + "' 2>&1"}),
            run_.installation.string());
        ASSERT_TRUE(lane_);
        // Served once a client completes its handshake through the program's control.
        ASSERT_TRUE(WaitUntil(
            [&] {
                znclient::Client probe;
                if (probe.Connect("127.0.0.1", static_cast<uint16_t>(port_), certificate_, 2000) !=
                    znclient::Status::Ok)
                    return false;
                probe.Close();
                return true;
            },
            kStartMs))
            << ReadText(LaneOut());
        // A probe whose handshake timed out on a slow start still had a client number on the lane:
        // the peers' numbers follow every probe's once all of them are closed, the served one last
        // (the lane sees it end the connection).
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (ReadText(LaneOut()).find("closed: the peer ended the connection") == std::string::npos)
                    return false;
                const std::set<int> closed = ClosedClients();
                if (closed.empty() || *closed.rbegin() != static_cast<int>(closed.size())) return false;
                probes_ = *closed.rbegin();
                return true;
            },
            kStartMs))
            << ReadText(LaneOut());
    }
    void TearDown() override {
        if (lane_ && !lane_.Wait(0).has_value()) {
            kill(lane_.Id(), SIGTERM);
            if (!lane_.Wait(kStartMs).has_value()) lane_.Terminate();
        }
        if (recorder_) {
            kill(recorder_.Id(), SIGTERM);
            recorder_.Wait(10000);
        }
        if (daemon_) {
            daemon_.Terminate();
            daemon_.Wait(10000);
        }
        const std::string mine = options_.folder.string() + "/";
        for (const platform::ProcessInfo& p : platform::EnumerateProcesses())
            if (p.exePath.rfind(mine, 0) == 0) platform::TerminateProcessById(p.pid);
    }

    fs::path LaneOut() const { return options_.folder / "lanekeeper.out"; }
    // The control's line for the end of its client `id` (the control numbers clients from 1).
    bool LaneClientEnded(int id) const { return ClosedClients().count(id) != 0; }
    // The numbers of the lane's clients that have closed so far.
    std::set<int> ClosedClients() const {
        static const std::regex closedLine(R"(\[ZnServer\] client (\d+) closed)");
        const std::string out = ReadText(LaneOut());
        std::set<int> ids;
        for (std::sregex_iterator it(out.begin(), out.end(), closedLine), end; it != end; ++it)
            ids.insert(std::stoi((*it)[1].str()));
        return ids;
    }

    // Starts a peer with its script; `name` keeps its files apart.
    platform::ChildProcess StartPeer(const std::string& name, const std::string& password,
                                     const std::string& timeline = "[]", const std::string& openGate = "[]") {
        const fs::path folder = options_.folder / name;
        fs::create_directories(folder);
        std::ofstream(folder / "script.json")
            << "{\"connection\": {\"port\": " << port_ << ", \"certificate\": \"" << certificate_
            << "\"}, \"logOn\": {\"user\": \"" << kUser << "\", \"password\": " << password
            << "}, \"timeline\": " << timeline << ", \"openGate\": " << openGate << "}";
        return SpawnLine("/bin/sh",
                         platform::JoinCommandLine(
                             {"/bin/sh", "-c", "exec \"$0\" --script \"$1\" --records \"$2\" 2>\"$3\"",
                              DOORWARD_PROGRAM, (folder / "script.json").string(),
                              (folder / "records.jsonl").string(), (folder / "stderr").string()}),
                         folder.string());
    }
    std::vector<Json::Value> PeerRecords(const std::string& name) const {
        std::vector<Json::Value> out;
        std::istringstream in(ReadText(options_.folder / name / "records.jsonl"));
        std::string line;
        Json::CharReaderBuilder builder;
        while (std::getline(in, line)) {
            Json::Value v;
            std::istringstream one(line);
            std::string errors;
            if (Json::parseFromStream(builder, one, &v, &errors)) out.push_back(v);
        }
        return out;
    }
    bool PeerGot(const std::string& name, const std::string& event) const {
        for (const Json::Value& r : PeerRecords(name))
            if (r["event"].asString() == event) return true;
        return false;
    }
    std::string PeerErr(const std::string& name) const { return ReadText(options_.folder / name / "stderr"); }

    corerun::CoreRunOptions options_;
    corerun::CoreRun run_;
    platform::ChildProcess recorder_, daemon_, lane_;
    int pulses_ = 0;  // input pulses of lane 0, each a record
    int port_ = 0;
    int probes_ = 0;  // clients the control has served before the test's peers, all closed
    std::string certificate_;
};

TEST_F(DoorwardLane, RefusedPeersLeaveTheLaneServingAndTheManagerTogglesAnOutput) {
    // A script with a field of the wrong type never reaches the lane.
    platform::ChildProcess badScript = StartPeer("badtype", "12345");
    EXPECT_EQ(badScript.Wait(30000).value_or(-1), 2);
    EXPECT_NE(PeerErr("badtype").find("logOn.password: wrong type"), std::string::npos) << PeerErr("badtype");

    // A wrong password is refused by the user check.
    platform::ChildProcess wrong = StartPeer("wrong", "\"not the password\"");
    EXPECT_EQ(wrong.Wait(60000).value_or(-1), 1) << PeerErr("wrong");
    const std::vector<Json::Value> refused = PeerRecords("wrong");
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused[0]["event"].asString(), "_IPCEventName_LOG_ON");
    EXPECT_NE(refused[0]["fields"]["_IPCField_Result"].asInt(), 0);
    // The refused peer was the lane's only client since the probes: the bad script made none.
    EXPECT_TRUE(WaitUntil([&] { return LaneClientEnded(probes_ + 1); }, 60000)) << ReadText(LaneOut());
    EXPECT_FALSE(LaneClientEnded(probes_ + 2)) << ReadText(LaneOut());

    // The next log-on is served; the manager's output command reaches the recorder, and an
    // authorization schedule with mode 1 in every slot changes lane 0's mode once.
    platform::ChildProcess manager =
        StartPeer("manager", std::string("\"") + kPassword + "\"",
                  "[{\"event\": \"_IPCEventName_ToggleOuputIO\", \"fields\": {\"_IPCField_ModID\": 0, "
                  "\"_IPCField_PinID\": 3, \"ToggleMode\": 1}}, "
                  "{\"event\": \"_IPCEventName_CoreCfg_Lane_AuthScheduleInfo\", \"fields\": "
                  "{\"_IPCField_AuthScheduleValue\": \"" +
                      std::string(4608, '1') + "\", \"_IPCField_LaneID\": 0}}]");
    ASSERT_TRUE(WaitUntil([&] { return PeerGot("manager", "_IPCEventName_LOG_ON"); }, 60000))
        << PeerErr("manager");
    EXPECT_EQ(PeerRecords("manager")[0]["fields"]["_IPCField_Result"].asInt(), 0);
    EXPECT_TRUE(WaitUntil(
        [] {
            for (const Json::Value& r : recsim::ReadRecords())
                if (r["record"].asString() == "output_pin" && r["module"].asInt() == 0 &&
                    r["pin"].asInt() == 3 && r["action"].asInt() == 1)
                    return true;
            return false;
        },
        60000));
    const auto laneModeOne = [&] {
        size_t n = 0;
        for (const Json::Value& r : PeerRecords("manager"))
            n += r["event"].asString() == "_IPCEventName_LPRAuthMode" &&
                 r["fields"]["_IPCField_LaneID"].asInt() == 0 &&
                 r["fields"]["_IPCField_AuthMode"].asInt() == 1;
        return n;
    };
    EXPECT_TRUE(WaitUntil([&] { return laneModeOne() >= 1; }, 60000))
        << ReadText(options_.folder / "manager" / "records.jsonl");
    kill(manager.Id(), SIGTERM);
    EXPECT_EQ(manager.Wait(30000).value_or(-1), 0) << PeerErr("manager");
    EXPECT_EQ(laneModeOne(), 1u);
}

// A lane whose input pulses go on through the test, each making a record.
class DoorwardLaneRecords : public DoorwardLane {
  protected:
    DoorwardLaneRecords() { pulses_ = 40; }
};

TEST_F(DoorwardLaneRecords, LoggedOnManagerTakesTheRecordsLiveAndAcknowledgesEach) {
    double from = 0;
    ASSERT_TRUE(platform::SystemTimeToOleDate(platform::NowLocal(), from));
    std::ostringstream timeline;
    timeline.precision(17);
    timeline << "[{\"event\": \"_IPCEventName_ReqRecogLog\", \"fields\": {"
             << "\"_IPCField_ReqRecogLog_Start_DateTime\": {\"date\": " << from - 2 << "}, "
             << "\"_IPCField_ReqRecogLog_End_DateTime\": {\"date\": " << from + 2 << "}}}]";
    platform::ChildProcess manager =
        StartPeer("manager", std::string("\"") + kPassword + "\"", timeline.str());
    ASSERT_TRUE(WaitUntil([&] { return PeerGot("manager", "_IPCEventName_LOG_ON"); }, 60000))
        << PeerErr("manager");
    const auto live = [&] {
        std::vector<Json::Value> out;
        for (const Json::Value& r : PeerRecords("manager"))
            if (r["event"].asString() == "_IPCEventName_LiveRecogLog") out.push_back(r);
        return out;
    };
    // Each record asks for an acknowledgement; the peer gives it and the records keep coming.
    ASSERT_TRUE(WaitUntil([&] { return live().size() >= 2; }, kStartMs))
        << ReadText(options_.folder / "manager" / "records.jsonl");
    for (const Json::Value& r : live()) {
        EXPECT_EQ(r["fields"]["_IPCField_NeedAck"].asInt(), 1);
    }
    kill(manager.Id(), SIGTERM);
    EXPECT_EQ(manager.Wait(30000).value_or(-1), 0) << PeerErr("manager");
}

TEST_F(DoorwardLaneRecords, ParkingLaneAsksTheManagerAndItsAnswerOpensTheGate) {
    // Lane 0 becomes a parking lane on its own camera: one reconfiguration, announced per lane.
    platform::ChildProcess manager = StartPeer(
        "manager", std::string("\"") + kPassword + "\"",
        "[{\"event\": \"_IPCEventName_CoreCfg_LaneCameraInfo\", \"fields\": {\"_IPCField_LaneID\": 0, "
        "\"_IPCField_RecogCamID\": 0, \"_IPCField_TriggerMode\": 0, \"_IPCField_ParkingID\": 1}}]",
        "[{\"open\": 0, \"messageId\": 22}, {\"open\": 1, \"messageId\": 1, \"delayMs\": 3000}]");
    ASSERT_TRUE(WaitUntil([&] { return PeerGot("manager", "_IPCEventName_LOG_ON"); }, 60000))
        << PeerErr("manager");
    const auto laneZero = [&](const std::string& event) {
        std::vector<Json::Value> out;
        for (const Json::Value& r : PeerRecords("manager"))
            if (r["event"].asString() == event && r["fields"]["_IPCField_LaneID"].asInt() == 0)
                out.push_back(r);
        return out;
    };
    ASSERT_TRUE(WaitUntil([&] { return !laneZero("_IPCEventName_LaneRecogCamera").empty(); }, kStartMs));
    const auto gatePulses = [] {
        size_t n = 0;
        for (const Json::Value& r : recsim::ReadRecords())
            n += r["record"].asString() == "output_pin" && r["module"].asInt() == 0 && r["pin"].asInt() == 0;
        return n;
    };
    // A record of the parking lane goes to the manager with its serial, message id and plates.
    ASSERT_TRUE(WaitUntil([&] { return !laneZero("_IPCEventName_RequestOpenGate").empty(); }, kStartMs))
        << ReadText(options_.folder / "manager" / "records.jsonl");
    const size_t pulsesAtFirst = gatePulses();
    const Json::Value request = laneZero("_IPCEventName_RequestOpenGate")[0]["fields"];
    for (const char* field : {"_IPCField_LogID", "_IPCField_MsgID", "_IPCField_PlateNo_Recognition",
                              "_IPCField_PlateNo_Register", "_IPCField_UTCTime", "_IPCField_LocalTime"})
        EXPECT_TRUE(request.isMember(field)) << field;
    EXPECT_EQ(request["_IPCField_NeedAck"].asInt(), 0);
    // Answered closed with id 22: no pulse until the next request, whose answer (open with id 1,
    // given a while later) pulses the gate.
    ASSERT_TRUE(WaitUntil([&] { return laneZero("_IPCEventName_RequestOpenGate").size() >= 2; }, kStartMs));
    EXPECT_EQ(gatePulses(), pulsesAtFirst);
    EXPECT_TRUE(WaitUntil([&] { return gatePulses() > pulsesAtFirst; }, 60000));
    EXPECT_EQ(laneZero("_IPCEventName_LaneRecogCamera").size(), 1u);
    kill(manager.Id(), SIGTERM);
    EXPECT_EQ(manager.Wait(30000).value_or(-1), 0) << PeerErr("manager");
}

}  // namespace
