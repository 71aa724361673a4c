// The recorder's IPC client library against a real simulated recorder: lists at their byte offsets,
// frames equal to their source pictures, camera states, output pins, trigger arming, restarts,
// recorder down and up, and concurrent requests.
#include "suite/DAZEZ/DAZEZ.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <opencv2/videoio.hpp>
#include <thread>

#include "platform/imaging/jpeg.h"
#include "platform/imaging/yuv.h"
#include "suite/recsim/tests/recsim_fixture.h"

namespace {

using namespace recsim::testing;

// Copies the bytes instead of casting the pointer, so an offset that is not aligned for T can
// still be read. The value comes out in the host's byte order, and the caller must know that
// offset + sizeof(T) lies inside the reply.
template <class T>
T At(const uint8_t* p, size_t offset) {
    T v;
    std::memcpy(&v, p + offset, sizeof(v));
    return v;
}

// A picture whose every pixel differs from its neighbours, so a wrong offset shows.
std::vector<uint8_t> Pattern(int w, int h, int seed) {
    std::vector<uint8_t> bgr(size_t(w) * h * 3);
    // Along a row the three channels step by 1, 2 and 3, and down a column each steps by 3,
    // wrapping at 256. With seed 1, the pixel at x=10, y=2 has 10 * 2 + 2 * 3 + 40 = 66 in channel
    // 1.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                bgr[(size_t(y) * w + x) * 3 + c] = uint8_t((x * (c + 1) + y * 3 + seed * 40) & 0xFF);
    return bgr;
}

// Expects rows without padding: 3 bytes a pixel going in, 2 coming out, so a 32x16 picture becomes
// 1024 bytes.
std::vector<uint8_t> ToYuv(const std::vector<uint8_t>& bgr, int w, int h) {
    std::vector<uint8_t> yuv(size_t(w) * h * 2);
    platform::imaging::Bgr24ToYuv422(bgr.data(), size_t(w) * 3, yuv.data(), size_t(w) * 2, w, h);
    return yuv;
}

// One entry of the scenario's camera list. Flags, codec and hardware size are left out here, so a
// test that needs them sets them on the appended entry.
Json::Value Camera(int id, int w, int h, const Json::Value& source) {
    Json::Value c;
    c["id"] = id;
    c["width"] = w;
    c["height"] = h;
    c["source"] = source;
    return c;
}

// The "pictures" array comes into being with the first append, so an empty list of files leaves
// that key out altogether.
Json::Value Pictures(const std::vector<std::string>& files, double fps = 25) {
    Json::Value s;
    for (const auto& f : files) s["pictures"].append(f);
    s["fps"] = fps;
    return s;
}

// Holds nothing but the event's name; the caller adds the fields of that event before it injects
// it.
Json::Value Event(const std::string& name) {
    Json::Value e;
    e["event"] = name;
    return e;
}

// The signature is a parameter so that a test can offer a wrong one. The result is a raw pointer
// that the caller owns, null when creation is refused; tests that keep a client wrap it in
// ClientPtr.
IJVIPCClient* Create(uint32_t signature = kDazezClientSignature) {
    IPC_CLIENT_CREATE block;
    block.dwSignature = signature;
    return CreateIJVIPCClientEx(&block);
}

// A client is given back through ReleaseIJVIPC, not deleted. unique_ptr skips the call for a null
// pointer, so a refused creation needs no special care.
struct ClientDeleter {
    void operator()(IJVIPCClient* c) const { ReleaseIJVIPC(c); }
};
using ClientPtr = std::unique_ptr<IJVIPCClient, ClientDeleter>;

// Sends a list command and hands out the reply through `reply`, which stays unset on failure, so
// the return value has to be checked first. The reply is taken from wherever `rd` points after the
// call, since SyncRequest gets the address of that pointer and may move it. The tests depend on
// this: the list of four cameras takes 36 + 4 * 96 = 420 bytes, more than the 132 of the local
// buffer.
bool Command(IJVIPCClient* client, int32_t command, const uint8_t** reply) {
    IPC_REQ_HEADER header;
    header.nKind = kIpcRequestCommand;
    header.nCommand = command;
    IPC_LIST_REQ data;
    uint8_t buffer[132] = {132, 0};
    uint8_t replyHeader[12] = {};
    void* h = &header;
    void* d = &data;
    void* rh = replyHeader;
    void* rd = buffer;
    if (!client->SyncRequest(&h, &d, &rh, &rd)) return false;
    *reply = static_cast<const uint8_t*>(rd);
    return true;
}

// The camera id travels in nCommand, with the request kind telling it apart from a command number.
// Both reply pointers start null, so the frame's memory comes from the library and nothing is
// released here. Returns null when the request fails; a camera without a picture still gives a
// reply, with its state in Status().
const IPC_RPY_CAM_EXT* RequestFrame(IJVIPCClient* client, int cameraId) {
    IPC_REQ_HEADER header;
    header.nKind = kIpcRequestFrame;
    header.nCommand = cameraId;
    IPC_FRAME_REQ data;
    void* h = &header;
    void* d = &data;
    void* rh = nullptr;
    void* rd = nullptr;
    if (!client->SyncRequest(&h, &d, &rh, &rd)) return nullptr;
    return static_cast<const IPC_RPY_CAM_EXT*>(rd);
}

// `sentPin` is the number as it goes out, so the caller has already added kIpcOutputPinBase. No
// reply pointers are passed: the return value alone says whether the command was accepted.
bool OutputPin(IJVIPCClient* client, int module, int sentPin, int action) {
    IPC_REQ_HEADER header;
    header.nKind = kIpcRequestCommand;
    header.nCommand = kIpcCmdOutputPin;
    IPC_OUTPUT_PIN_REQ data;
    data.wModule = uint16_t(module);
    data.wPin = uint16_t(sentPin);
    data.wAction = uint16_t(action);
    void* h = &header;
    void* d = &data;
    return client->SyncRequest(&h, &d, nullptr, nullptr);
}

// Records what the library calls, in order.
class Recorder : public CIJVIPCClientCallBackExt {
  public:
    struct Trigger {
        int32_t type;
        std::vector<uint8_t> data;
    };
    // Copies the data, because the test looks at it long after this call has returned. `data` must
    // hold at least kTriggerDataSize bytes. The lock is needed since the test thread polls Count()
    // while notices may still be coming in.
    void OnRpyTrigger(IPC_REQ_HEADER* header, void* data) override {
        std::lock_guard lock(mutex);
        const auto* p = static_cast<const uint8_t*>(data);
        triggers.push_back({header->nCommand, std::vector<uint8_t>(p, p + dazez::kTriggerDataSize)});
    }
    void OnServerRestart() override { ++serverRestarts; }
    void OnDVRRestart() override { ++dvrRestarts; }
    size_t Count() {
        std::lock_guard lock(mutex);
        return triggers.size();
    }
    // Returns a copy made under the lock, so a later push_back that moves the vector's storage
    // cannot disturb it. An index that has not arrived yet throws from at().
    Trigger Get(size_t i) {
        std::lock_guard lock(mutex);
        return triggers.at(i);
    }
    std::mutex mutex;
    std::vector<Trigger> triggers;
    // Atomic because the tests poll these two directly, without taking the mutex.
    std::atomic<int> serverRestarts{0}, dvrRestarts{0};
};

// Asks for one trigger notice. A further notice needs a further call, which
// TriggerNoticesComeOnePerArmInOrder checks.
bool Arm(IJVIPCClient* client) {
    IPC_TRIGGER_REQ block;
    return client->RequestTrigger(&block);
}

// A round trip on the client's connection: every event recsim sent before has reached the library.
void Flush(IJVIPCClient* client) {
    // The reply's content does not matter, only that it came. After this, a count that has not
    // grown means that no notice was delivered, not that it is still on its way. A failed
    // ASSERT_TRUE leaves this helper but not the calling test, which is still marked as failed.
    const uint8_t* reply;
    ASSERT_TRUE(Command(client, kIpcCmdIoModuleList, &reply));
}

// Holds the simulated recorder and the source bytes its frames are compared with. Each test calls
// StartRecorder itself, because the creation test first needs a moment with no recorder running.
// As a member of the fixture, the recorder object outlives the clients, which are locals of the
// test bodies.
class DazezTest : public ::testing::Test {
  protected:
    // Two picture cameras (JPEG and raw YUV), an MJPG camera and a video camera.
    void StartRecorder() {
        jpegBgr_ = Pattern(64, 48, 1);
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(platform::imaging::EncodeJpeg(jpegBgr_.data(), 64 * 3, 64, 48, 95, jpeg));
        // Kept as encoded, because the MJPG camera has to hand out these very bytes.
        jpegFile_ = jpeg;
        WriteBytes(SandboxFile("a.jpg"), jpeg);
        rawYuv_ = ToYuv(Pattern(32, 16, 2), 32, 16);
        WriteBytes(SandboxFile("b.yuv"), rawYuv_);
        {
            // The inner scope destroys the writer before the recorder starts, so the video file is
            // finished by the time it is used.
            cv::VideoWriter writer(SandboxFile("c.avi"), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25,
                                   cv::Size(32, 32));
            ASSERT_TRUE(writer.isOpened());
            // Four plain frames, with blue at 0, 60, 120, 180 and red at 200, 160, 120, 80, so
            // each differs clearly from the others.
            for (int i = 0; i < 4; ++i)
                writer.write(cv::Mat(32, 32, CV_8UC3, cv::Scalar(i * 60, 20, 200 - i * 40)));
        }
        Json::Value s;
        s["cameras"].append(Camera(3, 64, 48, Pictures({"a.jpg"})));
        // The index follows the order of the appends: [0] is camera 3, [1] camera 7, [2] camera 9
        // and [3] camera 12. A camera inserted in between shifts the settings below and the rows
        // the list test expects.
        s["cameras"][0]["flags"] = 4;
        s["cameras"].append(Camera(7, 32, 16, Pictures({"b.yuv"})));
        // Differs from the 32x16 frames on purpose, so the list test can tell a configured
        // hardware size from one taken over from the frames.
        s["cameras"][1]["hw_width"] = 352;
        s["cameras"][1]["hw_height"] = 288;
        s["cameras"].append(Camera(9, 64, 48, Pictures({"a.jpg"})));
        s["cameras"][2]["codec"] = "MJPG";
        Json::Value video;
        video["video"] = "c.avi";
        video["fps"] = 100;
        s["cameras"].append(Camera(12, 32, 32, video));
        // A recorder that reports no hardware size for a camera.
        s["cameras"][3]["hw_width"] = 0;
        s["cameras"][3]["hw_height"] = 0;
        s["io_modules"] = 2;
        recsim_.Start(s);
    }

