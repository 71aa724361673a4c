// The recorder link against a real simulated recorder: connection, camera and IO lists, trigger
// notifications, output pins, the sync-video pump with and without the multi-camera library, cameras
// by the size the recorder reports, the size watch on the process clock with its error line,
// snapshots, and a pump thread held by its owner at stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "lanekeeper/core/CJV_LPRIPC.h"
#include "lanekeeper/core/tests/support/CoreFixture.h"
#include "platform/base/clock.h"
#include "platform/base/debug.h"
#include "platform/base/ini.h"
#include "platform/base/paths.h"
#include "suite/recsim/tests/recsim_fixture.h"

namespace lanekeeper::testing {
namespace {

using recsim::testing::Ctl;
using recsim::testing::Inject;
using recsim::testing::RecsimProcess;
using recsim::testing::RunCommand;
using recsim::testing::SandboxFile;
using recsim::testing::WaitUntil;
using recsim::testing::WriteBytes;

// Records every notification of the link; a frame callback can be held at a gate.
class OwnerDouble : public CIJVIPCClientCallBackExt {
  public:
    // In these tests kind is 1 for frames of the single request thread and 0 for those of the
    // multi-camera library. Status 4 means a picture; the lower codes report a camera's state.
    struct Frame {
        int local, status, kind, width, height;
    };
    // Runs on the link's own threads. The frame is recorded before the gate, so a held thread has
    // already left its entry.
    void OnForwardRpyVideo(int local, int status, void* record, void* /*data*/, int kind) override {
        const auto* r = static_cast<const IPC_RPY_CAM_EXT*>(record);
        {
            // This lock ends with its block because the same mutex is taken again below, and a
            // std::mutex must not be locked twice by one thread.
            std::lock_guard lock(mutex);
            frames.push_back({local, status, kind, r->bmiHeader.width, r->bmiHeader.height});
        }
        std::unique_lock lock(mutex);
        if (hold) {
            // The flag tells the test that a thread is now inside the callback. The wait gives up
            // the mutex, so the test can read the lists and call Release meanwhile.
            held = true;
            cv.notify_all();
            cv.wait(lock, [&] { return !hold; });
        }
    }
    void InputIOStatusChange(int m, int p, int s) override {
        std::lock_guard lock(mutex);
        inputs.push_back({m, p, s});
    }
    void OnDVRIOModuleLostUpdate(uint32_t bits, platform::SystemTime*, platform::SystemTime*,
                                 int fromList) override {
        // The two times are left out; only the module bits and the origin of the report are
        // compared.
        std::lock_guard lock(mutex);
        lost.push_back({bits, uint32_t(fromList)});
    }
    // The counters are atomic and need no lock, unlike the lists.
    void RpyCameraInfoChange() override { ++cameraInfoChanges; }
    void OnVideoStatusChange(int camera, int status) override {
        std::lock_guard lock(mutex);
        statuses.push_back({camera, status});
    }
    void OnGetFailReqTriggerProcess() override { ++triggerFailures; }

