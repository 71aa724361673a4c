// The lane core against a real simulated recorder, the recorder link and a recording double of the
// recognition library: the lane reconfiguration's calls into the library, the camera-list read that
// leaves the lane lock free, failed starts, access-lane triggers, region texts, and frames routed per
// engine lane (time stamps, de-interlacing, size checks, decompression of JPEG cameras), and card reads
// of the recorder's IO modules reaching the lane of their reader through the IO-module library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "lanekeeper/core/tests/support/FakeReadmill.h"
#include "lanekeeper/stores/DailyLog.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/imaging/bitmap.h"
#include "platform/imaging/jpeg.h"
#include "platform/imaging/yuv.h"
#include "suite/recsim/tests/recsim_fixture.h"

namespace lanekeeper::testing {
namespace {

using recsim::testing::Ctl;
using recsim::testing::RecsimProcess;
using recsim::testing::RunCommand;
using recsim::testing::SandboxFile;
using recsim::testing::WaitUntil;
using recsim::testing::WriteBytes;

// A raw frame whose every line differs from its neighbours.
std::vector<uint8_t> Striped(int w, int h, int seed) {
    // Two bytes per pixel. Even lines hold values from 20 to 50 and odd lines from 200 to 230, so
    // an interpolated line can't be mistaken for a raw one. The seed shifts the pattern along the
    // line, which lets pictures made with different camera ids be told apart.
    std::vector<uint8_t> v(size_t(w) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 2; ++x)
            v[size_t(y) * w * 2 + x] = uint8_t((y % 2 ? 200 : 20) + (x + seed) % 31);
    return v;
}

// Reference result for de-interlacing: each odd line becomes the rounded mean of its neighbours,
// for example (20 + 21 + 1) / 2 = 21. The last line of an even height has none below it and
// becomes a copy of the line above. Even lines are never written, so working in place doesn't feed
// a changed line into the next mean. The vector is taken by value, so the caller's picture stays
// raw.
std::vector<uint8_t> Deinterlaced(std::vector<uint8_t> v, int w, int h) {
    const size_t row = size_t(w) * 2;
    for (int y = 1; y < h; y += 2) {
        const uint8_t* a = &v[size_t(y - 1) * row];
        const uint8_t* b = y + 1 < h ? &v[size_t(y + 1) * row] : a;
        for (size_t i = 0; i < row; ++i) v[size_t(y) * row + i] = uint8_t((a[i] + b[i] + 1) / 2);
    }
    return v;
}

// A smooth gradient, which JPEG compression changes little. It runs down the rows in the first
// byte and along the columns in the second, so a flipped or mirrored picture differs clearly. The
// integer divisions stay below 180 and 120, so the bytes stay below 210 and 180 and don't wrap.
platform::imaging::Bitmap24 Picture(int w, int h) {
    platform::imaging::Bitmap24 p;
    p.Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p.Row(y) + size_t(x) * 3;
            px[0] = uint8_t(30 + y * 180 / h);
            px[1] = uint8_t(60 + x * 120 / w);
            px[2] = 110;
        }
    return p;
}

// One camera of the simulated recorder. Its id also names the picture file and seeds the raw
// pattern; mjpg selects a JPEG picture instead of a raw one.
struct Cam {
    int id;
    int w, h;
    uint16_t flags = 0;
    bool mjpg = false;
};

// Tests call StartRecorder, then MakeCore, then Lane and Region, which write into the tables of
// the core that MakeCore creates. Only DVRCam_Or_LaneCfg_Change_CoreReProc turns those tables into
// library calls, so a setting made after it has no effect until the next one. Pump comes last, in
// tests that need the recorder's frames.
class LaneCoreRecognitionTest : public CoreFixture {
  protected:
    void SetUp() override {
        CoreFixture::SetUp();
        std::filesystem::create_directories(Path("LPR/Event"));
        // The directory and the setting are in place before InitLogAndConfig runs.
        WriteIni("LPR/LPRConfig.ini", {{L"Debug", L"DebugView", L"1"}});
        InitLogAndConfig();
    }
    // The core is null when a test stopped before MakeCore. Otherwise its recorder side is
    // released while the core still exists, and the core is gone before the base fixture is torn
    // down.
    void TearDown() override {
        if (core_) {
            ReleaseRecorderSide(*core_);
            core_.reset();
        }
        CoreFixture::TearDown();
    }
    // Gives each camera one still picture, played at 50 frames per second, so any frame of a
    // camera can be compared with the same expected bytes. A failed ASSERT leaves only this
    // helper: the recorder is then not started, but the calling test goes on.
    void StartRecorder(const std::vector<Cam>& cams) {
        Json::Value s;
        s["cameras"] = Json::Value(Json::arrayValue);
        for (const auto& c : cams) {
            Json::Value j;
            j["id"] = c.id;
            j["width"] = c.w;
            j["height"] = c.h;
            j["hw_width"] = c.w;
            j["hw_height"] = c.h;
            j["flags"] = c.flags;
            std::string file = "cam" + std::to_string(c.id);
            if (c.mjpg) {
                j["codec"] = "MJPG";
                std::vector<uint8_t> jpeg;
                ASSERT_TRUE(platform::imaging::EncodeJpeg(Picture(c.w, c.h), 95, jpeg));
                // The extension is added to the variable itself, because the same name goes into
                // the camera's picture list below.
                WriteBytes(SandboxFile(file += ".jpg"), jpeg);
            } else {
                WriteBytes(SandboxFile(file += ".yuv"), Striped(c.w, c.h, c.id));
            }
            j["source"]["pictures"].append(file);
            j["source"]["fps"] = 50;
            s["cameras"].append(j);
        }
        recsim_.Start(s);
    }
    // The core with its lane tables and the link connected; the library double initialised.
    void MakeCore(bool polyeye = false) {
        // The link is made before the core is constructed. Without it the core has no multi-camera
        // library in its directory, and that is the only difference between the two variants of a
        // test.
        if (polyeye) std::filesystem::create_symlink(ZNPOLYEYE_LIB, Path("libZnPolyeye.so"));
        core_ = std::make_unique<CVCoreProc>();
        core_->InitLaneArrays();
        LoadLaneSections(*core_);
        core_->SetMainDlg(&window_);
        // The core is set as callback target before the link connects, so it is already in place
        // when the first reply can come in.
        core_->m_pLPRIPC->SetCallbackTarget(core_.get());
        ASSERT_EQ(core_->m_pLPRIPC->InitDAZEZ(), 1);
        core_->m_pLPRIPC->SetLinkReady(1);
        uint32_t status = 0;
        int32_t reserved = 0;
        ASSERT_EQ(core_->m_pRecogCtrl->InitReadmill(nullptr, &status, &reserved), 1);
    }
    // Slots hold recorder camera ids; unfilled ones get -1 and entries beyond kLaneCamSlots are
    // ignored. Engine lanes are numbered through the filled slots of the access lanes in order:
    // {1, 2, 3} on lane 0 and {4, 9, 5} on lane 1 give engine lanes 0 to 2 and 3 to 5. A camera
    // used in two slots therefore has two engine lanes.
    void Lane(int lane, std::vector<int> slots, int triggerMode = 0, int notRecord = 0, bool enabled = true) {
        core_->m_LaneBasicInfo[lane].EnLane = enabled ? 1 : 0;
        auto& row = core_->m_LaneCamInfo[lane];
        row.BCfg = 1;
        row.Recog_TriggerMode = triggerMode;
        row.NotRecord_Unrecognized = notRecord;
        for (int s = 0; s < kLaneCamSlots; ++s) row.RecogCamArray[s] = s < int(slots.size()) ? slots[s] : -1;
    }
    // The key joins access lane and slot, so lane 1, slot 2 is 1002. The slot is the position
    // within the lane, neither the camera id nor the engine lane. The text holds rectangles as
    // left, top, right and bottom fractions of the frame.
    void Region(int lane, int slot, const std::wstring& text) {
        auto& row = core_->m_FKLaneCamMapp2EngineLane[lane * 1000 + slot];
        row.FKLane = lane;
        row.LocalCam = slot;
        row.GeneralParam.Recog_Region = text;
    }
    // Frames arrive some time after this returns, so tests wait on the library double before they
    // look at a frame.
    void Pump() { core_->m_pLPRIPC->StartCamVideoSyncRequestProc(); }
    // D1 frames are line-interpolated, half-height frames and cameras with the no-de-interlace flag
    // are not; two engine lanes of one camera see the same picture.
    void CheckDeinterlacing(bool polyeye) {
        // The lane column is the engine lane. Camera 1 fills two slots and takes engine lanes 0
        // and 1, which moves camera 2 to engine lane 2 and camera 3 to 3. Cameras 1 and 3 have the
        // same size, so only the flag value 4 can make their results differ.
        const struct Case {
            Cam cam;
            int lane;
            bool deinterlaced;
        } cases[] = {{{1, 720, 576}, 0, true}, {{2, 720, 288}, 2, false}, {{3, 720, 576, 4}, 3, false}};
        StartRecorder({cases[0].cam, cases[1].cam, cases[2].cam});
        MakeCore(polyeye);
        Lane(0, {1, 1});
        Lane(1, {2});
        Lane(2, {3});
        ASSERT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(0), 1);
        Pump();
        // For camera 1 the wait names engine lane 1, the later of its two; engine lane 0 is taken
        // to have been served by then.
        ASSERT_TRUE(fake_.WaitFor([](FakeReadmill& f) {
            return f.LastFrame(1).count >= 1 && f.LastFrame(2).count >= 1 && f.LastFrame(3).count >= 1;
        }));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.cam.id);
            const auto raw = Striped(c.cam.w, c.cam.h, c.cam.id);
            EXPECT_EQ(fake_.LastFrame(c.lane).pixels,
                      c.deinterlaced ? Deinterlaced(raw, c.cam.w, c.cam.h) : raw);
        }
        EXPECT_EQ(fake_.LastFrame(1).pixels, fake_.LastFrame(0).pixels);
    }
    // Frames routed to the engine lane since the start.
    int FramesOf(int lane) { return fake_.LastFrame(lane).count; }

    // Members are destroyed in reverse order, so the library double, the recorder and the window
    // outlive the core that uses them.
    FakeReadmill fake_;
    RecsimProcess recsim_;
    RecordingWindow window_;
    std::unique_ptr<CVCoreProc> core_;
};