    RecsimProcess recsim_;
    std::vector<uint8_t> jpegBgr_, jpegFile_, rawYuv_;
};

TEST_F(DazezTest, CreationNeedsARunningRecorderThatIsUpAndTheSignature) {
    EXPECT_EQ(Create(), nullptr);  // nobody serves yet
    StartRecorder();
    EXPECT_EQ(Create(kDazezClientSignature + 1), nullptr);
    EXPECT_EQ(CreateIJVIPCClientEx(nullptr), nullptr);
    ClientPtr before(Create());
    ASSERT_NE(before, nullptr);
    EXPECT_TRUE(before->Initialize());
    Recorder calls;
    // Registered before the recorder goes down, so the restart that follows is counted.
    ASSERT_TRUE(before->RegCallBack(&calls));

    ASSERT_EQ(RunCommand(Ctl("down")).exitCode, 0);
    EXPECT_EQ(Create(), nullptr);
    EXPECT_EQ(RequestFrame(before.get(), 3), nullptr) << "a frame is served while the recorder is down";

    ASSERT_EQ(RunCommand(Ctl("up")).exitCode, 0);
    ClientPtr after(Create());
    ASSERT_NE(after, nullptr);
    EXPECT_NE(RequestFrame(after.get(), 3), nullptr);
    // A client made before the recorder went down comes back by itself and hears of the restart.
    EXPECT_TRUE(WaitUntil([&] { return calls.serverRestarts == 1; }));
    // Asked only after the restart notice has come, which is this test's sign that the old client
    // is connected again.
    EXPECT_NE(RequestFrame(before.get(), 3), nullptr);
}

TEST_F(DazezTest, CameraAndIoListsLieAtTheirOffsets) {
    StartRecorder();
    ClientPtr client(Create());
    ASSERT_NE(client, nullptr);
    const uint8_t* r;
    ASSERT_TRUE(Command(client.get(), kIpcCmdCameraList, &r));
    EXPECT_EQ(At<uint16_t>(r, 0), 36 + 4 * 96) << "the reply states its own size";
    EXPECT_EQ(At<uint16_t>(r, 4), 4);
    struct Row {
        uint16_t id, flags, w, h;
        uint32_t codec;
        uint16_t hwW, hwH;
    };
    // A camera whose hardware size the scenario leaves out reports the size of its frames.
    const Row rows[] = {{3, 4, 64, 48, 0, 64, 48},
                        {7, 0, 32, 16, 0, 352, 288},
                        {9, 0, 64, 48, platform::imaging::kBitmapCompressionMjpg, 64, 48},
                        {12, 0, 32, 32, 0, 0, 0}};
    for (size_t i = 0; i < 4; ++i) {
        // Records of 96 bytes follow a head of 36 bytes in scenario order, so the third camera, i
        // = 2, starts at 36 + 2 * 96 = 228.
        const uint8_t* rec = r + 36 + i * 96;
        SCOPED_TRACE(i);
        EXPECT_EQ(At<uint16_t>(rec, 0), rows[i].id);
        EXPECT_EQ(At<uint16_t>(rec, 2), rows[i].flags);
        EXPECT_EQ(At<uint16_t>(rec, 12), rows[i].w);
        EXPECT_EQ(At<uint16_t>(rec, 14), rows[i].h);
        EXPECT_EQ(At<uint32_t>(rec, 16), rows[i].codec);
        // Camera 12 sets its hardware size to 0 and must read 0, while cameras 3 and 9 leave it
        // out and read 64x48. Zero and absent are thus two different cases.
        EXPECT_EQ(At<uint16_t>(rec, 24), rows[i].hwW);
        EXPECT_EQ(At<uint16_t>(rec, 26), rows[i].hwH);
    }
    ASSERT_TRUE(Command(client.get(), kIpcCmdIoModuleList, &r));
    EXPECT_EQ(At<uint16_t>(r, 0), 4976);
    EXPECT_EQ(At<uint16_t>(r, 4), 2);
}

TEST_F(DazezTest, PictureFramesEqualTheirSourceInYuv422) {
    StartRecorder();
    ClientPtr client(Create());
    ASSERT_NE(client, nullptr);
    struct Case {
        int camera, w, h;
        std::vector<uint8_t> expected;
        uint32_t compression;
        uint16_t bits;
    };
    // Camera 3's expected bytes are exchanged for decodedYuv inside the loop; the other two
    // entries are compared as they stand here.
    const Case cases[] = {{3, 64, 48, ToYuv(jpegBgr_, 64, 48), 0, 16},
                          {7, 32, 16, rawYuv_, 0, 16},
                          {9, 64, 48, jpegFile_, platform::imaging::kBitmapCompressionMjpg, 24}};
    // The JPEG camera serves the decoded picture, not the pattern it was encoded from.
    platform::imaging::Bitmap24 decoded;
    ASSERT_TRUE(platform::imaging::DecodeJpeg(jpegFile_.data(), jpegFile_.size(), decoded));
    std::vector<uint8_t> decodedYuv(64 * 48 * 2);
    // The decoded bitmap brings its own row stride, which need not be 64 * 3; the output rows are
    // packed at 64 * 2 = 128 bytes.
    platform::imaging::Bgr24ToYuv422(decoded.Bits(), decoded.Stride(), decodedYuv.data(), 128, 64, 48);
    // Taken by value, so that camera 3's expected bytes can be replaced although the array is
    // const.
    for (Case c : cases) {
        SCOPED_TRACE(c.camera);
        if (c.camera == 3) c.expected = decodedYuv;
        const IPC_RPY_CAM_EXT* reply = RequestFrame(client.get(), c.camera);
        ASSERT_NE(reply, nullptr);
        const auto* raw = reinterpret_cast<const uint8_t*>(reply);
        EXPECT_GT(At<int16_t>(raw, 4), 1999) << "a good frame carries its year";
        EXPECT_EQ(At<int32_t>(raw, 24), c.w);
        EXPECT_EQ(At<int32_t>(raw, 28), c.h);
        EXPECT_EQ(At<uint16_t>(raw, 34), c.bits);
        EXPECT_EQ(At<uint32_t>(raw, 36), c.compression);
        // Fatal on a mismatch, because the memcmp after it reads as many bytes as are expected.
        // For a raw 64x48 frame that is 64 * 48 * 2 = 6144.
        ASSERT_EQ(At<uint32_t>(raw, 40), c.expected.size());
        EXPECT_EQ(0, std::memcmp(raw + 92, c.expected.data(), c.expected.size()));
    }
    EXPECT_EQ(RequestFrame(client.get(), 4), nullptr) << "no such camera";
}

TEST_F(DazezTest, VideoCameraAdvances) {
    StartRecorder();
    ClientPtr client(Create());
    ASSERT_NE(client, nullptr);
    const IPC_RPY_CAM_EXT* first = RequestFrame(client.get(), 12);
    ASSERT_NE(first, nullptr);
    // The first picture is copied before the next request, as the pointer leads into the library's
    // memory and a later frame could take its place.
    const std::vector<uint8_t> firstData(first->Data(), first->Data() + first->bmiHeader.sizeImage);
    EXPECT_TRUE(WaitUntil([&] {
        const IPC_RPY_CAM_EXT* next = RequestFrame(client.get(), 12);
        // A request without a frame counts as "not yet", so the wait goes on until a frame with
        // other bytes arrives or the time is up.
        return next && std::memcmp(next->Data(), firstData.data(), firstData.size()) != 0;
    }));
}

TEST_F(DazezTest, CameraStatesReachFrameReplies) {
    StartRecorder();
    ClientPtr client(Create());
    ASSERT_NE(client, nullptr);
    const std::pair<std::string, int16_t> cases[] = {{"lost", -1}, {"inactive", 0}, {"disconnected", -4}};
    for (const auto& [state, status] : cases) {
        SCOPED_TRACE(state);
        Json::Value e = Event("camera_state");
        e["camera"] = 7;
        e["state"] = state;
        Inject(e);
        // The request itself still succeeds in each of these states, unlike the one for an unknown
        // camera, which gives null. The state is then told by the status and by the empty picture.
        const IPC_RPY_CAM_EXT* reply = RequestFrame(client.get(), 7);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->Status(), status);
        EXPECT_EQ(reply->bmiHeader.sizeImage, 0u) << "no picture behind a status";
    }
}