    std::vector<Frame> Frames() {
        std::lock_guard lock(mutex);
        return frames;
    }
    // Takes a reference to one of this object's lists and copies it under the lock, so a test
    // never walks a vector that another thread is growing.
    template <class T>
    std::vector<T> Copy(const std::vector<T>& v) {
        std::lock_guard lock(mutex);
        return v;
    }
    // The flag changes under the mutex; otherwise a thread between its check and its wait could
    // miss the wake-up.
    void Release() {
        std::lock_guard lock(mutex);
        hold = false;
        cv.notify_all();
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool hold = false, held = false;
    std::vector<Frame> frames;
    std::vector<std::vector<int>> inputs;
    std::vector<std::pair<uint32_t, uint32_t>> lost;
    std::vector<std::pair<int, int>> statuses;
    std::atomic<int> cameraInfoChanges{0}, triggerFailures{0};
};

// Two bytes per pixel, so 16 x 8 gives 256 bytes. The values wrap at 256, and the seed makes each
// camera's picture different.
std::vector<uint8_t> Yuv(int w, int h, int seed) {
    std::vector<uint8_t> v(size_t(w) * h * 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 7 + seed);
    return v;
}

class RecorderLinkTest : public CoreFixture {
  protected:
    void SetUp() override {
        CoreFixture::SetUp();
        std::filesystem::create_directories(Path("LPR/Event"));
    }
    // The request threads are stopped first, then the client is released, then the link destroyed.
    // Tests that use a local link never set link_, hence the check.
    void TearDown() override {
        if (link_) {
            link_->StopCamVideoSyncRequestProc();
            link_->ReleaseDAZEZ();
            link_.reset();
        }
        CoreFixture::TearDown();
    }
    // Cameras with ids 1..n of w x h raw pictures (also their hardware size), and `modules` IO modules.
    // With `room`, camera 1's block is large enough for 32 x 16 frames.
    void StartRecorder(int n, int modules = 0, int w = 16, int h = 8, bool room = false) {
        Json::Value s;
        // An explicit empty array: with n = 0 the scenario still carries a camera list rather than
        // a null value.
        s["cameras"] = Json::Value(Json::arrayValue);
        for (int i = 1; i <= n; ++i) {
            const std::string file = "cam" + std::to_string(i) + ".yuv";
            WriteBytes(SandboxFile(file), Yuv(w, h, i));
            Json::Value c;
            c["id"] = i;
            c["width"] = w;
            c["height"] = h;
            c["hw_width"] = w;
            c["hw_height"] = h;
            c["source"]["pictures"].append(file);
            c["source"]["fps"] = 50;
            s["cameras"].append(c);
        }
        s["io_modules"] = modules;
        if (room) {
            Json::Value later;  // never reached; it only sizes the block
            // The 64-bit type is needed, as 1 << 39 does not fit a 32-bit int. At two bytes per
            // pixel the announced 32 x 16 frame takes 1024 bytes against 256 for 16 x 8.
            later["at"] = Json::Int64(1) << 39;
            later["event"] = "camera_size";
            later["camera"] = 1;
            later["width"] = 32;
            later["height"] = 16;
            s["timeline"].append(later);
        }
        recsim_.Start(s);
    }
    // Called before Connect, so the library is there when the link initialises. Without it
    // HasPolyeye is false and the single thread does the work.
    void WithPolyeye() { std::filesystem::create_symlink(ZNPOLYEYE_LIB, Path("libZnPolyeye.so")); }
    // A link connected and ready, with its camera list read.
    void Connect() {
        // The callback target is set before the link comes up, so no early notification is lost. A
        // failed assertion returns from this helper only.
        link_ = std::make_unique<CJV_LPRIPC>();
        link_->SetCallbackTarget(&owner_);
        ASSERT_EQ(link_->InitDAZEZ(), 1);
        link_->SetLinkReady(1);
        std::vector<tagIPCCamInfo> cams;
        ASSERT_EQ(link_->GetDVRInfoList(cams), 1);
    }
    // Gives the zero-based positions in the camera list, not the recorder's ids, of cameras that
    // delivered at least one picture by the given path.
    std::set<int> FramedCameras(int kind) {
        std::set<int> out;
        for (const auto& f : owner_.Frames())
            if (f.kind == kind && f.status == 4) out.insert(f.local);
        return out;
    }

