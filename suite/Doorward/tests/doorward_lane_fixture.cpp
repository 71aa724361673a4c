#include "suite/Doorward/tests/doorward_lane_fixture.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/base/ini.h"
#include "platform/base/sandbox.h"
#include "platform/testing/wait_until.h"
#include "suite/Usergate/UserStore.h"
#include "suite/ZnServer/zn_client.h"
#include "suite/ZnServerDll/handover_wire.h"

namespace doorward_lane {

namespace fs = std::filesystem;
using corerun::ReadWholeFile;
using platform::testing::WaitUntil;

void DoorwardLane::SetUp() {
    // What a derived fixture asked of the recorder before this (the overlay plug-in, spare cameras) stays.
    corerun::CoreRunOptions asked = options_;
    options_ =
        corerun::LanekeeperTestRun(LANEKEEPER_BUILT_FOLDER, fs::path(platform::RuntimeRoot()) / "lane");
    options_.overlayPlugin = asked.overlayPlugin;
    options_.spareCameras = asked.spareCameras;
    options_.pulses = pulses_;
    options_.firstPulseMs = 2000;
    options_.pulseEveryMs = 2500;
    std::string error;
    ASSERT_TRUE(recorder_.Start(options_, RECSIM_EXE, &error)) << error;
    const corerun::CoreRun& run = recorder_.Run();
    ASSERT_TRUE(usergate::AddUser(usergate::UserFilePath(), kUser, kAdminGroup, kPassword));
    // No watchdog in these runs.
    platform::IniWriteString(run.installation / "LPRService.ini", L"General", L"DisableWatchDog", L"yes");
    port_ =
        platform::IniReadInt(platform::RuntimePath(znserver::kServiceStateName), L"Service126", L"Port", 0);
    certificate_ = (options_.folder / "tls" / "ZnServer.cer").string();

    lane_ =
        corerun::SpawnWithOutput(run.installation / "Lanekeeper", "/Service", LaneOut(), run.installation);
    ASSERT_TRUE(lane_);
    // Served once a client completes its handshake through the program's control. Until the program
    // has taken the service the hand-over daemon closes a probe at once; from then on a probe waits for
    // its handshake as long as the start may take: a probe given up on its own clock while it waited on
    // a loaded machine would still become a client of the lane, numbered after the ones that follow it.
    ASSERT_TRUE(WaitUntil(
        [&] {
            znclient::Client probe;
            if (probe.Connect("127.0.0.1", static_cast<uint16_t>(port_), certificate_, kStartMs) !=
                znclient::Status::Ok)
                return false;
            probe.Close();
            return true;
        },
        kStartMs))
        << ReadWholeFile(LaneOut());
    // A probe whose handshake timed out on a slow start still had a client number on the lane:
    // the peers' numbers follow every probe's once all of them are closed, the served one last. The
    // lane sees the served one end the connection after its handshake; one that gave up before is
    // closed for ending it before its ClientHello was answered or before its first record.
    static const std::regex servedLine(
        R"(\[ZnServer\] client (\d+) closed: the peer ended the connection\r?)");
    ASSERT_TRUE(WaitUntil(
        [&] {
            int served = 0;
            std::istringstream out(ReadWholeFile(LaneOut()));
            std::smatch m;
            for (std::string line; std::getline(out, line);)
                if (std::regex_match(line, m, servedLine)) served = std::max(served, std::stoi(m[1].str()));
            const std::set<int> closed = ClosedClients();
            if (served == 0 || *closed.rbegin() != served || served != static_cast<int>(closed.size()))
                return false;
            probes_ = served;
            return true;
        },
        kStartMs))
        << ReadWholeFile(LaneOut());
}

void DoorwardLane::TearDown() {
    if (lane_ && !lane_.Wait(0).has_value()) {
        kill(lane_.Id(), SIGTERM);
        if (!lane_.Wait(kStartMs).has_value()) lane_.Terminate();
    }
    recorder_.Stop();
}

std::set<int> DoorwardLane::ClosedClients() const {
    static const std::regex closedLine(R"(\[ZnServer\] client (\d+) closed)");
    const std::string out = ReadWholeFile(LaneOut());
    std::set<int> ids;
    for (std::sregex_iterator it(out.begin(), out.end(), closedLine), end; it != end; ++it)
        ids.insert(std::stoi((*it)[1].str()));
    return ids;
}

platform::ChildProcess DoorwardLane::StartPeer(const std::string& name, const std::string& password,
                                               const std::string& timeline, const std::string& openGate,
                                               const std::string& extra) {
    const fs::path folder = options_.folder / name;
    fs::create_directories(folder);
    // A lane starved of processor time may adopt the connection late: the peer's handshake waits as long
    // as the lane's start may take.
    std::ofstream(folder / "script.json")
        << "{\"connection\": {\"port\": " << port_ << ", \"timeoutMs\": " << kStartMs
        << ", \"certificate\": \"" << certificate_ << "\"}, \"logOn\": {\"user\": \"" << kUser
        << "\", \"password\": " << password << "}, \"timeline\": " << timeline
        << ", \"openGate\": " << openGate << (extra.empty() ? "" : ", " + extra) << "}";
    return corerun::SpawnForTest(
        "/bin/sh",
        platform::JoinCommandLine({"/bin/sh", "-c", "exec \"$0\" --script \"$1\" --records \"$2\" 2>\"$3\"",
                                   DOORWARD_PROGRAM, (folder / "script.json").string(),
                                   (folder / "records.jsonl").string(), (folder / "stderr").string()}),
        folder.string());
}

std::vector<Json::Value> DoorwardLane::PeerRecords(const std::string& name) const {
    std::vector<Json::Value> out;
    std::istringstream in(ReadWholeFile(options_.folder / name / "records.jsonl"));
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

bool DoorwardLane::PeerGot(const std::string& name, const std::string& event) const {
    for (const Json::Value& r : PeerRecords(name))
        if (r["event"].asString() == event) return true;
    return false;
}

std::string DoorwardLane::PeerErr(const std::string& name) const {
    return ReadWholeFile(options_.folder / name / "stderr");
}

}  // namespace doorward_lane