TEST_F(DazezTest, OutputPinCommandIsRecordedAndReported) {
    StartRecorder();
    ClientPtr client(Create());
    Recorder calls;
    ASSERT_TRUE(client->RegCallBack(&calls));
    EXPECT_TRUE(OutputPin(client.get(), 0, 15 + kIpcOutputPinBase, 1));
    EXPECT_TRUE(RecordSeen([](const Json::Value& r) {
        return r["record"] == "output_pin" && r["module"] == 0 && r["pin"] == 15 && r["action"] == 1;
    }));
    // Armed only after the pin was set, so this also shows that a notice is kept until a client
    // asks for it.
    ASSERT_TRUE(Arm(client.get()));
    ASSERT_TRUE(WaitUntil([&] { return calls.Count() == 1; }));
    const auto t = calls.Get(0);
    EXPECT_EQ(t.type, kTriggerIoPinStatus);
    // Pin 15 is the top bit of module 0's 16-bit mask, 1 << 15 = 32768.
    EXPECT_EQ(At<uint16_t>(t.data.data(), dazez::kTriggerOutputMasksOffset), 1u << 15);

    // The first pair names a module that a recorder with two modules lacks. The other two keep the
    // valid module 0, so there the refusal must come from the pin number.
    const std::tuple<int, int> refused[] = {{9, 31}, {0, 30}, {0, 47}};
    for (const auto& [module, sent] : refused)
        EXPECT_FALSE(OutputPin(client.get(), module, sent, 0)) << module << "/" << sent;
}