    RecsimProcess recsim_;
    // Declared before link_ and so destroyed after it: the link never outlives the object it calls
    // back.
    OwnerDouble owner_;
    std::unique_ptr<CJV_LPRIPC> link_;
};

TEST_F(RecorderLinkTest, ConnectsOnlyWhileTheRecorderRuns) {
    CJV_LPRIPC link;
    // The second round shows that a failed start followed by a release leaves the link fit for
    // another try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(link.InitDAZEZ(), 0);
        link.ReleaseDAZEZ();  // the caller's clean-up between tries
        EXPECT_FALSE(link.HasClient());
    }
    EXPECT_EQ(link.RequestTriggerProcess(), 0) << "the link is not ready";
    StartRecorder(1);
    ASSERT_EQ(link.InitDAZEZ(), 1);
    // No library was placed in the sandbox for this test.
    EXPECT_FALSE(link.HasPolyeye());
    link.SetLinkReady(1);
    EXPECT_EQ(link.RequestTriggerProcess(), 1);
    // A maintenance timer sets the switch and asks again after the link was released.
    link.ReleaseDAZEZ();
    link.SetLinkReady(1);
    // The ready switch is on but there is no client. A request needs both, and the first refusal
    // above shows the other half.
    EXPECT_EQ(link.RequestTriggerProcess(), 0);
}

TEST_F(RecorderLinkTest, CameraListFillsTheTablesAndTheCameraCount) {
    // Each pass runs its own recorder, which ends with the scope. Zero cameras is a valid list:
    // the call succeeds and the count written is 0.
    for (int n : {0, 3}) {
        SCOPED_TRACE(n);
        RecsimProcess recsim;
        Json::Value s;
        s["cameras"] = Json::Value(Json::arrayValue);
        for (int i = 0; i < n; ++i) {
            const std::string file = "c" + std::to_string(i) + ".yuv";
            WriteBytes(SandboxFile(file), Yuv(16, 8, i));
            Json::Value c;
            // Ids start at 5, so a mix-up of list position and recorder id would show.
            c["id"] = 5 + i;
            c["width"] = 16;
            c["height"] = 8;
            c["source"]["pictures"].append(file);
            s["cameras"].append(c);
        }
        recsim.Start(s);
        CJV_LPRIPC link;
        ASSERT_EQ(link.InitDAZEZ(), 1);
        std::vector<tagIPCCamInfo> cams;
        ASSERT_EQ(link.GetDVRInfoList(cams), 1);
        ASSERT_EQ(cams.size(), size_t(n));
        EXPECT_EQ(link.GetCamInfoCount(), n);
        for (int i = 0; i < n; ++i) EXPECT_EQ(cams[i].Info.DVRCamID, 5 + i);
        // The default -1 tells a key that was never written from a stored 0.
        EXPECT_EQ(platform::IniReadInt(platform::NativePath(link.CoreSettingsPath()), L"DVR_Info",
                                       L"SrcCamNum", -1),
                  n);
        if (n) {
            IPC_FRAME_REQ req;
            link.GetValidReqCamSizeID(6, req);
            // A known camera whose size is not listed gets 105, the code that 1920 x 1080 has. An
            // unknown id is treated differently, as the resolution test shows.
            EXPECT_EQ(req.reserved, 105u) << "16 x 8 is no listed size";
        }
        link.ReleaseDAZEZ();
    }
}

TEST_F(RecorderLinkTest, AListThatKeepsFailingLeavesTheLastTryOnRecord) {
    StartRecorder(1);
    platform::FakeClock clock;
    platform::ScopedClock installed(clock);
    CJV_LPRIPC link;
    ASSERT_EQ(link.InitDAZEZ(), 1);
    // The recorder goes down after the connection is made, so it is the listing that fails and not
    // InitDAZEZ.
    ASSERT_EQ(RunCommand(Ctl("down")).exitCode, 0);
    // -1 stands for "still running", a value the call is not expected to return. The call needs
    // its own thread because it sleeps on the fake clock, which this one moves.
    std::atomic<int> result{-1};
    std::vector<tagIPCCamInfo> cams;
    std::thread lister([&] { result = link.GetDVRInfoList(cams); });
    // Each pause between tries ends when the test moves the clock on.
    while (result == -1) {
        // Time moves only while someone sleeps on the clock, so steps are not wasted between two
        // tries.
        if (clock.Sleepers() > 0) clock.Advance(500);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lister.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(cams.empty());
    const auto file = Path("LPR/Event/GetDVRInfoListLog.ini");
    // The section holds one key in all, so the earlier tries leave no entries of their own.
    EXPECT_EQ(platform::IniKeyNames(file, L"Log"), std::vector<std::wstring>{L"240"});
    link.ReleaseDAZEZ();
}

TEST_F(RecorderLinkTest, IoListsAndNoticesReachTheOwner) {
    StartRecorder(1, 1);
    Connect();
    ASSERT_EQ(link_->GetDVRIOList(), 1);
    ASSERT_EQ(owner_.Copy(owner_.lost).size(), 1u);
    // Nine module bits with bit 0 clear: module 0 is present, modules 1 to 8 are not. The second
    // value 1 marks a report that comes from the list.
    EXPECT_EQ(owner_.Copy(owner_.lost)[0], std::make_pair(0x1FEu, 1u));

    // A pin notice from the recorder, through an armed trigger.
    ASSERT_EQ(link_->RequestTriggerProcess(), 1);
    Json::Value in;
    in["event"] = "input";
    in["module"] = 0;
    in["pin"] = 4;
    in["state"] = 1;
    Inject(in);
    ASSERT_TRUE(WaitUntil([&] { return owner_.Copy(owner_.inputs).size() == 1; }));
    EXPECT_EQ(owner_.Copy(owner_.inputs)[0], (std::vector<int>{0, 4, 1}));
    // The link armed the next notice by itself.
    in["state"] = 0;
    Inject(in);
    // No RequestTriggerProcess was called in between, so this second notice can only arrive if the
    // link asked again by itself.
    ASSERT_TRUE(WaitUntil([&] { return owner_.Copy(owner_.inputs).size() == 2; }));
    EXPECT_EQ(owner_.Copy(owner_.inputs)[1], (std::vector<int>{0, 4, 0}));
}

// Notices as the library hands them over.
void Notice(CJV_LPRIPC& link, int type, const std::vector<std::pair<size_t, uint32_t>>& words,
            bool wide = true) {
    IPC_REQ_HEADER header;
    header.nCommand = type;
    // All zero to begin with, so every pin and flag a test does not name is off.
    uint8_t data[dazez::kTriggerDataSize] = {};
    // With wide false just two bytes are copied. On a little-endian machine these are the low 16
    // bits, so neighbouring pin masks stay untouched.
    for (const auto& [offset, value] : words) std::memcpy(data + offset, &value, wide ? 4 : 2);
    link.OnRpyTrigger(&header, data);
}

TEST_F(RecorderLinkTest, NoticesDecodeModulesPinsAndConfigurationFlags) {
    CJV_LPRIPC link;
    link.SetCallbackTarget(&owner_);
    // The flags are ones that count as a change once the link is ready, so the 0 below is due to
    // the switch alone.
    Notice(link, kTriggerConfigChanged, {{dazez::kTriggerConfigFlagsOffset, 0x80 | 0x200}});
    EXPECT_EQ(owner_.cameraInfoChanges, 0) << "a link that is not ready ignores notices";

    link.SetLinkReady(1);
    Notice(link, kTriggerIoLost, {{dazez::kTriggerMaskOffset, 0}});
    ASSERT_EQ(owner_.Copy(owner_.lost).size(), 1u);
    // 0x1FF is all nine module bits; the second value 0 marks a notice rather than a list.
    EXPECT_EQ(owner_.Copy(owner_.lost)[0], std::make_pair(0x1FFu, 0u))
        << "no IO list yet: every module is lost";

    // The first pin notice reports every pin that is on, module by module, pin by pin.
    Notice(link, kTriggerIoPinStatus,
           {{dazez::kTriggerInputMasksOffset + 2 * 2, 0x8001}, {dazez::kTriggerInputMasksOffset, 0x0006}},
           false);
    // Masks are 16 bits per module. 0x0006 at the start is pins 1 and 2 of module 0; 0x8001 two
    // masks further on is pins 0 and 15 of module 2. Module 2 was written first, yet the report
    // goes by module number.
    EXPECT_EQ(owner_.Copy(owner_.inputs),
              (std::vector<std::vector<int>>{{0, 1, 1}, {0, 2, 1}, {2, 0, 1}, {2, 15, 1}}));

    struct Case {
        uint32_t flags;
        int changes;
    };
    // Two change flags in one notice still make one report, and 0x08 or 0x02 alone makes none.
    for (const Case& c : {Case{0x80 | 0x200, 1}, Case{0x200, 1}, Case{0x08, 0}, Case{0x02, 0}}) {
        SCOPED_TRACE(c.flags);
        // The counter runs on through the cases, so the difference is compared.
        const int before = owner_.cameraInfoChanges;
        Notice(link, kTriggerConfigChanged, {{dazez::kTriggerConfigFlagsOffset, c.flags}});
        EXPECT_EQ(owner_.cameraInfoChanges - before, c.changes);
    }
}

TEST_F(RecorderLinkTest, OutputPinsAndResolutionCodes) {
    StartRecorder(1, 1);
    Connect();
    // Refused here are module 9, one past the nine modules 0 to 8, and pins 16 and -1 on either
    // side of 0 to 15. Pin 15 is the last one accepted.
    EXPECT_EQ(link_->ToggleOutputPin(9, 0, 0), 0);
    EXPECT_EQ(link_->ToggleOutputPin(0, 16, 0), 0);
    EXPECT_EQ(link_->ToggleOutputPin(0, -1, 0), 0);
    EXPECT_NE(link_->ToggleOutputPin(0, 15, 0), 0);
    std::vector<Json::Value> pins;
    for (const auto& r : recsim::ReadRecords())
        if (r["record"].asString() == "output_pin") pins.push_back(r);
    ASSERT_EQ(pins.size(), 1u) << "refused pins send nothing";
    EXPECT_EQ(pins[0]["module"].asInt(), 0);
    EXPECT_EQ(pins[0]["pin"].asInt(), 15);

    struct Case {
        int w, h;
        uint32_t code;
    };
    for (const Case& c : {Case{1920, 1080, 105}, Case{320, 240, 0}, Case{704, 576, 52}, Case{1152, 768, 14},
                          Case{352, 288, 50}, Case{640, 240, 1}})
        EXPECT_EQ(ResolutionCodeOf(c.w, c.h), c.code) << c.w << "x" << c.h;
    IPC_FRAME_REQ req;
    link_->GetValidReqCamSizeID(77, req);
    // An id that matches no camera gives 2 with size id 255, not the 105 of a camera with an
    // unlisted size.
    EXPECT_EQ(req.reserved, 2u) << "an id without a camera";
    EXPECT_EQ(req.uSizeID, 255u);
}

TEST_F(RecorderLinkTest, ReplyStatusesBecomeVideoStatusCodes) {
    CJV_LPRIPC link;
    link.SetCallbackTarget(&owner_);
    struct Case {
        int16_t status;
        int code;  // 0: dropped
        int result;
    };
    // Zero and the negative values are states, of which -2 and -3 are not passed on. A real year
    // such as 2026 means the reply holds a picture; that gives code 4 and is the one case
    // returning 1.
    for (const Case& c :
         {Case{0, 1, 0}, Case{-1, 2, 0}, Case{-4, 3, 0}, Case{-2, 0, 0}, Case{-3, 0, 0}, Case{2026, 4, 1}}) {
        SCOPED_TRACE(c.status);
        IPC_RPY_CAM_EXT reply;
        // The status travels in the year field, which is unsigned: -1 is stored as 65535 and has
        // to be read back as a signed 16-bit value.
        reply.stTime.wYear = uint16_t(c.status);
        const size_t before = owner_.Frames().size();
        EXPECT_EQ(link.ForwardRpyVideo(2, &reply, nullptr), c.result);
        const auto frames = owner_.Frames();
        ASSERT_EQ(frames.size(), before + (c.code ? 1 : 0));
        if (c.code) {
            EXPECT_EQ(frames.back().status, c.code);
            EXPECT_EQ(frames.back().kind, 1);
        }
    }
}

TEST_F(RecorderLinkTest, TheSingleThreadCyclesTheValidCameras) {
    StartRecorder(3);
    Connect();
    // Positions 0 and 2 are the cameras with ids 1 and 3. Position 1 stays unmarked and must never
    // deliver a frame.
    link_->SetValidDVRCamera(0, 1);
    link_->SetValidDVRCamera(2, 1);
    link_->SetValidDVRCamera(7, 1);  // beyond the list: refused
    link_->EnableSyncVideoRequest(1);
    link_->StartCamVideoSyncRequestProc();
    ASSERT_TRUE(WaitUntil([&] { return FramedCameras(1) == std::set<int>{0, 2}; }));
    for (const auto& f : owner_.Frames()) EXPECT_NE(f.local, 1);

    Json::Value ev;
    ev["event"] = "camera_state";
    // Id 3 is position 2 in the list, so the status is looked for under local number 2. Code 2 is
    // the one that reply status -1 gives in the table above.
    ev["camera"] = 3;
    ev["state"] = "lost";
    Inject(ev);
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& f : owner_.Frames())
            if (f.local == 2 && f.status == 2) return true;
        return false;
    }));
}