// The three access lanes have 3, 3 and 1 filled slots and so get engine lanes 0 to 2, 3 to 5 and
// 6. Camera 1 feeds both engine lane 0 and engine lane 6.
TEST_F(LaneCoreRecognitionTest, FullStartOpensGroupsAndStartsInOrder) {
    StartRecorder({{1, 64, 32}, {2, 64, 32}, {3, 64, 32}, {4, 1920, 1080}, {5, 64, 32}, {6, 64, 32}});
    MakeCore();
    // These texts are written after MakeCore and are still expected in the library, so it is the
    // reconfiguration that has to read them.
    WriteIni("LPR/Lanekeeper.ini", {{L"GlobalEngineSetting", L"EngineParam", L"[G_(001:1)]"},
                                    {L"LaneEngineSetting_3", L"EngineParam", L"[3_(101:5)]"}});
    Lane(0, {1, 2, 3}, 2);
    Lane(1, {4, 9, 5}, 1, 1);  // camera 9 is not on the recorder: engine lane 4 has no video
    Lane(2, {1}, 0, 0, true);
    core_->m_LaneCamInfo[2].IsPVD = 1;
    core_->m_LaneCamInfo[2].PVDCamID = 7;
    core_->m_LaneCamInfo[2].RegionID = 2;
    // The key is the PVD camera times 1000 plus the region, 7 * 1000 + 2. The row's 5 and 33 come
    // back as LPRCam and EventId in the binding command for engine lane 6.
    core_->m_PVDRegions[7002] = tagPVDRegionInfo{7, 2, L"gate", 5, 33};
    Region(1, 0, L"(0.1,0.2,0.9,0.8),(0.5,0.5,0.6,0.6)");
    Region(1, 2, L"(0.25,0.5,0.75,1),(abc),(" + std::wstring(300, L'1') + L"),(0.5,0,1,0.5)");

    ASSERT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(0), 1);
    const auto calls = fake_.Calls();
    // Gives the position of the first identical call, or -1 if there is none, so a check for at
    // least 0 means the call was made and comparing two positions checks their order.
    auto index = [&](const std::string& call) {
        auto it = std::find(calls.begin(), calls.end(), call);
        return it == calls.end() ? -1 : int(it - calls.begin());
    };
    // Open and trigger mode of every engine lane with video, nothing for engine lane 4.
    for (int e : {0, 1, 2}) EXPECT_GE(index("LPRSetTriggerMode(" + std::to_string(e) + ",1,1)"), 0) << e;
    EXPECT_GE(index("LPROpenLane(3,1920,1080,0)"), 0);
    EXPECT_GE(index("LPRSetTriggerMode(3,1,0)"), 0);
    EXPECT_GE(index("LPRSetTriggerMode(5,1,0)"), 0);
    EXPECT_TRUE(fake_.CallsOf("LPROpenLane(4,").empty());
    // Groups by access lane, the PVD binding of the PVD lane's engine lanes.
    EXPECT_GE(index("LPRRecogProcCmd(0,0,-1,(Lane:0,1,2)(PlateNo:1),0)"), 0);
    // Engine lane 4 has no video and is left out of the group, but its number isn't given to
    // camera 5, which stays engine lane 5.
    EXPECT_GE(index("LPRRecogProcCmd(0,1,-1,(Lane:3,5)(PlateNo:1),0)"), 0);
    EXPECT_GE(index("LPRRecogProcCmd(3,6,-1,(PVDCam:7)(LPRCam:5)(isPVD:1)(EventId:33),0)"), 0);
    // Regions: the same rectangles for recognition and motion, malformed and over-long items left out.
    EXPECT_EQ(fake_.CallsOf("LPRAddRecogRect(3,"),
              (std::vector<std::string>{"LPRAddRecogRect(3,192,216,1728,864)",
                                        "LPRAddRecogRect(3,960,540,1152,648)"}));
    EXPECT_EQ(fake_.CallsOf("LPRAddMotionRect(3,"),
              (std::vector<std::string>{"LPRAddMotionRect(3,192,216,1728,864)",
                                        "LPRAddMotionRect(3,960,540,1152,648)"}));
    // On the 64 x 32 camera, (0.25,0.5,0.75,1) becomes 16, 16, 48, 32 and (0.5,0,1,0.5) becomes
    // 32, 0, 64, 16. The two bad items between them don't stop the later one from being read.
    EXPECT_EQ(fake_.CallsOf("LPRAddRecogRect(5,"),
              (std::vector<std::string>{"LPRAddRecogRect(5,16,16,48,32)", "LPRAddRecogRect(5,32,0,64,16)"}));
    // Engine texts, the global one first; start after them; recognition flags after the start.
    const int global = index("LPRWriteEngineParam([G_(001:1)])");
    const int lane3 = index("LPRWriteEngineParam([3_(101:5)])");
    const int start = index("LPRRecogStart(1)");
    // Only the first position is checked against -1. The chain of comparisons that follows then
    // proves that the other calls were made too, since each must come later than one that was
    // found.
    ASSERT_GE(global, 0);
    EXPECT_LT(global, lane3);
    EXPECT_LT(lane3, start);
    EXPECT_GT(index("LPRSetRecogFlag(3,1,1)"), start);
    EXPECT_GT(index("LPRSetRecogFlag(4,1,1)"), start) << "engine lane 4 belongs to an enabled lane";
    EXPECT_EQ(core_->m_pLPRIPC->IsSyncVideoRequestEnabled(), 1);
}

