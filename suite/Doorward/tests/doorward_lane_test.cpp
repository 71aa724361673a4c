// The manager's paths end to end across real processes: the simulated recorder, the hand-over
// daemon, the program Lanekeeper with its recognition library and worker, laid out as the main job
// lays out its run, and Doorward speaking for the manager with users checked by the user library.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "lanekeeper/stores/BKRecogLog.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/time.h"
#include "platform/testing/wait_until.h"
#include "suite/Doorward/tests/doorward_lane_fixture.h"
#include "suite/recsim/records.h"
#include "tools/corerun/record_viewer.h"

namespace {

namespace fs = std::filesystem;
using corerun::ReadWholeFile;
using doorward_lane::DoorwardLane;
using doorward_lane::kPassword;
using doorward_lane::kStartMs;
using platform::testing::WaitUntil;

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
    EXPECT_TRUE(WaitUntil([&] { return LaneClientEnded(probes_ + 1); }, 60000)) << ReadWholeFile(LaneOut());
    EXPECT_FALSE(LaneClientEnded(probes_ + 2)) << ReadWholeFile(LaneOut());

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
        << ReadWholeFile(options_.folder / "manager" / "records.jsonl");
    kill(manager.Id(), SIGTERM);
    EXPECT_EQ(manager.Wait(30000).value_or(-1), 0) << PeerErr("manager");
    EXPECT_EQ(laneModeOne(), 1u);
}

// A lane whose records the test makes one at a time: a pulse on lane 0's input, once the viewer has the
// record of the one before (the lane takes a pulse that comes while it reads a vehicle for that vehicle).
class DoorwardLaneViewed : public DoorwardLane {
  protected:
    void SetUp() override {
        // The viewer is there before the lane starts, so that the lane shows it every record it keeps.
        ASSERT_TRUE(viewer_.Start());
        DoorwardLane::SetUp();
    }
    // Makes one record and waits until the lane has kept it.
    bool MakeRecord() {
        const int before = made_;
        return recorder_.PulseInput(0) && WaitUntil([&] { return made_ > before; }, kStartMs);
    }

    std::atomic<int> made_{0};
    corerun::RecordViewer viewer_{[this](const corerun::LiveRecord&) { ++made_; }};
};

// Records the lane makes while the manager holds an acknowledgement back wait on the lane, each going
// out only after the acknowledgement of the one before it; a record that waited no longer than that goes
// out live. The test makes each record once the one before it is kept, so the lane's pace makes no
// record wait longer than the acknowledgements hold it.
TEST_F(DoorwardLaneViewed, LoggedOnManagerTakesTheRecordsLiveEachOnlyAfterItsAcknowledgement) {
    double from = 0;
    ASSERT_TRUE(platform::SystemTimeToOleDate(platform::NowLocal(), from));
    std::ostringstream timeline;
    timeline.precision(17);
    timeline << "[{\"event\": \"_IPCEventName_ReqRecogLog\", \"fields\": {"
             << "\"_IPCField_ReqRecogLog_Start_DateTime\": {\"date\": " << from - 2 << "}, "
             << "\"_IPCField_ReqRecogLog_End_DateTime\": {\"date\": " << from + 2 << "}}}]";
    // The peer holds each acknowledgement back longer than the lane takes to make the next record, so
    // that record waits on the lane; too little for a waiting record to turn into a stored one.
    constexpr int kAckDelayMs = 4000;
    platform::ChildProcess manager =
        StartPeer("manager", std::string("\"") + kPassword + "\"", timeline.str(), "[]",
                  "\"ackDelayMs\": " + std::to_string(kAckDelayMs));
    ASSERT_TRUE(WaitUntil([&] { return PeerGot("manager", "_IPCEventName_LOG_ON"); }, 60000))
        << PeerErr("manager");
    // Every record sent to the manager, stored or live, in the order the peer received them.
    const auto sent = [&] {
        std::vector<Json::Value> out;
        for (const Json::Value& r : PeerRecords("manager"))
            if (r["event"].asString() == "_IPCEventName_LiveRecogLog" ||
                r["event"].asString() == "_IPCEventName_BackupRecogLog")
                out.push_back(r);
        return out;
    };
    const auto records = [&] { return ReadWholeFile(options_.folder / "manager" / "records.jsonl"); };
    // The first record comes stored or live, whichever the request's start makes it; once it has come,
    // the request is served and every later record is the lane's live one.
    ASSERT_TRUE(MakeRecord());
    ASSERT_TRUE(WaitUntil([&] { return sent().size() >= 1; }, kStartMs)) << records();
    // Two more, each made while the acknowledgement of the one before is held back.
    ASSERT_TRUE(MakeRecord());
    ASSERT_TRUE(MakeRecord());
    ASSERT_TRUE(WaitUntil([&] { return sent().size() >= 3; }, kStartMs)) << records();
    const std::vector<Json::Value> got = sent();
    bool live = false;
    for (size_t i = 0; i < got.size(); ++i) {
        live = live || got[i]["event"].asString() == "_IPCEventName_LiveRecogLog";
        EXPECT_EQ(got[i]["fields"]["_IPCField_NeedAck"].asInt(), 1);
        // The acknowledgement of the previous record went out kAckDelayMs after it arrived; the
        // next record came only after that.
        if (i > 0) {
            EXPECT_GE(got[i]["atMs"].asInt64(), got[i - 1]["atMs"].asInt64() + kAckDelayMs) << records();
        }
    }
    EXPECT_TRUE(live) << records();
    kill(manager.Id(), SIGTERM);
    EXPECT_EQ(manager.Wait(30000).value_or(-1), 0) << PeerErr("manager");
}

