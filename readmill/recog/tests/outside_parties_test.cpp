// Recognition commands and results of outside recognisers through the exported functions, with the
// vehicle-detection process, the outside recogniser and the CGI program played by a peer program
// started as a real process.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/ini.h"
#include "platform/base/text.h"
#include "platform/kobj/kobj.h"
#include "platform/proc/proc.h"
#include "readmill/contracts/OutsideRecogniserBlock.h"
#include "readmill/contracts/VehicleDetectionBlocks.h"
#include "readmill/recog/lane/lane_groups.h"
#include "readmill/recog/process/recog_commands.h"
#include "readmill/recog/process/recog_proc.h"
#include "readmill/recog/tests/api_fixture.h"

namespace readmill::testing {
namespace {

struct Result {
    int32_t lane;
    std::u16string text;
    int32_t width, height, textLength;
    std::vector<uint8_t> pictureStart;
    LPRSystemTime time;
    LPRRect box;
};

std::mutex g_lock;
std::vector<Result> g_results;

void OnResult(int32_t lane, const char16_t* text, const uint8_t* picture, int32_t width, int32_t height,
              void*, int32_t, int32_t, uint8_t, const LPRSystemTime* time, const LPRRect* box, const int32_t*,
              int32_t textLength, uint8_t, int32_t, int32_t) {
    std::lock_guard guard(g_lock);
    g_results.push_back(
        {lane, text, width, height, textLength, std::vector<uint8_t>(picture, picture + 8), *time, *box});
}

std::vector<Result> TakeResults() {
    std::lock_guard guard(g_lock);
    return std::exchange(g_results, {});
}

// Runs the peer program to its end; its exit code.
int RunPeer(const std::string& arguments) {
    platform::SpawnOptions options;
    options.program = OUTSIDE_PEER;
    options.commandLine = std::string("readmill_outside_peer ") + arguments;
    platform::ChildProcess peer = platform::SpawnProcess(options);
    if (!peer) return -1;
    return peer.Wait(30000).value_or(-2);
}

platform::ChildProcess StartPeer(const std::string& arguments) {
    platform::SpawnOptions options;
    options.program = OUTSIDE_PEER;
    options.commandLine = std::string("readmill_outside_peer ") + arguments;
    return platform::SpawnProcess(options);
}

platform::NamedEvent SharedEvent(const char* name) {
    return platform::NamedEvent::CreateOrOpen(name, platform::EventReset::Manual, false,
                                              platform::ObjectAccess::AllUsers);
}

// The peer program keeping a named mutex of an outside program until the test lets it go (60 s at most).
class KeptMutex {
  public:
    explicit KeptMutex(const std::string& name) {
        release_.Reset();
        held_.Reset();
        peer_ = StartPeer("holdmutex " + name);
        kept_ = peer_ && held_.Wait(10000).IsSignaled();
    }
    ~KeptMutex() {
        LetGo();
        peer_.Wait(10000);
    }
    bool Kept() const { return kept_; }
    void LetGo() { release_.Set(); }

