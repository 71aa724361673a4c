// The simulated recorder seen from its socket: refused scenarios and events name their field, the
// timeline plays in order, output pulses end by themselves, camera sizes change the camera list, and
// "down" turns clients away until "up".
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "suite/DAZEZ/DAZEZ.h"
#include "suite/recsim/frame_reader.h"
#include "suite/recsim/tests/recsim_fixture.h"

namespace {

using namespace recsim::testing;

// An IPC-client connection that keeps every event it gets.
class Listener {
  public:
    // The handler is set before Open starts the link, so no event can arrive without one. It
    // copies the bytes into the queue under the lock and wakes Next, which lets a test take events
    // at its own pace in the order they came.
    Listener() : link_(recsim::kRoleIpcClient, kDazezClientSignature) {
        link_.SetEventHandler([this](uint32_t kind, const uint8_t* data, size_t size) {
            std::lock_guard lock(mutex_);
            events_.push_back({kind, std::vector<uint8_t>(data, data + size)});
            cv_.notify_all();
        });
    }
    bool Open() {
        if (!link_.Open()) return false;
        link_.Start(false);
        return true;
    }
    // The next event, waiting for it.
    std::pair<uint32_t, std::vector<uint8_t>> Next() {
        std::unique_lock lock(mutex_);
        // The predicate is tested before waiting, so an event already queued is returned at once.
        // After 20 seconds without one the result is a pair of kind 0 and no bytes.
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !events_.empty(); })) return {};
        auto e = events_.front();
        events_.pop_front();
        return e;
    }
    recsim::Link& link() { return link_; }

  private:
    recsim::Link link_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::pair<uint32_t, std::vector<uint8_t>>> events_;
};

int32_t TriggerType(const std::vector<uint8_t>& e) {
    IPC_REQ_HEADER h;
    std::memcpy(&h, e.data(), sizeof(h));
    return h.nCommand;
}
// dataOffset counts bytes after the request header. The pin masks are 16-bit words, one per
// module, so module 2 is read at the masks' offset + 4 and module 3 at + 6.
uint16_t Word(const std::vector<uint8_t>& e, size_t dataOffset) {
    uint16_t w;
    std::memcpy(&w, e.data() + sizeof(IPC_REQ_HEADER) + dataOffset, 2);
    return w;
}

// The raw picture holds 16 * 8 * 2 = 256 bytes, just what the size check asks for. It is named
// without a folder because it lies in the same sandbox folder as the scenario.json that
// RecsimProcess writes. Tests add their own fields to the returned value before starting.
Json::Value OneCamera() {
    WriteBytes(SandboxFile("p.yuv"), std::vector<uint8_t>(16 * 8 * 2, 0x80));
    Json::Value s;
    Json::Value c;
    c["id"] = 1;
    c["width"] = 16;
    c["height"] = 8;
    c["source"]["pictures"].append("p.yuv");
    s["cameras"].append(c);
    return s;
}