TEST_F(RecorderLinkTest, TheMultiCameraLibraryFeedsTwentyTwoCameras) {
    WithPolyeye();
    StartRecorder(25);
    Connect();
    ASSERT_TRUE(link_->HasPolyeye());
    // All 25 are marked, but the library path serves 22 at a time, so three get nothing for now.
    // Which ones is not assumed; the test works it out from the frames.
    for (int i = 0; i < 25; ++i) link_->SetValidDVRCamera(i, 1);
    link_->EnableSyncVideoRequest(1);
    link_->StartCamVideoSyncRequestProc();
    ASSERT_TRUE(WaitUntil([&] { return FramedCameras(0).size() == 22; }));
    const std::set<int> first = FramedCameras(0);
    for (const auto& f : owner_.Frames()) {
        EXPECT_EQ(f.width, 16);
        EXPECT_EQ(f.height, 8);
    }
    // Every thread keeps its camera: more frames come, from the same 22.
    const size_t seen = owner_.Frames().size();
    // 44 more frames are two for each of the 22 on average, enough for a thread that changed
    // cameras to show up in the set.
    ASSERT_TRUE(WaitUntil([&] { return owner_.Frames().size() > seen + 44; }));
    EXPECT_EQ(FramedCameras(0), first);

    std::set<int> rest;
    for (int i = 0; i < 25; ++i)
        if (!first.count(i)) rest.insert(i);
    ASSERT_EQ(rest.size(), 3u);
    // The cameras being served keep their threads, so the other three get a turn only after the
    // requests are reset and they alone are marked again.
    link_->ResetCameraRequests();
    for (int i : rest) link_->SetValidDVRCamera(i, 1);
    ASSERT_TRUE(WaitUntil([&] {
        const auto now = FramedCameras(0);
        return std::all_of(rest.begin(), rest.end(), [&](int i) { return now.count(i) > 0; });
    }));

    // Camera states come through the library's own thread.
    Json::Value ev;
    ev["event"] = "camera_state";
    ev["camera"] = 4;
    ev["state"] = "disconnected";
    Inject(ev);
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& s : owner_.Copy(owner_.statuses))
            if (s == std::make_pair(4, 3)) return true;
        return false;
    }));

    // A snapshot of a running camera, and none of a camera nobody started.
    uint8_t* buffer = nullptr;
    int w = 0, h = 0;
    // The picture comes back in an array that the caller owns and frees with delete[]. On failure
    // the pointer is left null, so there is nothing to free.
    ASSERT_NE(link_->GetSnapshot(*first.begin() + 0, &buffer, w, h), 0);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    delete[] buffer;
    buffer = nullptr;
    EXPECT_EQ(link_->GetSnapshot(60, &buffer, w, h), 0);
    EXPECT_EQ(buffer, nullptr);
}