TEST_F(LaneCoreRecognitionTest, AccessLaneTriggersReachEveryGroupMember) {
    StartRecorder({{1, 64, 32}, {2, 64, 32}, {3, 64, 32}});
    MakeCore();
    Lane(0, {1}, 2, 0);
    Lane(1, {2, 3}, 1, 1);
    ASSERT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(0), 1);
    fake_.ClearCalls();

    // Lane 0 records unrecognised results and is expected to send ExportAllResults:1; lane 1 has
    // NotRecord_Unrecognized set and sends 0. One command goes to the whole access lane, not one
    // per engine lane. Lane 5 has no cameras: the trigger returns 0 and leaves its mark at 0.
    struct Case {
        int lane, user, result;
        const char* command;  // null: nothing sent
        int mark;
    } cases[] = {
        {0, 500, 1, "LPRRecogProcCmd(1,0,-1,(RecogFrameNo:5)(ExportAllResults:1)(UserParam:500),0)", 0},
        {1, 300, 1, "LPRRecogProcCmd(1,1,-1,(RecogFrameNo:5)(ExportAllResults:0)(UserParam:300),0)", 1},
        {5, 300, 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lane);
        fake_.ClearCalls();
        EXPECT_EQ(core_->m_pRecogCtrl->FKTriggerRecog(c.lane, c.user), c.result);
        const auto sent = fake_.CallsOf("LPRRecogProcCmd(1,");
        if (c.command) {
            EXPECT_EQ(sent, std::vector<std::string>{c.command});
        } else {
            EXPECT_TRUE(sent.empty());
        }
        EXPECT_EQ(core_->m_pRecogCtrl->m_naLaneTriggerMark[c.lane].load(), c.mark);
    }
    // One result per member lane of access lane 1 (engine lanes 1 and 2), each on its own thread.
    ASSERT_TRUE(fake_.WaitFor([](FakeReadmill& f) { return f.Results().size() == 3; }));
    // The threads finish in no fixed order, so the results are sorted before the comparison. The
    // three are one for lane 0 and two for lane 1; clearing the calls inside the loop doesn't
    // discard results.
    auto results = fake_.Results();
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::pair<int, int>>{{0, 500}, {1, 300}, {2, 300}}));

    fake_.ClearCalls();
    // A repeated start reports success without calling the library again.
    EXPECT_EQ(core_->m_pRecogCtrl->EngineRecogStart(), 1);
    EXPECT_TRUE(fake_.CallsOf("LPRRecogStart").empty()) << "already running";
}