// A lane whose input pulses go on through the test, each making a record.
class DoorwardLaneRecords : public DoorwardLane {
  protected:
    DoorwardLaneRecords() { pulses_ = 40; }
};

// The message ids of the lane's backup log, read through the stores' own reader once the lane ended.
std::multiset<int> BackupMessageIds(const fs::path& installation) {
    std::multiset<int> ids;
    for (const lanekeeper::BKRecogLogEntry& entry : corerun::ReadBackupLog(installation))
        if (entry.ValidLog == 1) ids.insert(entry.MessageID);
    return ids;
}

TEST_F(DoorwardLaneRecords, ParkingLaneAsksTheManagerAndItsAnswerOpensTheGate) {
    // Lane 0 becomes a parking lane on its own camera: one reconfiguration, announced per lane. The
    // first request is answered closed with id 22, the second for another request's serial, the third
    // open with id 1 a while later.
    platform::ChildProcess manager = StartPeer(
        "manager", std::string("\"") + kPassword + "\"",
        "[{\"event\": \"_IPCEventName_CoreCfg_LaneCameraInfo\", \"fields\": {\"_IPCField_LaneID\": 0, "
        "\"_IPCField_RecogCamID\": 0, \"_IPCField_TriggerMode\": 0, \"_IPCField_ParkingID\": 1}}]",
        "[{\"open\": 0, \"messageId\": 22}, {\"open\": 1, \"messageId\": 1, \"serialOffset\": 1000}, "
        "{\"open\": 1, \"messageId\": 1, \"delayMs\": 3000}]");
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
        << ReadWholeFile(options_.folder / "manager" / "records.jsonl");
    const size_t pulsesAtFirst = gatePulses();
    const Json::Value request = laneZero("_IPCEventName_RequestOpenGate")[0]["fields"];
    for (const char* field : {"_IPCField_LogID", "_IPCField_MsgID", "_IPCField_PlateNo_Recognition",
                              "_IPCField_PlateNo_Register", "_IPCField_UTCTime", "_IPCField_LocalTime"})
        EXPECT_TRUE(request.isMember(field)) << field;
    EXPECT_EQ(request["_IPCField_NeedAck"].asInt(), 0);
    // Neither the closed answer nor the answer for another serial pulses the gate. The latter left
    // the second request unanswered: the lane refused the records of the next ten seconds (each
    // still took a serial) instead of asking again at the next record.
    ASSERT_TRUE(WaitUntil([&] { return laneZero("_IPCEventName_RequestOpenGate").size() >= 3; }, kStartMs))
        << ReadWholeFile(options_.folder / "manager" / "records.jsonl");
    EXPECT_EQ(gatePulses(), pulsesAtFirst);
    const std::vector<Json::Value> requests = laneZero("_IPCEventName_RequestOpenGate");
    EXPECT_GT(requests[2]["fields"]["_IPCField_LogID"].asInt(),
              requests[1]["fields"]["_IPCField_LogID"].asInt() + 1)
        << ReadWholeFile(options_.folder / "manager" / "records.jsonl");
    // The open answer pulses the gate.
    EXPECT_TRUE(WaitUntil([&] { return gatePulses() > pulsesAtFirst; }, 60000));
    EXPECT_EQ(laneZero("_IPCEventName_LaneRecogCamera").size(), 1u);
    kill(manager.Id(), SIGTERM);
    EXPECT_EQ(manager.Wait(30000).value_or(-1), 0) << PeerErr("manager");

    // The answered records were kept with the manager's message ids.
    kill(lane_.Id(), SIGTERM);
    ASSERT_TRUE(lane_.Wait(kStartMs).has_value()) << ReadWholeFile(LaneOut());
    const std::multiset<int> ids = BackupMessageIds(recorder_.Run().installation);
    EXPECT_EQ(ids.count(22), 1u);
    EXPECT_GE(ids.count(1), 1u);
}

}  // namespace