TEST(Recsim, BadScenariosAreRefusedNamingTheField) {
    WriteBytes(SandboxFile("p.yuv"), std::vector<uint8_t>(16 * 8 * 2, 0x80));
    // Ten bytes where a 16 x 8 frame needs 256: the JSON is in order, and the refusal has to come
    // from loading the source.
    WriteBytes(SandboxFile("short.yuv"), std::vector<uint8_t>(10));
    struct Case {
        std::string json, field;
    };
    // A valid camera. Used twice it makes a duplicate id, which is blamed on the second entry; in
    // the timeline cases it leaves the event as the only thing to refuse.
    const std::string cam = R"({"id":1,"width":16,"height":8,"source":{"pictures":["p.yuv"]}})";
    const Case cases[] = {
        {R"({})", "cameras"},
        {R"({"cameras":[{"id":0,"width":16,"height":8,"source":{"pictures":["p.yuv"]}}]})", "cameras[0].id"},
        {R"({"cameras":[)" + cam + "," + cam + "]}", "cameras[1].id"},
        {R"({"cameras":[{"id":1,"width":16,"height":8,"codec":"H264","source":{"pictures":["p.yuv"]}}]})",
         "cameras[0].codec"},
        {R"({"cameras":[{"id":1,"width":16,"height":8,"source":{}}]})", "cameras[0].source"},
        {R"({"cameras":[{"id":1,"width":16,"height":8,"source":{"pictures":["short.yuv"]}}]})",
         "cameras[0].source.pictures[0]"},
        {R"({"cameras":[{"id":1,"width":16,"height":8,"source":{"pictures":["none.jpg"]}}]})",
         "cameras[0].source.pictures[0]"},
        {R"({"cameras":[],"io_modules":10})", "scenario.io_modules"},
        {R"({"cameras":[)" + cam + R"(],"timeline":[{"at":5,"event":"input","module":9,"pin":0,"state":1}]})",
         "timeline[0].module"},
        {R"({"cameras":[)" + cam +
             R"(],"timeline":[{"at":5,"event":"camera_state","camera":2,"state":"ok"}]})",
         "timeline[0].camera"},
        {R"({"cameras":[)" + cam + R"(],"timeline":[{"event":"up"}]})", "timeline[0].at"},
        {R"({"cameras":[)" + cam + R"(],"timeline":[{"at":1,"event":"explode"}]})", "timeline[0].event"},
        {R"({"cameras":[{"id":1,"width":16,"height":8,"stamp_lag_ms":-1,"source":{"pictures":["p.yuv"]}}]})",
         "cameras[0].stamp_lag_ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before recsim reads it.
        std::ofstream(SandboxFile("bad.json")) << c.json;
        const RunResult r = RunCommand(std::string("'") + RECSIM_EXE + "' '" + SandboxFile("bad.json") + "'");
        EXPECT_EQ(r.exitCode, 2) << r.output;
        // The colon is part of the match so that a longer path cannot stand in for a shorter one:
        // "cameras[0].source:" is not found in "cameras[0].source.pictures[0]:".
        EXPECT_NE(r.output.find(c.field + ":"), std::string::npos) << r.output;
    }
}

// A camera whose stamps lag the clock publishes frames stamped that much before the time they come.
TEST(Recsim, StampLagMovesTheFramesTimeBack) {
    RecsimProcess recsim;
    Json::Value scenario = OneCamera();
    scenario["cameras"][0]["stamp_lag_ms"] = 90000;
    recsim.Start(scenario);
    recsim::FrameReader reader;
    ASSERT_TRUE(reader.Open(1));
    recsim::FrameReader::Frame frame;
    std::vector<uint8_t> data;
    // Start returns once the control link opens, and a first frame may not be published by then,
    // so the reader is polled.
    ASSERT_TRUE(WaitUntil([&] { return reader.ReadLatest(frame, data, 0) && frame.hasFrame; }));
    platform::FileTime stamp = 0, now = 0;
    ASSERT_TRUE(platform::SystemTimeToFileTime(frame.info.time, stamp));
    ASSERT_TRUE(platform::SystemTimeToFileTime(platform::NowLocal(), now));
    // File times count 100 ns units, so dividing by 10000 gives milliseconds. The frame was
    // stamped before `now` was read, so the difference cannot fall below the lag: a frame
    // published 40 ms earlier gives 90040. The upper limit leaves 30 seconds for a slow machine.
    const int64_t lagMs = int64_t(now / 10000) - int64_t(stamp / 10000);
    EXPECT_GE(lagMs, 90000);
    EXPECT_LT(lagMs, 90000 + 30000) << "published a moment ago";
}

TEST(Recsim, RefusedControlCommandsSayWhy) {
    RecsimProcess recsim;
    recsim.Start(OneCamera());
    const std::pair<std::string, std::string> cases[] = {
        {R"(inject '{"event":"card","module":0,"reader":1,"value":"xyz"}')", "event.value"},
        {R"(inject '{"event":"camera_size","camera":1,"width":8192,"height":8192}')", "event.width"},
        {R"(inject 'not json')", "event"},
        {"sideways", "usage"},
    };
    // These go through Ctl directly because Inject asserts an exit status of 0. The text is
    // matched without a colon, since the last case looks for the usage message and not for a
    // field.
    for (const auto& [args, field] : cases) {
        const RunResult r = RunCommand(Ctl(args));
        EXPECT_EQ(r.exitCode, 2) << args;
        EXPECT_NE(r.output.find(field), std::string::npos) << r.output;
    }
}

TEST(Recsim, TimelinePlaysInOrderAndGoesDownAndUp) {
    Json::Value s = OneCamera();
    s["io_modules"] = 3;
    // The entries share one time, so the order the listener sees is the order written here, which
    // the stable sort keeps. The first second is left for the listener to connect.
    const char* timeline = R"([
        {"at": 1000, "event": "input", "module": 2, "pin": 4, "state": 1},
        {"at": 1000, "event": "modules_lost", "mask": 5},
        {"at": 1000, "event": "image_lost", "mask": 2},
        {"at": 1000, "event": "source_changed"},
        {"at": 1000, "event": "down"},
        {"at": 1000, "event": "up"}])";
    Json::CharReaderBuilder builder;
    std::string error;
    std::istringstream in(timeline);
    ASSERT_TRUE(Json::parseFromStream(builder, in, &s["timeline"], &error));
    RecsimProcess recsim;
    recsim.Start(s);
    Listener listener;
    ASSERT_TRUE(listener.Open()) << "connected before the timeline's first event";

    auto e = listener.Next();
    ASSERT_EQ(e.first, recsim::kEventTrigger);
    EXPECT_EQ(TriggerType(e.second), kTriggerIoPinStatus);
    // Input pins count from 0, so pin 4 sets bit 4, and module 2's word lies 2 * 2 = 4 bytes into
    // the masks.
    EXPECT_EQ(Word(e.second, dazez::kTriggerInputMasksOffset + 4), 1u << 4);
    e = listener.Next();
    EXPECT_EQ(TriggerType(e.second), kTriggerIoLost);
    // The mask comes through unchanged: 5 is bits 0 and 2.
    EXPECT_EQ(Word(e.second, dazez::kTriggerMaskOffset), 5u);
    EXPECT_GT(Word(e.second, dazez::kTriggerIoLostTimeOffset), 1999u) << "the event's year";
    e = listener.Next();
    EXPECT_EQ(TriggerType(e.second), kTriggerImageLost);
    e = listener.Next();
    EXPECT_EQ(TriggerType(e.second), kTriggerSourceChanged);
    EXPECT_TRUE(WaitUntil([&] { return !listener.link().Connected(); })) << "down closes the clients";
    // "up" does not revive the closed connection, so each try makes a new Listener, which is
    // dropped again at the end of the try.
    EXPECT_TRUE(WaitUntil([&] { return Listener().Open(); })) << "up takes clients again";
}