TEST_F(LaneCoreRecognitionTest, FaultyLaneIsReopenedWithItsSettings) {
    StartRecorder({{1, 64, 32}, {2, 64, 32}});
    MakeCore();
    Lane(0, {1});
    Lane(1, {2}, 1, 1);
    Region(1, 0, L"(0,0,0.5,0.5)");
    ASSERT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(0), 1);
    fake_.ClearCalls();
    core_->m_pRecogCtrl->WorkAroundLand(1);
    // The whole call list is compared, so neither an extra call nor another order passes. The old
    // rectangles are reset before the region is added again, here half of 64 x 32, which is 32 x
    // 16. There is no new LPRRecogStart: one lane is reopened while recognition goes on.
    EXPECT_EQ(fake_.Calls(),
              (std::vector<std::string>{
                  "LPRCloseLane(1)", "LPROpenLane(1,64,32,1)", "LPRSetTriggerMode(1,1,0)",
                  "LPRSetRecogFlag(1,1,1)", "LPRSetMotionSensitivity(1,5)", "LPRResetRecogRect(1)",
                  "LPRResetMotionRect(1)", "LPRAddRecogRect(1,0,0,32,16)", "LPRAddMotionRect(1,0,0,32,16)"}));
    EXPECT_TRUE(core_->m_pRecogCtrl->IsLaneOpened(1));
}

TEST_F(LaneCoreRecognitionTest, CameraListRetriesLeaveTheLaneLockFree) {
    // A JPEG camera, so that the lane also has a decompressor whose closing can be checked at the
    // end.
    StartRecorder({{1, 64, 32, 0, true}});
    MakeCore();
    Lane(0, {1});
    ASSERT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(0), 1);
    ASSERT_TRUE(fake_.LaneOpen(0));
    ASSERT_EQ(core_->m_pCodecCtrl->IsBegun(0), 1);

    // With the recorder down the camera list can't be read, which forces the later reconfiguration
    // of type 2 into its retries.
    ASSERT_EQ(RunCommand(Ctl("down")).exitCode, 0);
    platform::FakeClock clock;
    platform::ScopedClock installed(clock);
    // Type 1 reads no list: it ends although the clock never moves.
    EXPECT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(1), 1);

    // -1 is neither of the results checked in this document, 0 and 1, so a reconfiguration that
    // never finished can't pass for a failed one.
    std::atomic<int> result{-1};
    // Each pause between tries ends when the clock moves on.
    auto moveOn = [&] {
        if (clock.Sleepers() > 0) clock.Advance(500);
    };
    TestThread reconfig([&] { result = core_->DVRCam_Or_LaneCfg_Change_CoreReProc(2); }, moveOn);
    // Makes sure the reconfiguration is really inside a pause before the lookup starts; otherwise
    // the lookup could slip in before the read and prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return clock.Sleepers() > 0; }));
    // While the read waits for its next try, another thread's lookup is answered.
    std::atomic<bool> looked{false};
    TestThread lookup([&] {
        tagLaneVideoInfo row;
        core_->GetLaneVideoInfo(0, row);
        looked = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return looked.load(); }));
    reconfig.Join();
    lookup.Join();
    // When the list can't be read the lane ends up fully closed: no video requests, no open engine
    // lane and no decompressor. A failed recognition start ends differently, as the next test
    // shows.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(core_->m_pLPRIPC->IsSyncVideoRequestEnabled(), 0);
    EXPECT_FALSE(fake_.LaneOpen(0));
    EXPECT_EQ(core_->m_pCodecCtrl->IsOpened(0), 0);
}

TEST_F(LaneCoreRecognitionTest, FailedStartClosesLanesAndReopensDecompressors) {
    StartRecorder({{1, 64, 32, 0, true}});
    MakeCore();
    Lane(0, {1});
    // A non-zero result makes the library's start fail. The reconfiguration then returns 0 and
    // closes the engine lane, yet the decompressor is begun and video requests are on again.
    fake_.SetRecogStartResult(1);
    EXPECT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(0), 0);
    EXPECT_FALSE(fake_.LaneOpen(0));
    EXPECT_EQ(core_->m_pCodecCtrl->IsBegun(0), 1);
    EXPECT_EQ(core_->m_pLPRIPC->IsSyncVideoRequestEnabled(), 1);
}