TEST_F(DazezTest, TriggerNoticesComeOnePerArmInOrder) {
    StartRecorder();
    ClientPtr client(Create());
    Recorder calls;
    ASSERT_TRUE(client->RegCallBack(&calls));
    for (int pin : {2, 5}) {
        Json::Value e = Event("input");
        e["module"] = 1;
        e["pin"] = pin;
        e["state"] = 1;
        Inject(e);
    }
    // Without this round trip the count of 0 could merely mean that the events had not arrived
    // yet.
    Flush(client.get());
    EXPECT_EQ(calls.Count(), 0u) << "nothing arrives unarmed";

    ASSERT_TRUE(Arm(client.get()));
    ASSERT_TRUE(WaitUntil([&] { return calls.Count() == 1; }));
    EXPECT_EQ(calls.Get(0).type, kTriggerIoPinStatus);
    // The input masks start at offset 4 with two bytes a module, so module 1's lies at 6. Pin 2
    // alone gives 4: although pin 5 was set before the arming, this notice shows the state as of
    // its own event.
    EXPECT_EQ(At<uint16_t>(calls.Get(0).data.data(), 4 + 2), 1u << 2) << "module 1's input mask";
    ASSERT_TRUE(Arm(client.get()));
    ASSERT_TRUE(WaitUntil([&] { return calls.Count() == 2; }));
    // The second notice holds both pins, 4 + 32 = 36, since pin 2 is still set.
    EXPECT_EQ(At<uint16_t>(calls.Get(1).data.data(), 4 + 2), (1u << 2) | (1u << 5));

    Json::Value config = Event("config");
    config["flags"] = 0x200;
    Inject(config);
    Flush(client.get());
    EXPECT_EQ(calls.Count(), 2u) << "one notice per arm";
    ASSERT_TRUE(Arm(client.get()));
    ASSERT_TRUE(WaitUntil([&] { return calls.Count() == 3; }));
    EXPECT_EQ(calls.Get(2).type, kTriggerConfigChanged);
    EXPECT_EQ(At<uint32_t>(calls.Get(2).data.data(), dazez::kTriggerConfigFlagsOffset), 0x200u);
}

