// More of the manager's paths end to end across real processes: the plate overlay held back while
// the manager is logged on and resumed after it left, message triggers and the default gate schedule
// set by the manager, and the video-source status of a lane put on a camera too small to read.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <regex>
#include <string>

#include "platform/testing/wait_until.h"
#include "suite/Doorward/tests/doorward_lane_fixture.h"
#include "suite/recsim/records.h"

namespace {

using corerun::ReadWholeFile;
using doorward_lane::DoorwardLane;
using doorward_lane::kPassword;
using doorward_lane::kStartMs;
using platform::testing::WaitUntil;

std::string Quoted(const char* text) { return std::string("\"") + text + "\""; }

// Recorder outputs of module 0 that the manager maps to the decisions of lane 0's unregistered plate.
constexpr int kGatePin = 0;
constexpr int kAllowedPin = 5;  // message id 21: allowed by the lane's default gate schedule
constexpr int kDeniedPin = 6;   // message id 22: denied by it

size_t OutputPulses(int pin) {
    size_t n = 0;
    for (const Json::Value& r : recsim::ReadRecords())
        n += r["record"].asString() == "output_pin" && r["module"].asInt() == 0 && r["pin"].asInt() == pin;
    return n;
}

// Overlay texts on the video of recorder camera 1 (the plug-in's camera 0), lane 0's.
size_t LaneZeroOverlays() {
    static const std::regex text(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}  1234)");
    size_t n = 0;
    for (const Json::Value& r : recsim::ReadRecords())
        n += r["record"].asString() == "overlay" && r["camera"].asInt() == 0 &&
             std::regex_match(r["text"].asString(), text);
    return n;
}

// Lane 0 reads "1234" (not registered) at every input pulse, with the recorder's overlay plug-in
// beside the program.
class DoorwardLaneOverlay : public DoorwardLane {
  protected:
    DoorwardLaneOverlay() {
        pulses_ = 80;
        options_.overlayPlugin = true;
    }
};