TEST_F(LaneCoreRecognitionTest, SmallFrameLaneIsReportedOnceAndCameraStatusOnChange) {
    StartRecorder({{1, 352, 288}});
    MakeCore();
    Lane(0, {1});
    // Two reconfigurations run, of type 0 and type 1, but only one notification for the lane may
    // come out of them.
    ASSERT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(0), 1);
    ASSERT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(1), 1);
    auto messagesOf = [&](uint32_t msg) {
        std::vector<RecordingWindow::Msg> out;
        for (const auto& m : window_.Messages())
            if (m.msg == msg) out.push_back(m);
        return out;
    };
    EXPECT_EQ(messagesOf(kMsgActionNotify), (std::vector<RecordingWindow::Msg>{{kMsgActionNotify, 2, 1}}));
    // The same status is given twice and only the first counts as a change. The message carries
    // the two arguments in reversed order: the call has 1, 2 and the message 2, 1.
    core_->OnVideoStatusChange(1, 2);
    core_->OnVideoStatusChange(1, 2);
    EXPECT_EQ(messagesOf(kMsgCamVideoStatusChange),
              (std::vector<RecordingWindow::Msg>{{kMsgCamVideoStatusChange, 2, 1}}));
}

// A viewer that records which camera and lane each live frame names.
class LiveFrameWindow : public CoreMainWindow {
  public:
    int IsViewerEnabled() const override { return 1; }
    // Runs on the core's video thread while the test reads the list from its own, hence the lock
    // here and the copy that Frames returns.
    void SendLiveImage(int camIndex, int lane, const LaneBitmapInfoHeader&, const uint8_t*, int) override {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.emplace_back(camIndex, lane);
    }
    std::vector<std::pair<int, int>> Frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<int, int>> frames_;
};

TEST_F(LaneCoreRecognitionTest, OneCameraOnThreeLanesGetsThreeTimeStampsAndThreeLiveFrames) {
    StartRecorder({{1, 64, 32}});
    MakeCore();
    // Outlives the core's video thread, which may still hold the pointer after it is cleared.
    static LiveFrameWindow viewer;
    core_->SetMainDlg(&viewer);
    Lane(0, {1, 1, 1});
    ASSERT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(0), 1);
    Pump();
    ASSERT_TRUE(fake_.WaitFor([](FakeReadmill& f) { return f.LastFrame(2).count >= 1; }));
    // A lane's live frame goes to the viewer after its frame went to the library.
    ASSERT_TRUE(WaitUntil([] { return viewer.Frames().size() >= 3; }));
    core_->SetMainDlg(nullptr);
    // The first frame of each engine lane is taken, since these three come from the same camera
    // picture. Later entries could belong to different pictures.
    const auto t0 = fake_.FrameTimes(0).front(), t1 = fake_.FrameTimes(1).front(),
               t2 = fake_.FrameTimes(2).front();
    // Each further lane of the camera gets one millisecond more, so equal pictures have different
    // stamps. The remainder covers the wrap: starting at 998 the lanes get 998, 999 and 0, and the
    // second is still expected to be the same.
    EXPECT_EQ(t1.wMilliseconds, (t0.wMilliseconds + 1) % 1000);
    EXPECT_EQ(t2.wMilliseconds, (t0.wMilliseconds + 2) % 1000);
    EXPECT_EQ(t0.wSecond, t2.wSecond);
    // Each frame handed to a lane goes to the viewer as camera 0 of that lane.
    const auto frames = viewer.Frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0], std::make_pair(0, 0));
    EXPECT_EQ(frames[1], std::make_pair(0, 1));
    EXPECT_EQ(frames[2], std::make_pair(0, 2));
}

TEST_F(LaneCoreRecognitionTest, RecorderRepliesAreDeinterlacedBySizeAndFlag) { CheckDeinterlacing(false); }

// Same cameras and same expected pixels as above, but with the multi-camera library linked into
// the core's directory.
TEST_F(LaneCoreRecognitionTest, MultiCameraFramesAreDeinterlacedBySizeAndFlag) { CheckDeinterlacing(true); }

TEST_F(LaneCoreRecognitionTest, FramesOfAnotherSizeAreDroppedAndLargeLanesKeepEqualRectangles) {
    StartRecorder({{1, 1920, 1080}, {2, 2560, 1440}});
    MakeCore();
    Lane(0, {1});
    Lane(1, {2});
    Region(1, 0, L"(0.1,0.2,0.9,0.8)");
    ASSERT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(0), 1);
    // The library scales the recognition rectangle in place; the motion rectangle starts from the
    // region again, so both end up the same.
    const auto recog = fake_.CallsOf("LPRAddRecogRect(1,");
    const auto motion = fake_.CallsOf("LPRAddMotionRect(1,");
    ASSERT_EQ(recog.size(), 1u);
    EXPECT_EQ(recog[0].substr(std::strlen("LPRAddRecogRect")),
              motion[0].substr(std::strlen("LPRAddMotionRect")));
    // The numbers are fractions of 1920 x 1080, not of the camera's 2560 x 1440: the left edge is
    // 0.1 * 2560 = 256, scaled by 1920 / 2560 to 192.
    EXPECT_EQ(recog[0], "LPRAddRecogRect(1,192,216,1728,864)");

    // A 1280 x 720 reply for the 1920 x 1080 lane.
    platform::DebugCapture capture;
    // A reply is a header followed directly by the picture. The header is constructed in place at
    // the start of the buffer, and the picture pointer passed below lies just behind it.
    std::vector<uint8_t> reply(sizeof(IPC_RPY_CAM_EXT) + 1280 * 720 * 2, 7);
    auto* r = new (reply.data()) IPC_RPY_CAM_EXT;
    r->stTime = platform::NowUtc();
    r->bmiHeader.width = 1280;
    r->bmiHeader.height = 720;
    r->bmiHeader.bitCount = 16;
    r->bmiHeader.sizeImage = 1280 * 720 * 2;
    core_->OnForwardRpyVideo(0, 4, r, reply.data() + sizeof(IPC_RPY_CAM_EXT), 1);
    // Pump isn't called in this test, so no frame of the recorder can add to the count.
    EXPECT_EQ(fake_.LastFrame(0).count, 0);
    EXPECT_TRUE(
        capture.Contains("Resolution Mismatch [Lane=0] [Open Lane Image W = 1920, H = 1080] [Input Image W = "
                         "1280, H = 720]"));
}