// A camera whose recorder leaves its hardware size out is read at the size of its frames; one whose
// recorder reports none (0 x 0) is never asked for, and an error line names it once.
TEST_F(RecorderLinkTest, TheMultiCameraLibraryReadsCamerasAtTheSizeTheRecorderReports) {
    WithPolyeye();
    // The capture starts before the link exists, so the error line cannot slip by unseen.
    platform::DebugCapture capture;
    Json::Value s;
    for (int i : {1, 2}) {
        const std::string file = "cam" + std::to_string(i) + ".yuv";
        WriteBytes(SandboxFile(file), Yuv(16, 8, i));
        Json::Value c;
        c["id"] = i;
        c["width"] = 16;
        c["height"] = 8;
        // Camera 2 gets an explicit 0 x 0. For camera 1 the two keys are left out, which is not
        // the same: it is read at the size of its frames.
        if (i == 2) c["hw_width"] = c["hw_height"] = 0;
        c["source"]["pictures"].append(file);
        c["source"]["fps"] = 50;
        s["cameras"].append(c);
    }
    recsim_.Start(s);
    Connect();
    for (int i : {0, 1}) link_->SetValidDVRCamera(i, 1);
    link_->EnableSyncVideoRequest(1);
    link_->StartCamVideoSyncRequestProc();
    ASSERT_TRUE(WaitUntil([&] { return FramedCameras(0).count(0) == 1; }));
    const std::string named =
        "[CJV_LPRIPC] Camera 2 has no hardware size (0 x 0): none of its frames is read";
    ASSERT_TRUE(WaitUntil([&] { return capture.Contains(named); }));
    // Twenty further passes give a repeated error line, or a frame of camera 2, time to appear
    // before the checks below.
    const uint64_t passes = link_->FramePasses();
    ASSERT_TRUE(WaitUntil([&] { return link_->FramePasses() > passes + 20; }));
    EXPECT_EQ(FramedCameras(0), std::set<int>{0});
    const auto lines = capture.Lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.find("Camera 2 has no") != std::string::npos; }),
        1)
        << "named once";
}