TEST_F(DazezTest, RestartsArriveUnarmed) {
    StartRecorder();
    ClientPtr client(Create());
    Recorder calls;
    ASSERT_TRUE(client->RegCallBack(&calls));
    Inject(Event("restart"));
    // Waited for before the next event is injected, so each counter is tied to its own event. An
    // event without "kind" is a server restart.
    EXPECT_TRUE(WaitUntil([&] { return calls.serverRestarts == 1; }));
    Json::Value dvr = Event("restart");
    dvr["kind"] = "dvr";
    Inject(dvr);
    EXPECT_TRUE(WaitUntil([&] { return calls.dvrRestarts == 1; }));
    EXPECT_EQ(calls.Count(), 0u);
}

TEST_F(DazezTest, ConcurrentRequestsGetTheirOwnReplies) {
    StartRecorder();
    ClientPtr client(Create());
    ASSERT_NE(client, nullptr);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // All threads share one client. Threads 0 and 4 ask for camera 3, 2 and 6 for camera 7, 1 and
    // 5 for the camera list, 3 and 7 for the module list. Each answer has a width or a size that
    // the other request of its sort does not have, so a reply given to the wrong thread is
    // noticed.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (t % 2 == 0) {
                    const int camera = t % 4 == 0 ? 3 : 7;
                    const IPC_RPY_CAM_EXT* r = RequestFrame(client.get(), camera);
                    if (!r || r->bmiHeader.width != (camera == 3 ? 64 : 32)) ++wrong;
                } else {
                    const uint8_t* r;
                    const int32_t command = t % 4 == 1 ? kIpcCmdCameraList : kIpcCmdIoModuleList;
                    if (!Command(client.get(), command, &r) ||
                        At<uint16_t>(r, 0) != (command == kIpcCmdCameraList ? 36 + 4 * 96 : 4976))
                        ++wrong;
                }
            }
        });
    }
    // Joined before `wrong` is read and before the client is released, as the threads use both by
    // reference.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