TEST_F(LaneCoreRecognitionTest, ReplySecondAheadOfTheClockBelongsToThePreviousMinute) {
    StartRecorder({{1, 64, 32}});
    MakeCore();
    Lane(0, {1});
    ASSERT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(0), 1);
    platform::FakeClock clock(platform::UnixToSystemTime(1767268803));  // 2026-01-01 12:00:03 UTC
    platform::ScopedClock installed(clock);
    std::vector<uint8_t> reply(sizeof(IPC_RPY_CAM_EXT) + 64 * 32 * 2, 9);
    auto* r = new (reply.data()) IPC_RPY_CAM_EXT;
    // Only second 58 fits two minutes near the clock's 12:00:03: 11:59:58 is five seconds back and
    // 12:00:58 is 55 seconds ahead. The nearer one is expected, which also moves the hour back to
    // 11.
    r->stTime = platform::UnixToSystemTime(1767268798, 250);  // second 58
    r->bmiHeader.width = 64;
    r->bmiHeader.height = 32;
    r->bmiHeader.bitCount = 16;
    r->bmiHeader.sizeImage = 64 * 32 * 2;
    core_->OnForwardRpyVideo(0, 4, r, reply.data() + sizeof(IPC_RPY_CAM_EXT), 1);
    ASSERT_EQ(fake_.LastFrame(0).count, 1);
    const auto t = fake_.LastFrame(0).time;
    EXPECT_EQ(t.wHour, 11);
    EXPECT_EQ(t.wMinute, 59);
    EXPECT_EQ(t.wSecond, 58);
    EXPECT_EQ(t.wMilliseconds, 250);
}

// The stamp's second and millisecond in the minute nearest to the clock: seconds behind and ahead of
// the clock at both ends of a minute, and across an hour, a day and a year.
TEST(FrameTime, StampLiesInTheMinuteNearestTheClock) {
    constexpr int64_t kNoon = 1767268800;     // 2026-01-01 12:00:00 UTC
    constexpr int64_t kNewYear = 1767225600;  // 2026-01-01 00:00:00 UTC
    // The clock is given as seconds plus milliseconds, the stamp only as second and millisecond,
    // and the last two columns are the full time expected.
    const struct Case {
        int64_t now;
        int nowMs;
        int second, ms;
        int64_t expected;
        int expectedMs;
    } cases[] = {
        {kNoon + 46, 100, 45, 500, kNoon + 45, 500},    // half a second behind
        {kNoon + 9, 0, 6, 0, kNoon + 6, 0},             // behind at :00-:09
        {kNoon + 1, 0, 58, 0, kNoon - 2, 0},            // behind, across the minute
        {kNoon + 3, 0, 58, 250, kNoon - 2, 250},        // five seconds behind, across the minute
        {kNoon + 52, 0, 50, 0, kNoon + 50, 0},          // behind at :50-:59
        {kNoon + 58, 0, 59, 0, kNoon + 59, 0},          // ahead at :50-:59
        {kNoon + 5, 0, 8, 0, kNoon + 8, 0},             // ahead at :00-:09
        {kNoon + 59, 800, 0, 100, kNoon + 60, 100},     // ahead, across the minute
        {kNoon + 3600 + 1, 0, 59, 0, kNoon + 3599, 0},  // behind, across the hour
        {kNewYear + 2, 0, 58, 0, kNewYear - 2, 0},      // behind, across the day and the year
        {kNewYear - 1, 500, 1, 0, kNewYear + 1, 0},     // ahead, into the new year
        {kNoon + 30, 0, 0, 0, kNoon, 0},                // half a minute behind stays in the minute
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.now - kNoon) + " s from noon, stamp :" + std::to_string(c.second));
        // For the clock at 12:00:59.800 and a stamp of 0.100, the same minute would lie 59.7
        // seconds back and the next one 0.3 seconds ahead, so 12:01:00.100 is expected.
        const platform::SystemTime got =
            FrameTimeNearClock(platform::UnixToSystemTime(c.now, c.nowMs), c.second, c.ms);
        EXPECT_EQ(got, platform::UnixToSystemTime(c.expected, c.expectedMs));
    }
}