  private:
    platform::NamedEvent release_ = SharedEvent("Global\\outside_peer_release");
    platform::NamedEvent held_ = SharedEvent("Global\\outside_peer_held");
    platform::ChildProcess peer_;
    bool kept_ = false;
};

// True when `call`, run on a thread of its own, returns while the mutex stays kept; when it has not
// within 20 s, the keeper lets go, so that the call and the test end all the same.
bool ReturnsWhileKept(KeptMutex& kept, const std::function<void()>& call) {
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread caller([&] {
        call();
        returned.set_value();
    });
    const bool inTime = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    kept.LetGo();
    caller.join();
    return inTime;
}

int Cmd(int type, int laneOrGroup, const char16_t* text) {
    return LPRRecogProcCmd(type, laneOrGroup, -1, nullptr, nullptr, text, nullptr, 0);
}

class OutsidePartiesTest : public ApiFixture {
  protected:
    void SetUp() override {
        TakeResults();
        Prepare(false);
        platform::IniWriteString(lib / "Readmill.ini", L"Engine", L"3rdparty", L"1");
        Start();
        uint32_t status = 0;
        int32_t reserved = 0;
        ASSERT_EQ(LPRInitialize(nullptr, &status, &reserved), 0);
        LPRAddResultCallback(OnResult);
    }
    CRecogProc& Proc() { return *dynamic_cast<CRecogProc*>(TheApp()->recogProc.load()); }
};

TEST_F(OutsidePartiesTest, LaneGroupAndTriggerCommands) {
    EXPECT_EQ(LPRSupportAnyScale(), 1);  // engine version 5000
    for (int lane : {0, 1, 2, 3}) ASSERT_EQ(LPROpenLane(lane, 720, 576, 0), 0);
    ASSERT_EQ(LPRRecogStart(1), 0);  // the deep-learning switch is off: triggers are noted
    LaneGroupTable& groups = LaneGroups();
    struct Case {
        int type, group;
        const char16_t* text;
        int expected;
        uint32_t mask;  // of group 1 afterwards
    } cases[] = {
        {0, 1, u"(Lane:0,2)(PlateNo:16)", 1, 0b101},
        {0, 1, u"(Lane:0,2)(PlateNo:17)", 0, 0},  // refused, and the group stays dissolved
        {0, 1, u"(Lane:0001)(PlateNo:1)", 0, 0},
        {0, 1, u"(Lane:16)(PlateNo:1)", 0, 0},
        {0, 1, u"(Lane:5)(PlateNo:1)", 0, 0},  // not open
        {0, 1, u"(Lane:0,)(PlateNo:1)", 0, 0},
        {0, 1, u"(Lane:1)", 0, 0},
        {0, 1, u"(Lane:0,2)(PlateNo:16)", 1, 0b101},
        {0, 1, u"(AddLane:3)", 0, 0},
        {0, 1, u"(Lane:0,2)(PlateNo:16)", 1, 0b101},
        {0, 1, u"(RemoveLane:0)", 0, 0},
        {0, 1, u"(Lane:0,2)(PlateNo:16)", 1, 0b101},
        {0, 1, u"(ChangePlateNo:2)", 0, 0},
        {0, 1, u"(Lane:0,2)(PlateNo:16)", 1, 0b101},
        {0, 1, nullptr, 1, 0b101},  // no text: nothing done
        {0, 16, u"(Lane:3)(PlateNo:1)", 0, 0b101},
        {0, 2, u"(Lane:3)(PlateNo:1)", 1, 0b101},
        {0, 1, u"(Lane:3)(PlateNo:1)", 0, 0},  // lane 3 belongs to group 2
        {0, 1, u"(Lane:0,2)(PlateNo:16)", 1, 0b101},
        {1, 1, u"(RecogFrameNo:6)(ExportAllResults:0)(UserParam:1)", 0, 0b101},
        {1, 1, u"(RecogFrameNo:5)(ExportAllResults:2)(UserParam:1)", 0, 0b101},
        {1, 1, u"(RecogFrameNo:5)(ExportAllResults:0)", 0, 0b101},
        {1, 1, nullptr, 0, 0b101},
        {1, 16, u"(RecogFrameNo:5)(ExportAllResults:0)(UserParam:1)", 0, 0b101},
        {2, 0, u"x", 0, 0b101},
        {2, 0, nullptr, 0, 0b101},
        {2, 0, u"0", 1, 0b101},
        {2, 0, u"1", 1, 0b101},
        {4, 0, u"1", 0, 0b101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " +
                     (c.text ? platform::ToUtf8(platform::FromUtf16(c.text)) : "null"));
        EXPECT_EQ(Cmd(c.type, c.group, c.text), c.expected);
        EXPECT_EQ(groups.masks[1].Mask(), c.mask);
    }
    EXPECT_EQ(groups.masks[1].PlateNo(), 16);

    // A group trigger notes a trigger on each member lane only.
    EXPECT_EQ(Cmd(1, 1, u"(RecogFrameNo:5)(ExportAllResults:0)(UserParam:1)"), 1);
    EXPECT_EQ(LPRTriggerRecog(0, 1, 0, 0), 101);
    EXPECT_EQ(LPRTriggerRecog(2, 1, 0, 0), 101);
    EXPECT_EQ(LPRTriggerRecog(1, 1, 0, 0), 0);
    LPRRecogEnd();
}

TEST_F(OutsidePartiesTest, CameraMappingWithTheVehicleDetectionProcess) {
    ASSERT_EQ(LPROpenLane(2, 720, 576, 0), 0);
    CThread* client = Proc().Client(2);
    ASSERT_NE(client, nullptr);
    platform::NamedEvent ack =
        platform::NamedEvent::CreateOrOpen("Global\\outside_peer_ack", platform::EventReset::Manual);

    platform::ChildProcess reader = StartPeer("pvdinfo 5 2");
    ASSERT_TRUE(reader);
    EXPECT_EQ(Cmd(3, 2, u"(PVDCam:3)(LPRCam:5)(isPVD:1)(EventId:7)"), 1);
    ASSERT_TRUE(ack.Wait(10000).IsSignaled());
    ack.Reset();
    EXPECT_NE(TheApp()->sharedBlocks[5].view, nullptr);
    EXPECT_EQ(PvdRunnerCamera(2), 5);
    EXPECT_TRUE(client->vehicleDetectionMode);
    EXPECT_EQ(client->vehicleDetectionCamera, 5);

    EXPECT_EQ(Cmd(3, 2, u"(PVDCam:3)(LPRCam:5)(isPVD:0)(EventId:7)"), 1);
    EXPECT_EQ(reader.Wait(10000), 10 + 0b10);  // read 1, then 0
    EXPECT_EQ(PvdRunnerCamera(2), -1);
    EXPECT_FALSE(client->vehicleDetectionMode);

    EXPECT_EQ(Cmd(3, 2, u"(PVDCam:3)(LPRCam:5)(isPVD:1)"), 1);
    EXPECT_EQ(Cmd(3, 2, u"(PVDCam:3)(LPRCam:6)(isPVD:1)"), 1);  // replaces the runner
    EXPECT_EQ(PvdRunnerCamera(2), 6);
    for (const char16_t* text : {u"(LPRCam:64)(isPVD:1)", u"(LPRCam:-1)(isPVD:1)"})
        EXPECT_EQ(Cmd(3, 2, text), 0);
    EXPECT_EQ(Cmd(3, 16, u"(LPRCam:1)(isPVD:1)"), 0);
    EXPECT_EQ(Cmd(3, 2, nullptr), 0);

    // With the deep-learning switch off the runner takes the process's decoded frame for its lane.
    platform::ChildProcess decoder = StartPeer("pvdframe 6 640 480");
    ASSERT_TRUE(decoder);
    EXPECT_TRUE(WaitUntil([&] { return client->m_Width == 640 && client->m_Height == 480; }, 10000));
    platform::NamedEvent::CreateOrOpen(std::string("Global\\") + contracts::kPvdRunEventPrefix + "6",
                                       platform::EventReset::Manual)
        .Reset();
    ack.Set();
    EXPECT_EQ(decoder.Wait(10000), 0);
}

TEST_F(OutsidePartiesTest, RunnerHeldByTheCameraProcessEndsBeforeTheLaneClientGoes) {
    ASSERT_EQ(LPROpenLane(2, 720, 576, 0), 0);
    // The camera process's frame is there, but the process keeps its mutex.
    platform::SharedMemory frame = platform::SharedMemory::CreateOrOpen(
        std::string("Global\\") + contracts::kPvdDecodedBlockPrefix + "7",
        contracts::kPvdDecodedFrameBlockBytes, platform::ObjectAccess::AllUsers);
    ASSERT_TRUE(frame);
    KeptMutex kept(std::string(contracts::kPvdDecodedMutexPrefix) + "7");
    ASSERT_TRUE(kept.Kept());
    EXPECT_EQ(Cmd(3, 2, u"(PVDCam:3)(LPRCam:7)(isPVD:1)"), 1);
    ASSERT_EQ(PvdRunnerCamera(2), 7);
    ASSERT_EQ(LivePvdRunnersForTesting(), 1);
    platform::NamedEvent::CreateOrOpen(std::string("Global\\") + contracts::kPvdRunEventPrefix + "7",
                                       platform::EventReset::Manual)
        .Set();

    // The runner now waits for the frame's mutex; ending the library ends it before the client goes.
    EXPECT_EQ(LPRTerminate(), 0);
    EXPECT_EQ(LivePvdRunnersForTesting(), 0);
}

// An outside program that keeps its mutex (the vehicle-detection process its info mutex, an outside
// recogniser the mutex of the block it announced) holds neither a command nor the end of the library.
TEST_F(OutsidePartiesTest, OutsideProgramKeepingItsMutexHoldsNoCallOfTheLibrary) {
    {
        KeptMutex kept(contracts::kPvdInfoMutex);
        ASSERT_TRUE(kept.Kept());
        int result = 0;
        EXPECT_TRUE(ReturnsWhileKept(kept, [&] { result = Cmd(3, 2, u"(PVDCam:3)(LPRCam:5)(isPVD:1)"); }))
            << "the command waits for the info mutex without limit";
        EXPECT_EQ(result, 1);
    }
    platform::SharedMemory block =
        platform::SharedMemory::CreateOrOpen(std::string(contracts::kOutsideBlockPrefix) + "4",
                                             contracts::kOutsideBlockBytes, platform::ObjectAccess::AllUsers);
    ASSERT_TRUE(block);
    KeptMutex kept(std::string(contracts::kOutsideMutexPrefix) + "4");
    ASSERT_TRUE(kept.Kept());
    LPRRecogStart(1);  // the inputs read announced blocks from now on
    platform::NamedEvent announced =
        SharedEvent(("Global\\" + std::string(contracts::kOutsideEventPrefix) + "4").c_str());
    announced.Set();
    ASSERT_TRUE(WaitUntil([&] { return !announced.Wait(0).IsSignaled(); }, 10000)) << "not taken by lane 4";
    EXPECT_TRUE(ReturnsWhileKept(kept, [] { LPRTerminate(); }))
        << "the lane's input waits for the block's mutex without limit";
}

TEST_F(OutsidePartiesTest, OutsideRecogniserBlocks) {
    // Before the start of recognition a block is only answered.
    EXPECT_EQ(RunPeer("toasm 3 64 32 1 ABC123"), 0);
    EXPECT_TRUE(TakeResults().empty());

    LPRRecogStart(1);  // sets every input's running flag, whatever the start's result
    EXPECT_EQ(RunPeer("toasm 3 64 32 2 ABC123 XYZ789"), 0);
    std::vector<Result> results = TakeResults();
    ASSERT_EQ(results.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const Result& r = results[i];
        EXPECT_EQ(r.lane, 3);
        EXPECT_EQ(r.text, i == 0 ? u"ABC123" : u"XYZ789");
        EXPECT_EQ(r.textLength, 6);
        EXPECT_EQ(r.width, 64);
        EXPECT_EQ(r.height, 32);
        EXPECT_EQ(r.pictureStart, (std::vector<uint8_t>{0, 7, 14, 21, 28, 35, 42, 49}));
        EXPECT_EQ(r.time.wYear, 2026);
        EXPECT_EQ(r.time.wMilliseconds, 345);
        EXPECT_EQ(r.box.left, 10 + i);
        EXPECT_EQ(r.box.bottom, 60 + i);
    }

    // Bad sizes and counts are answered and dropped; a count above 16 reports the 16 plates the block
    // holds; texts are cut to the 40 characters the host takes.
    struct Case {
        const char* arguments;
        size_t results;
    } cases[] = {
        {"toasm 4 2000 1200 1 A", 0}, {"toasm 4 0 32 1 A", 0},   {"toasm 4 64 -2 1 A", 0},
        {"toasm 4 64 32 0 A", 0},     {"toasm 4 64 32 -5 A", 0}, {"toasm 4 64 32 17 A B", 16},
        {"toasm 4 1920 1080 1 A", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(RunPeer(c.arguments), 0);
        EXPECT_EQ(TakeResults().size(), c.results);
    }
    EXPECT_EQ(RunPeer("toasm 5 64 32 1 " + std::string(60, 'P')), 0);
    results = TakeResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, std::u16string(40, u'P'));
    LPRRecogEnd();
}

TEST_F(OutsidePartiesTest, CgiFiles) {
    const fs::path folder = lib / "LPR" / "CGItemp";
    EXPECT_EQ(RunPeer("cgi " + folder.string() + " 0 ABC123;x;10;20;110;60 48 24"), 0);
    std::vector<Result> results = TakeResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].lane, 0);
    EXPECT_EQ(results[0].text, u"ABC123");
    EXPECT_EQ(results[0].width, 48);
    EXPECT_EQ(results[0].height, 24);
    EXPECT_NEAR(results[0].pictureStart[0], 187, 4);  // the luma of the peer's grey 200
    EXPECT_EQ(results[0].box.left, 10);
    EXPECT_EQ(results[0].box.top, 20);
    EXPECT_EQ(results[0].box.right, 110);
    EXPECT_EQ(results[0].box.bottom, 60);
    EXPECT_TRUE(fs::exists(folder / "Image_01.jpg"));
    EXPECT_TRUE(fs::exists(folder / "txt_01.txt"));

    EXPECT_EQ(RunPeer("cgi " + folder.string() + " 7 ABC123 48 24"), 0);  // no separator
    results = TakeResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].lane, 7);
    EXPECT_EQ(results[0].text, u"");
    EXPECT_EQ(results[0].box.left, 0);
    EXPECT_EQ(results[0].box.bottom, 0);

    // No picture file, or a picture larger than a frame: answered, nothing reported.
    EXPECT_EQ(RunPeer("cgi " + folder.string() + " 1 ABC;x;1;2;3;4 0 0"), 0);
    EXPECT_EQ(RunPeer("cgi " + folder.string() + " 1 ABC;x;1;2;3;4 1922 1080"), 0);
    EXPECT_TRUE(TakeResults().empty());

    LPRTerminate();
    EXPECT_FALSE(fs::exists(folder / "Image_01.jpg"));
    EXPECT_FALSE(fs::exists(folder / "txt_08.txt"));
}

}  // namespace
}  // namespace readmill::testing