TEST_F(RecorderLinkTest, ALargerCameraIsReRequestedAndReportedOnceAfterThirtySeconds) {
    WithPolyeye();
    // The last argument reserves room for 32 x 16 frames, which the size change further down
    // needs.
    StartRecorder(1, 0, 16, 8, true);
    platform::DebugCapture capture;
    // Installed before the link is made, so the 30 s are measured on this clock from the start.
    platform::FakeClock clock;
    platform::ScopedClock installed(clock);
    Connect();
    link_->SetValidDVRCamera(0, 1);
    link_->EnableSyncVideoRequest(1);
    link_->StartCamVideoSyncRequestProc();
    ASSERT_TRUE(WaitUntil([&] { return !FramedCameras(0).empty(); }));

    // A frame whose height alone differs is taken at its own size.
    Json::Value ev;
    ev["event"] = "camera_size";
    ev["camera"] = 1;
    ev["width"] = 16;
    ev["height"] = 12;
    Inject(ev);
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& f : owner_.Frames())
            if (f.height == 12) return true;
        return false;
    }));
    // Larger on both sides: no frame is taken, and the camera information is asked for once the
    // mismatches have gone on for more than 30 s.
    ev["width"] = 32;
    ev["height"] = 16;
    Inject(ev);
    // Each second of the clock is seen by a whole frame fetch begun after it (two more fetches).
    auto advanceSecond = [&] {
        // The pass count is read before the clock moves. The first pass to finish may have begun
        // earlier; the second must have begun after the step and so sees the new time.
        const uint64_t before = link_->FramePasses();
        clock.Advance(1000);
        ASSERT_TRUE(WaitUntil([&] { return link_->FramePasses() >= before + 2; }));
    };
    // Stops as soon as the report comes. The bound of 40 leaves slack over the 30 s and ends the
    // test if no report is made.
    for (int second = 0; second < 40 && owner_.cameraInfoChanges == 0; ++second) advanceSecond();
    // Taken once the mismatch has been reported; ten more seconds must add neither a frame nor a
    // second report.
    const size_t framesBefore = owner_.Frames().size();
    EXPECT_EQ(owner_.cameraInfoChanges, 1);
    for (int second = 0; second < 10; ++second) advanceSecond();
    EXPECT_EQ(owner_.cameraInfoChanges, 1) << "reported once per camera";
    EXPECT_EQ(owner_.Frames().size(), framesBefore);
    for (const auto& f : owner_.Frames()) EXPECT_NE(f.width, 32);
    // An operator is told too, once.
    const auto lines = capture.Lines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(),
                   "[CJV_LPRIPC] Camera 1: its 32 x 16 frames have not matched its size 16 x 8 for 30 s: "
                   "none is read"),
        1);
}