TEST_F(LaneCoreRecognitionTest, JpegCameraArrivesAsItsPicture) {
    const int w = 160, h = 121;  // an odd height keeps its middle row through the flip
    StartRecorder({{1, w, h, 0, true}});
    MakeCore();
    Lane(0, {1});
    ASSERT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(0), 1);
    Pump();
    ASSERT_TRUE(fake_.WaitFor([](FakeReadmill& f) { return f.LastFrame(0).count >= 1; }));
    // The expected bytes are converted straight from the picture and never pass through JPEG. The
    // received ones did, so a difference of up to 16 per byte is accepted, which a picture turned
    // upside down would exceed.
    std::vector<uint8_t> expected(size_t(w) * h * 2);
    const auto picture = Picture(w, h);
    ASSERT_TRUE(platform::imaging::Bgr24ToYuv422(picture.Bits(), picture.Stride(), expected.data(),
                                                 size_t(w) * 2, w, h));
    const auto got = fake_.LastFrame(0).pixels;
    ASSERT_EQ(got.size(), expected.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(expected[i])));
    EXPECT_LE(worst, 16);

    // A corrupt picture is dropped alone; the next good one passes.
    core_->m_pLPRIPC->StopCamVideoSyncRequestProc();
    const int before = fake_.LastFrame(0).count;
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(platform::imaging::EncodeJpeg(picture, 90, jpeg));
    // The corrupt picture goes first, so the good one also shows that the decompressor still works
    // after a failure. Together they may add just one frame.
    for (bool corrupt : {true, false}) {
        std::vector<uint8_t> reply(sizeof(IPC_RPY_CAM_EXT) + jpeg.size());
        auto* r = new (reply.data()) IPC_RPY_CAM_EXT;
        r->stTime = platform::NowUtc();
        r->bmiHeader.width = w;
        r->bmiHeader.height = h;
        r->bmiHeader.bitCount = 24;
        r->bmiHeader.compression = platform::imaging::kBitmapCompressionMjpg;
        r->bmiHeader.sizeImage = uint32_t(jpeg.size());
        uint8_t* data = reply.data() + sizeof(IPC_RPY_CAM_EXT);
        std::memcpy(data, jpeg.data(), jpeg.size());
        if (corrupt) std::memset(data + 2, 0, 200);  // markers gone after the start of image
        core_->OnForwardRpyVideo(0, 4, r, reply.data() + sizeof(IPC_RPY_CAM_EXT), 1);
    }
    EXPECT_EQ(fake_.LastFrame(0).count, before + 1);
}

TEST_F(LaneCoreRecognitionTest, DecompressorRefusesOtherSizesAndLanes) {
    StartRecorder({{1, 720, 576, 0, true}});
    MakeCore();
    Lane(0, {1});
    ASSERT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(0), 1);
    LaneBitmapInfoHeader frame;
    frame.width = 704;
    frame.height = 576;
    frame.compression = platform::imaging::kBitmapCompressionMjpg;
    frame.sizeImage = 1000;
    std::vector<uint8_t> data(1000, 1), out(720 * 576 * 2, 0x5A);
    // The lane was opened for a width of 720, so 704 is refused. The output is filled with a
    // pattern beforehand to show that a refused frame writes nothing into it.
    EXPECT_EQ(core_->m_pCodecCtrl->DecompressVideo(0, frame, data.data(), out.data()), -3);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0x5A));
    // The width is corrected so that the next refusals can only come from the lane number and then
    // from the compression.
    frame.width = 720;
    EXPECT_EQ(core_->m_pCodecCtrl->DecompressVideo(16, frame, data.data(), out.data()), -2);
    frame.compression = 0;
    EXPECT_EQ(core_->m_pCodecCtrl->DecompressVideo(0, frame, data.data(), out.data()), -4);
    EXPECT_EQ(core_->m_pCodecCtrl->IsOpened(1), 0) << "a lane without a source is not opened";
}

}  // namespace
}  // namespace lanekeeper::testing

namespace lanekeeper::testing {
namespace {

TEST_F(LaneCoreRecognitionTest, RecorderInputPinTriggersTheLaneGroup) {
    StartRecorder({{1, 64, 32}});
    MakeCore();
    Lane(0, {1}, 0, 0);
    ASSERT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(0), 1);
    // Ties the first input entry of access lane 0 to module 0, pin 4, the same pair that the
    // injected event names.
    LaneIOMapp2DVRIO map;
    map.Module[0] = 0;
    map.Pin[0] = 4;
    map.Enable[0] = 1;
    core_->m_IORecogCtrlManager.SetLaneInIOMapping(0, map);
    core_->m_IORecogCtrlManager.SetLaneInIOTrigger(0, tagLaneInIOTriggerInfo{0, 0, 10000, 1, 10000, 0});
    core_->m_IORecogCtrlManager.SaveAllSetting();
    core_->m_IORecogCtrlManager.SetCallbackTarget(core_.get());
    fake_.ClearCalls();

