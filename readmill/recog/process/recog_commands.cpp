// Recognition commands: lane groups (type 0), a trigger of every lane of a group (type 1), the engine
// switch (type 2) and the mapping of a lane to a camera of the vehicle-detection process (type 3),
// with the per-lane runner that takes that process's decoded frames while the deep-learning switch is
// off. Also the link to a separate engine process, which this system never attaches.
#include "readmill/recog/process/recog_commands.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/debug.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "readmill/contracts/VehicleDetectionBlocks.h"
#include "readmill/params/global_objects.h"
#include "readmill/params/param_string.h"
#include "readmill/recog/lane/cthread.h"
#include "readmill/recog/lane/lane_groups.h"
#include "readmill/recog/process/recog_proc.h"

namespace readmill {
namespace {

using std::wstring;

constexpr uint32_t kReturnBlockBytes = contracts::kPvdReturnBlockBytes;
constexpr uint32_t kInfoBlockBytes = contracts::kPvdInfoBlockBytes;
constexpr size_t kDecodedBlockBytes = contracts::kPvdDecodedFrameBlockBytes;
constexpr size_t kDecodedTimeAt = offsetof(contracts::PvdDecodedFrameBlock, time);
constexpr size_t kDecodedWidthAt = offsetof(contracts::PvdDecodedFrameBlock, width);
constexpr size_t kDecodedHeightAt = offsetof(contracts::PvdDecodedFrameBlock, height);
constexpr size_t kDecodedPixels = offsetof(contracts::PvdDecodedFrameBlock, picture);
constexpr int kCameraCount = contracts::kPvdCameraCount;
constexpr int kBlockAttempts = 1000;
constexpr int kDecodedOpenAttempts = 30000;
constexpr uint32_t kRunnerStopWaitMs = 4000;
// How often a runner, and the stop of one, look again at what they wait for.
constexpr uint32_t kLookAgainMs = 50;

// Runner threads that have not ended yet (for the tests of their ends).
std::atomic<int> g_liveRunners{0};

bool Debug() { return App().settings.dvlDebug; }

bool DeepLearningOn() {
    const LibrarySettings& s = App().settings;
    const int c = s.currentCountry;
    return c >= 0 && c < kDlvCountryCount && s.dlvRules[c].bDLV;
}

// ---- vehicle-detection runners ----

struct Runner {
    int lane = 0;
    int camera = -1;
    CThread* client = nullptr;
    platform::NamedEvent run;
    platform::NamedMutex frameMutex;
    std::string blockName;
    // Set by the stop: ends the runner whatever other processes did to its shared close event.
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
};

struct LaneRunner {
    platform::NamedEvent close;
    platform::NamedEvent closeReturn;
    std::shared_ptr<Runner> runner;
    std::thread thread;
};

struct RunnerTable {
    std::mutex lock;
    std::array<LaneRunner, kMaxLanes> lanes;
    // The info block's mutex and event stay open while the library runs.
    platform::NamedMutex infoMutex;
    platform::NamedEvent infoEvent;
};

// Never destroyed: a host that ends without LPRTerminate leaves its runners to the end of the process.
RunnerTable& Runners() {
    static RunnerTable* table = new RunnerTable;
    return *table;
}

void OpenCloseEvents(LaneRunner& slot, int lane) {
    if (!slot.close)
        slot.close =
            OpenOrCreateGlobalEvent(true, platform::FormatW(L"CPVDKeyLive_ThreadClose%02d", lane).c_str());
    if (!slot.closeReturn)
        slot.closeReturn =
            OpenOrCreateGlobalEvent(true, platform::FormatW(L"CPVDKeyLive_ThreadClose%02d_re", lane).c_str());
}

// Takes one decoded frame of the camera and hands it to the lane client; true when it was taken.
bool TakeDecodedFrame(Runner& r, const platform::NamedEvent& close) {
    platform::SharedMemory block;
    for (int attempt = 0; attempt < kDecodedOpenAttempts && !block && !r.stop && !close.Wait(0).IsSignaled();
         ++attempt) {
        block = platform::SharedMemory::Open(r.blockName);
        if (!block) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!block || block.Size() < kDecodedBlockBytes) {
        if (Debug())
            platform::DebugPrintf("Morvel PVD_RunLPR lane:%d, name:%s, OpenShareDataBlock false", r.lane,
                                  r.blockName.c_str());
        return false;
    }
    // The wait gives way to a close, and ends at its limit: the frame is then not taken (the run event
    // stays set, and the runner tries again).
    bool owned = false;
    const uint32_t start = platform::TickCount();
    while (!(owned = WaitForMutex(r.frameMutex, kLookAgainMs)) && r.frameMutex && !r.stop &&
           !close.Wait(0).IsSignaled() && platform::TickCount() - start < kOutsideMutexWaitMs) {
    }
    if (!owned) {
        if (Debug())
            platform::DebugPrintf("Morvel PVD_RunLPR lane:%d, name:%s, mutex not obtained", r.lane,
                                  r.blockName.c_str());
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(block.Data());
    platform::SystemTime time;
    int32_t width = 0, height = 0;
    std::memcpy(&time, bytes + kDecodedTimeAt, sizeof time);
    std::memcpy(&width, bytes + kDecodedWidthAt, 4);
    std::memcpy(&height, bytes + kDecodedHeightAt, 4);
    bool taken = false;
    // A size that does not fit the block is never read.
    const bool sane = width > 0 && height > 0 &&
                      int64_t(width) * height * 2 <= int64_t(kDecodedBlockBytes - kDecodedPixels);
    if (sane) {
        r.client->m_Width = width;
        r.client->m_Height = height;
        if (r.client->Running()) taken = r.client->InputFrame(bytes + kDecodedPixels, width, height, &time);
    }
    r.frameMutex.Release();
    return taken;
}

void PvdRunThread(std::shared_ptr<Runner> r, const platform::NamedEvent* close,
                  const platform::NamedEvent* closeReturn) {
    if (Debug()) platform::DebugPrintf("Morvel PVD_RunLPR RunThread lane:%d, LPRCam:%d", r->lane, r->camera);
    for (;;) {
        // Bounded, so that the stop flag is looked at again whatever others did to the events.
        const platform::WaitResult w = platform::WaitAny({&r->run, close}, kLookAgainMs);
        // A close also ends a runner whose run event stays set (a frame it could not take).
        if (r->stop || (!w.IsSignaled() && !w.IsTimeout()) || (w.IsSignaled() && w.index() == 1) ||
            close->Wait(0).IsSignaled()) {
            close->Reset();
            closeReturn->Set();
            break;
        }
        if (w.IsTimeout()) continue;
        if (DeepLearningOn()) {
            // Plates of this camera go back through its return block (result threads).
            r->run.Reset();
            continue;
        }
        if (TakeDecodedFrame(*r, *close))
            r->run.Reset();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no busy loop on a set event
    }
    r->ended = true;
    --g_liveRunners;
}

// Caller holds the table lock.
void StopRunner(LaneRunner& slot) {
    if (!slot.runner) return;
    slot.runner->stop = true;
    slot.close.Set();
    slot.closeReturn.Wait(kRunnerStopWaitMs);
    // A runner still in a hand-over waits for the worker's acknowledgement, which may never come: it
    // is released until it ends. It is always joined, since its lane client may be deleted next; every
    // wait of the runner has a limit, so it ends.
    while (!slot.runner->ended && !slot.closeReturn.Wait(kLookAgainMs).IsSignaled())
        slot.runner->client->ReleaseWaitingFrame();
    if (slot.thread.joinable()) slot.thread.join();
    slot.closeReturn.Reset();
    slot.runner.reset();
}

bool ParseLaneList(const wstring& list, uint32_t& mask, int& count) {
    mask = 0;
    count = 0;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(L',', start);
        const wstring item = list.substr(start, comma == wstring::npos ? wstring::npos : comma - start);
        if (item.empty() || item.size() > 3) return false;
        int lane = 0;
        for (wchar_t c : item) {
            if (c < L'0' || c > L'9') return false;
            lane = lane * 10 + (c - L'0');
        }
        if (lane > 15) return false;
        if (!(mask & (1u << lane))) ++count;
        mask |= 1u << lane;
        if (comma == wstring::npos) break;
        start = comma + 1;
    }
    return count > 0;
}

// "(PVDCam:3)(LPRCam:5)(isPVD:1)(EventId:7)" into its integer items.
void ParseCameraItems(const wstring& text, int& pvdCam, int& lprCam, int& isPvd) {
    pvdCam = lprCam = isPvd = 0;
    size_t at = 0;
    for (;;) {
        const size_t colon = text.find(L':', at);
        if (colon == wstring::npos) break;
        const size_t close = text.find(L')', colon);
        if (close == wstring::npos) break;
        const wstring key = colon > at ? text.substr(at + 1, colon - at - 1) : wstring();
        const wstring value = text.substr(colon + 1, close - colon - 1);
        if (key.empty() || value.empty()) break;
        const int v = static_cast<int>(platform::ParseLeadingInt(std::wstring_view(value), 0));
        if (key == L"PVDCam") pvdCam = v;
        if (key == L"LPRCam") lprCam = v;
        if (key == L"isPVD") isPvd = v;
        at = close + 1;
    }
}

bool OpenBlock(SharedBlock& block, const std::string& name, uint32_t size) {
    for (int attempt = 0; attempt < kBlockAttempts; ++attempt)
        if (CreateSharedBlock(block, name.c_str(), size)) return true;
    return false;
}

}  // namespace

// ---- runners ----

void CreatePvdCloseEvents(int lane) {
    if (lane < 0 || lane >= kMaxLanes) return;
    RunnerTable& t = Runners();
    std::lock_guard guard(t.lock);
    OpenCloseEvents(t.lanes[lane], lane);
}

void StartPvdRunner(int lane, CThread* client, bool isPvd, int camera) {
    if (lane < 0 || lane >= kMaxLanes || !client) return;
    RunnerTable& t = Runners();
    std::lock_guard guard(t.lock);
    LaneRunner& slot = t.lanes[lane];
    OpenCloseEvents(slot, lane);
    if (!isPvd) {
        client->vehicleDetectionMode = false;
        StopRunner(slot);
        return;
    }
    client->vehicleDetectionMode = true;
    client->vehicleDetectionCamera = camera;
    auto runner = std::make_shared<Runner>();
    runner->lane = lane;
    runner->camera = camera;
    runner->client = client;
    auto cameraName = [camera](const char* prefix) { return prefix + std::to_string(camera); };
    runner->run =
        OpenOrCreateGlobalEvent(true, platform::FromUtf8(cameraName(contracts::kPvdRunEventPrefix)).c_str());
    runner->frameMutex =
        OpenOrCreateGlobalMutex(platform::FromUtf8(cameraName(contracts::kPvdDecodedMutexPrefix)).c_str());
    runner->blockName = cameraName(contracts::kPvdDecodedBlockPrefix);
    runner->run.Reset();
    if (slot.runner && slot.runner->camera == camera) return;
    StopRunner(slot);
    slot.runner = runner;
    ++g_liveRunners;  // counted from here, so that no stop can miss it
    slot.thread = std::thread(PvdRunThread, runner, &slot.close, &slot.closeReturn);
}

void StopPvdRunners() {
    RunnerTable& t = Runners();
    std::lock_guard guard(t.lock);
    for (LaneRunner& slot : t.lanes) StopRunner(slot);
}

int LivePvdRunnersForTesting() { return g_liveRunners.load(); }

int PvdRunnerCamera(int lane) {
    if (lane < 0 || lane >= kMaxLanes) return -1;
    RunnerTable& t = Runners();
    std::lock_guard guard(t.lock);
    return t.lanes[lane].runner ? t.lanes[lane].runner->camera : -1;
}

bool SendLaneParamsToEngineWindow() { return false; }

void ApplyGroupEngineParam(int /*group*/) {}

// ---- commands ----

int CRecogProc::RecogProcCmd(int type, int laneOrGroup, const char16_t* command) {
    const bool hasText = command != nullptr;
    const wstring text = hasText ? platform::FromUtf16(command) : wstring();
    LaneGroupTable& groups = LaneGroups();

    switch (type) {
        case 0: {  // lane groups
            const int g = laneOrGroup;
            if (g < 0 || g >= kLaneGroupCount) return 0;
            if (!hasText) return 1;
            groups.masks[g].SetMask(0);
            groups.masks[g].SetPlateNo(1);
            for (int lane = 0; lane < defMaxLaneNo; ++lane) {
                std::lock_guard guard(laneLocks_[lane]);
                if (lanes_[lane].IsOpen() && lanes_[lane].laneGroup == g) lanes_[lane].laneGroup = -1;
            }
            // These need members, and the group was just dissolved: they cannot succeed.
            for (const wchar_t* key : {L"(AddLane:", L"(RemoveLane:", L"(ChangePlateNo:"})
                if (text.find(key) != wstring::npos) return 0;
            wchar_t list[65] = {};
            if (!GetStrItem(text.c_str(), L"(Lane:", list, 65) || groups.masks[g].Count() != 0) return 0;
            uint32_t mask = 0;
            int count = 0;
            int plateNo = 0;
            if (!ParseLaneList(list, mask, count) || !GetIntItem(text.c_str(), L"(PlateNo:", plateNo))
                return 0;
            if (plateNo < 1 || plateNo > 8 * count) return 0;
            for (int lane = 0; lane < defMaxLaneNo; ++lane) {
                if (!(mask & (1u << lane))) continue;
                std::lock_guard guard(laneLocks_[lane]);
                if (!lanes_[lane].IsOpen() || (lanes_[lane].laneGroup != -1 && lanes_[lane].laneGroup != g))
                    return 0;
                if (FindLaneGroup(lane) != -1) return 0;
            }
            for (int lane = 0; lane < defMaxLaneNo; ++lane) {
                if (!(mask & (1u << lane))) continue;
                std::lock_guard guard(laneLocks_[lane]);
                lanes_[lane].laneGroup = g;
            }
            groups.masks[g].SetMask(mask);
            groups.masks[g].SetPlateNo(plateNo);
            return 1;
        }
        case 1: {  // trigger every lane of a group
            const int g = laneOrGroup;
            if (g < 0 || g >= kLaneGroupCount || !hasText) return 0;
            int frameNo = 0, exportAll = 0, userParam = 0;
            if (!GetIntItem(text.c_str(), L"(RecogFrameNo:", frameNo) || frameNo < 1 || frameNo > 5) return 0;
            if (!GetIntItem(text.c_str(), L"(ExportAllResults:", exportAll) ||
                (exportAll != 0 && exportAll != 1))
                return 0;
            if (!GetIntItem(text.c_str(), L"(UserParam:", userParam)) return 0;
            for (int lane = 0; lane < defMaxLaneNo; ++lane)
                if (groups.masks[g].Test(lane)) LPRTriggerRecog(lane, frameNo, exportAll == 1, userParam);
            return 1;
        }
        case 2: {  // switch
            if (text.empty() || (text[0] != L'1' && text[0] != L'0')) return 0;
            std::lock_guard guard(switchLock_);
            switchFlag_ = text[0] == L'1';
            return 1;
        }
        case 3: {  // a lane mapped to a camera of the vehicle-detection process
            const int lane = laneOrGroup;
            if (lane < 0 || lane >= defMaxLaneNo || !hasText) return 0;
            int pvdCam = 0, camera = 0, isPvd = 0;
            ParseCameraItems(text, pvdCam, camera, isPvd);
            if (camera < 0 || camera >= kCameraCount) return 0;
            CReadmillApp& app = App();
            RunnerTable& t = Runners();
            {
                std::lock_guard guard(t.lock);
                if (isPvd && !app.sharedBlocks[camera].view)
                    OpenBlock(app.sharedBlocks[camera],
                              contracts::kPvdReturnBlockPrefix + std::to_string(camera), kReturnBlockBytes);
                bool infoOpen = app.vehicleDetectionBlock.view != nullptr;
                if (!infoOpen)
                    infoOpen =
                        OpenBlock(app.vehicleDetectionBlock,
                                  contracts::kPvdInfoBlockPrefix + std::to_string(camera), kInfoBlockBytes);
                if (infoOpen) {
                    if (!t.infoMutex)
                        t.infoMutex =
                            OpenOrCreateGlobalMutex(platform::FromUtf8(contracts::kPvdInfoMutex).c_str());
                    if (!t.infoEvent)
                        t.infoEvent = OpenOrCreateGlobalEvent(
                            true, platform::FromUtf8(contracts::kPvdInfoEvent).c_str());
                    if (WaitForMutex(t.infoMutex, kOutsideMutexWaitMs)) {
                        static_cast<uint8_t*>(
                            app.vehicleDetectionBlock
                                .view)[offsetof(contracts::PvdInfoBlock, isPvd) + size_t(camera)] =
                            isPvd ? 1 : 0;
                        t.infoMutex.Release();
                    } else {
                        app.Log(
                            L"CRecogProc::RecogProcCmd(): Lane%02d: the vehicle-detection process kept "
                            L"its info mutex; camera %d is not marked.",
                            lane, camera);
                    }
                    t.infoEvent.Set();
                }
            }
            if (Debug())
                platform::DebugPrintf("Morvel PVD lane:%d, PVDCam:%d, LPRCam:%d, isPVD:%d, str:%s", lane,
                                      pvdCam, camera, isPvd, platform::ToUtf8(text).c_str());
            if (CThread* client = Client(lane)) StartPvdRunner(lane, client, isPvd != 0, camera);
            return 1;
        }
        default:
            return 0;
    }
}

}  // namespace readmill