TEST(Recsim, OutputPulseEndsByItselfAndSizesChangeTheCameraList) {
    RecsimProcess recsim;
    Json::Value scenario = OneCamera();
    scenario["polyeye_manager"] = true;
    recsim.Start(scenario);
    EXPECT_TRUE(platform::NamedMutex::Exists("Global\\ZN_MTX_POLYEYE_MGR_EXE"));
    Listener listener;
    ASSERT_TRUE(listener.Open());
    recsim::Link cameras(recsim::kRoleCameras);
    std::mutex cameraMutex;
    std::vector<recsim::CameraEvent> cameraEvents;
    // Other kinds and sizes are dropped before the copy, so the memcpy fits the struct and the
    // vector counts camera events only. Setting the handler before Open and Start keeps the later
    // size change from being missed.
    cameras.SetEventHandler([&](uint32_t kind, const uint8_t* data, size_t size) {
        if (kind != recsim::kEventCamera || size != sizeof(recsim::CameraEvent)) return;
        std::lock_guard lock(cameraMutex);
        cameraEvents.emplace_back();
        std::memcpy(&cameraEvents.back(), data, size);
    });
    ASSERT_TRUE(cameras.Open());
    cameras.Start(false);
    IPC_OUTPUT_PIN_REQ pin;
    pin.wModule = 3;
    // Output pins are numbered from 31 in the request but from bit 0 in the mask: 38 - 31 = 7, so
    // the trigger is expected to carry 1 << 7 = 128 in module 3's word.
    pin.wPin = 31 + 7;
    pin.wAction = 0;
    std::vector<uint8_t> reply;
    uint32_t status = 99;
    ASSERT_TRUE(listener.link().Request(recsim::kMsgOutputPin, &pin, sizeof(pin), reply, status));
    EXPECT_EQ(status, recsim::kStatusOk);
    auto on = listener.Next();
    EXPECT_EQ(Word(on.second, dazez::kTriggerOutputMasksOffset + 6), 1u << 7);
    // No second request is sent: this trigger comes from the pulse running out. Next waits for it,
    // so the test need not know the pulse's length, as long as it stays under 20 seconds.
    auto off = listener.Next();
    EXPECT_EQ(Word(off.second, dazez::kTriggerOutputMasksOffset + 6), 0u);

    Json::Value size;
    size["event"] = "camera_size";
    size["camera"] = 1;
    size["width"] = 8;
    size["height"] = 4;
    Inject(size);
    // Inject returns only after the event has been acted on, so the list is asked for without
    // waiting and must already show the new size.
    ASSERT_TRUE(listener.link().Request(recsim::kMsgCameraList, nullptr, 0, reply, status));
    IPC_CAM_RECORD rec;
    ASSERT_GE(reply.size(), 36 + sizeof(rec));
    std::memcpy(&rec, reply.data() + 36, sizeof(rec));
    EXPECT_EQ(rec.W, 8);
    EXPECT_EQ(rec.H, 4);
    recsim::FrameReader reader;
    ASSERT_TRUE(reader.Open(1));
    recsim::FrameReader::Frame frame;
    std::vector<uint8_t> data;
    // Read once and not polled: a frame of the new size, 8 * 4 * 2 = 64 bytes, has to be there
    // already.
    ASSERT_TRUE(reader.ReadLatest(frame, data, 0));
    EXPECT_EQ(frame.info.width, 8u);
    EXPECT_EQ(data.size(), 8u * 4 * 2);
    // The event has reached the socket by now, but the handler may not have run yet, hence the
    // wait, with the lock held for each look at the vector.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(cameraMutex);
        return cameraEvents.size() == 1;
    }));
    EXPECT_EQ(cameraEvents[0].cameraId, 1);
    EXPECT_EQ(cameraEvents[0].width, 8);
    EXPECT_EQ(cameraEvents[0].height, 4);
    // cameraMutex and cameraEvents were declared after the link and are destroyed before it, so
    // the link is stopped while what its handler captures still exists.
    cameras.Stop();
}

}  // namespace