TEST_F(RecorderLinkTest, AThreadHeldByItsOwnerAtStopIsLeftBehindAndEndsLater) {
    StartRecorder(1);
    Connect();
    {
        std::lock_guard lock(owner_.mutex);
        // The gate is closed before the thread starts, so the very first frame callback is caught.
        owner_.hold = true;
    }
    link_->SetValidDVRCamera(0, 1);
    link_->EnableSyncVideoRequest(1);
    link_->StartCamVideoSyncRequestProc();
    {
        std::unique_lock lock(owner_.mutex);
        // Waits in real time, 20 s at most, until the thread is inside the callback. Stopping
        // earlier could find it free to end normally.
        ASSERT_TRUE(owner_.cv.wait_for(lock, std::chrono::seconds(20), [&] { return owner_.held; }));
    }
    platform::FakeClock clock;
    platform::ScopedClock installed(clock);
    std::atomic<bool> stopped{false};
    // Stopping blocks while it waits for the held thread, and that wait runs on the fake clock. It
    // therefore gets its own thread while this one moves the time on.
    std::thread stopper([&] {
        link_->StopCamVideoSyncRequestProc();
        stopped = true;
    });
    while (!stopped) {
        clock.Advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stopper.join();
    // The stop gave up waiting and counted the thread as left behind instead of hanging with it.
    EXPECT_EQ(link_->LeftBehindThreads(), 1);
    // The client is released while that thread is still inside the callback. Setting the switch
    // afterwards does not bring the client back.
    link_->ReleaseDAZEZ();
    link_->SetLinkReady(1);
    EXPECT_EQ(link_->RequestTriggerProcess(), 0) << "no client after the release";
    owner_.Release();
    // Once the gate opens the thread runs to its end and takes itself off the count. Waiting for
    // that here keeps link_ and owner_ alive for as long as it uses them.
    EXPECT_TRUE(WaitUntil([&] { return link_->LeftBehindThreads() == 0; }));
}

}  // namespace
}  // namespace lanekeeper::testing