    // Trigger requests are running before the input is injected, so the change isn't missed.
    ASSERT_EQ(core_->m_pLPRIPC->RequestTriggerProcess(), 1);
    Json::Value in;
    in["event"] = "input";
    in["module"] = 0;
    in["pin"] = 4;
    in["state"] = 1;
    recsim::testing::Inject(in);
    ASSERT_TRUE(fake_.WaitFor([](FakeReadmill& f) { return !f.CallsOf("LPRRecogProcCmd(1,").empty(); }));
    // The full list is compared, so one input change may send only one command. It has the same
    // form as a trigger through FKTriggerRecog with user value 300.
    EXPECT_EQ(fake_.CallsOf("LPRRecogProcCmd(1,"),
              std::vector<std::string>{
                  "LPRRecogProcCmd(1,0,-1,(RecogFrameNo:5)(ExportAllResults:1)(UserParam:300),0)"});
}

// Lane 0 reads camera 1; lane 1 reads cameras 2 and 1 (engine lanes 1 and 2) and uses reader 2 of
// module 1 in its second direction, where the recorder reads a registered card.
class RecorderCardTest : public LaneCoreRecognitionTest {
  protected:
    // Takes one card read through the whole path and leaves the record and its picture in record_
    // and picture_. Its ASSERTs return only from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to avoid checking an empty record.
    void ReadCard(bool polyeye) {
        StartRecorder({{1, 64, 32}, {2, 64, 32}});
        std::filesystem::create_symlink(PINBOARD_LIB, Path("libPinboard.so"));
        MakeCore(polyeye);
        // With two cameras on lane 0, lane 1's cameras are engine lanes 2 and 3.
        if (twoCamerasOnLaneZero_)
            Lane(0, {1, 2});
        else
            Lane(0, {1});
        Lane(1, {2, 1});
        ASSERT_EQ(core_->DVRCam_Or_LaneCfg_Change_CoreReProc(0), 1);
        // The snapshot comes from frames that have already arrived, so engine lane 1 must have
        // received one before the card is read.
        if (polyeye) {
            Pump();
            ASSERT_TRUE(fake_.WaitFor([](FakeReadmill& f) { return f.LastFrame(1).count > 0; }));
        }
        // Access lane 1 gets the reader, and the registered code 26 and number below equal those
        // injected later. That is how the record comes to name both the lane and the plate CARD01.
        core_->m_LaneCardReader[1] = {1, 5};
        core_->m_RegInfoAccess.ClearAllRegPlate();
        tagRegistered_Info_inner info;
        info.RegPlateID = L"CARD01";
        info.CardCode = 26;
        info.CardNoIntCode = L"0000000078563412";
        core_->AddRegisteredPlate(info);

        // The IO-module library that the core loaded delivers the recorder's card reads to the core.
        auto init = core_->m_hPinboard.Function<void*(ZN_CMD_CALLBACK*)>("Pinboard_Init");
        auto uninit = core_->m_hPinboard.Function<int(void*)>("Pinboard_Uninit");
        ASSERT_TRUE(init && uninit);
        void* board = init(core_.get());
        ASSERT_NE(board, nullptr);
        recsim::testing::InjectCard(1, 2, 26, 1, "0000000078563412");
        // The outcome is kept instead of asserted at once, because an ASSERT would return before
        // Pinboard_Uninit and leave the module library with a pointer to a core that TearDown
        // destroys.
        const bool queued = WaitUntil([&] { return core_->m_pRecogCBDataList->GetQueuedCount() > 0; });
        EXPECT_EQ(uninit(board), 1);
        ASSERT_TRUE(queued);
        // Room for a 64 x 32 picture at two bytes per pixel, 4096 bytes; the size is passed along
        // as the limit for the copy. The 10 x 10 blank frame is smaller and fits too.
        picture_.assign(64 * 32 * 2, 0);
        ASSERT_EQ(
            core_->m_pRecogCBDataList->PopCBDataFromList(record_, int(picture_.size()), picture_.data()), 0);
        // Camera 1 also feeds access lane 0, yet the card read must not produce a record for that
        // lane.
        EXPECT_EQ(core_->m_pRecogCBDataList->GetQueuedCount(), 0) << "one record for the one lane";
        EXPECT_EQ(record_.nLaneID, 1);
        EXPECT_EQ(record_.nEngineLane, twoCamerasOnLaneZero_ ? 2 : 1)
            << "the engine lane of the lane's first camera";
        EXPECT_EQ(std::wstring(record_.szPlate), L"CARD01");
        EXPECT_EQ(std::wstring(record_.szCardNoIntRecog), L"0000000078563412");
        EXPECT_EQ(record_.nEventType, 1);
    }
    // -1 means that the lane has no video row, which keeps it apart from a row whose format was
    // cleared to width 0.
    int FrameFormatWidth(int lane) {
        tagLaneVideoInfo video;
        return core_->GetLaneVideoInfo(lane, video) ? video.bih.width : -1;
    }

    // Has to be set before ReadCard, which uses it both for the lane table and for the expected
    // engine lane.
    bool twoCamerasOnLaneZero_ = false;
    E_RecogCallback_Data record_;
    std::vector<uint8_t> picture_;
};

TEST_F(RecorderCardTest, WithoutMultiCameraLibraryTheRecordHasTheBlankFrame) {
    ASSERT_NO_FATAL_FAILURE(ReadCard(false));
    EXPECT_EQ(record_.nImageWidth, 10);
    EXPECT_EQ(record_.nImageHeight, 10);
    EXPECT_EQ(FrameFormatWidth(1), 0) << "the lane's frame format is cleared with the blank frame";
    EXPECT_EQ(FrameFormatWidth(0), 64) << "a lane off the reader keeps its own";
}

TEST_F(RecorderCardTest, BlankFrameClearsTheFrameFormatOfTheReadersEngineLanesOnly) {
    // Access lane 0 now has engine lanes 0 and 1, so access lane 1 starts at 2. Clearing by access
    // lane number instead of engine lane would hit engine lane 1 and fail the last check.
    twoCamerasOnLaneZero_ = true;
    ASSERT_NO_FATAL_FAILURE(ReadCard(false));
    EXPECT_EQ(FrameFormatWidth(2), 0) << "lane 1's first camera";
    EXPECT_EQ(FrameFormatWidth(3), 0) << "lane 1's second camera";
    EXPECT_EQ(FrameFormatWidth(0), 64) << "lane 0's cameras keep theirs";
    EXPECT_EQ(FrameFormatWidth(1), 64);
}

TEST_F(RecorderCardTest, WithMultiCameraLibraryTheRecordHasTheFirstCamerasSnapshot) {
    ASSERT_NO_FATAL_FAILURE(ReadCard(true));
    EXPECT_EQ(record_.nImageWidth, 64);
    EXPECT_EQ(record_.nImageHeight, 32);
    // A 64 x 32 frame isn't de-interlaced, so the raw pattern is expected byte for byte. Seed 2
    // identifies camera 2; camera 1, the lane's second one, would give a shifted pattern.
    EXPECT_EQ(picture_, Striped(64, 32, 2)) << "camera 2's picture";
    EXPECT_EQ(FrameFormatWidth(1), 64);
}

}  // namespace
}  // namespace lanekeeper::testing