TEST_F(DoorwardLaneOverlay, OverlaysWaitForTheManagerToLeaveAndItsTriggersPulseTheMappedOutputs) {
    // The manager overlays lane 0's plates on its recognition camera and maps the unregistered
    // plate's decisions to outputs of their own, the gate staying on module 0 pin 0.
    const std::string triggers =
        "{\"json\": {\"msg_triggers\": {\"21\": {\"output_module\": 0, \"output_id\": " +
        std::to_string(kAllowedPin) +
        "}, \"22\": {\"output_module\": 0, \"output_id\": " + std::to_string(kDeniedPin) + "}}}}";
    platform::ChildProcess first = StartPeer(
        "first", Quoted(kPassword),
        "[{\"event\": \"_IPCEventName_CoreCfg_LaneCameraInfo\", \"fields\": {\"_IPCField_LaneID\": 0, "
        "\"_IPCField_RecogCamID\": 0, \"_IPCField_TriggerMode\": 0, \"_IPCField_TextOverlayMask\": 1}}, "
        "{\"event\": \"_IPCEventName_CoreCfg_LaneOutputInfo\", \"fields\": {\"_IPCField_LaneID\": 0, "
        "\"_IPCField_OutputPinCnt\": 1, \"_IPCField_Output0_ModID\": 0, \"_IPCField_Output0_PinID\": " +
            std::to_string(kGatePin) + ", \"_IPCField_MsgTrigger\": " + triggers + "}}]");
    ASSERT_TRUE(WaitUntil([&] { return PeerGot("first", "_IPCEventName_LOG_ON"); }, 60000))
        << PeerErr("first");

    // Every record of the unregistered plate is allowed by the default schedule (255, always): the
    // gate opens and the output of message id 21 pulses. No overlay while the manager is there.
    ASSERT_TRUE(WaitUntil([] { return OutputPulses(kAllowedPin) >= 2; }, kStartMs))
        << ReadWholeFile(LaneOut());
    // A record pulses its message's output first, then the gate.
    EXPECT_TRUE(WaitUntil([] { return OutputPulses(kGatePin) >= 2; }, 60000));
    EXPECT_EQ(OutputPulses(kDeniedPin), 0u);
    EXPECT_EQ(LaneZeroOverlays(), 0u);

    // Once it has left, the next records are overlaid again.
    kill(first.Id(), SIGTERM);
    EXPECT_EQ(first.Wait(30000).value_or(-1), 0) << PeerErr("first");
    ASSERT_TRUE(WaitUntil([&] { return LaneClientEnded(probes_ + 1); }, 60000)) << ReadWholeFile(LaneOut());
    ASSERT_TRUE(WaitUntil([] { return LaneZeroOverlays() >= 1; }, kStartMs)) << ReadWholeFile(LaneOut());

    // The next manager closes lane 0's default schedule (0, never): the plate is denied, the output of
    // message id 22 pulses and the gate no longer opens; the overlays stop again.
    platform::ChildProcess second = StartPeer(
        "second", Quoted(kPassword),
        "[{\"event\": \"_IPCEventName_CoreCfg_DefaultSchedule\", \"fields\": {\"_IPCField_LaneID\": 0, "
        "\"_IPCField_DafaultSchID\": 0}}]");
    ASSERT_TRUE(WaitUntil([] { return OutputPulses(kDeniedPin) >= 1; }, kStartMs))
        << ReadWholeFile(LaneOut());
    // Records are decided one after another: what the first denied one found stays.
    const size_t gateOpenings = OutputPulses(kGatePin);
    const size_t overlays = LaneZeroOverlays();
    ASSERT_TRUE(WaitUntil([] { return OutputPulses(kDeniedPin) >= 3; }, kStartMs))
        << ReadWholeFile(LaneOut());
    EXPECT_EQ(OutputPulses(kGatePin), gateOpenings);
    EXPECT_EQ(LaneZeroOverlays(), overlays);
    kill(second.Id(), SIGTERM);
    EXPECT_EQ(second.Wait(30000).value_or(-1), 0) << PeerErr("second");
}

// A spare recorder camera of 352 x 288 (101,376 pixels, below what a lane reads from).
class DoorwardLaneSmallCamera : public DoorwardLane {
  protected:
    DoorwardLaneSmallCamera() { options_.spareCameras = {{352, 288}}; }
};

TEST_F(DoorwardLaneSmallCamera, EnabledLaneOnTheSmallCameraIsReportedWithItsVideoTooSmall) {
    // The recorder's camera ids count from 0 on the wire: the spare camera, the second, is id 1.
    platform::ChildProcess manager = StartPeer(
        "manager", Quoted(kPassword),
        "[{\"event\": \"_IPCEventName_CoreCfg_LaneCameraInfo\", \"fields\": {\"_IPCField_LaneID\": 0, "
        "\"_IPCField_RecogCamID\": 1, \"_IPCField_TriggerMode\": 0}}]");
    const auto laneZeroVideo = [&](int status) {
        for (const Json::Value& r : PeerRecords("manager"))
            if (r["event"].asString() == "IPCEventName_NotificationStatus" &&
                r["fields"]["_IPCField_ValidSrcVideo0"].asInt() == status)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil([&] { return laneZeroVideo(2); }, kStartMs))
        << ReadWholeFile(options_.folder / "manager" / "records.jsonl");
    for (const Json::Value& r : PeerRecords("manager")) {
        if (r["event"].asString() == "_IPCEventName_LaneRecogCamera" &&
            r["fields"]["_IPCField_LaneID"].asInt() == 0) {
            EXPECT_EQ(r["fields"]["_IPCField_RecogCamID"].asInt(), 1);
        }
    }
    kill(manager.Id(), SIGTERM);
    EXPECT_EQ(manager.Wait(30000).value_or(-1), 0) << PeerErr("manager");
}

}  // namespace
