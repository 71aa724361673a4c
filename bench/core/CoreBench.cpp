// Speed of the lane core's relation lookup used on every frame and result, against the bare work it
// stands on, in the same run:
//   fklane_lookup: CVCoreProc::GetFKLaneCamInfoByEngineLane (engine-lane row, then the access-lane
//                  camera row, copied out under the lane configuration lock) over 16 engine lanes
//                  against one hash-map lookup of the same row type under a plain mutex, copied out.
//   frame_route:   a raw 1920 x 1080 recorder reply routed by CVCoreProc::OnForwardRpyVideo to the one
//                  engine lane that reads its camera (copy, last-image copy, frame controllers,
//                  recognition hand-over) against two plain copies of the same frame.
//   result_callback: a 1920 x 1080 result through the recognition library's result callback into the
//                  callback list and out again by a pop, against two plain copies of its picture.
//   result_postproc: a 1920 x 1080 result through the result callback, one pass of the result thread
//                  (pop, record, decision) and post-processing with picture backup and the backup log,
//                  against CRecogCBDataBackup::BackupImgToFile of the same picture alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "bench/common/ratio.h"
#include "lanekeeper/core/LPRFunctions.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"

namespace {

using namespace lanekeeper;
namespace fs = std::filesystem;

const bool kLookupTarget = lprbench::DeclareTarget("fklane_lookup", 2.0);
const bool kRouteTarget = lprbench::DeclareTarget("frame_route", 2.0);
const bool kResultTarget = lprbench::DeclareTarget("result_callback", 2.0);
const bool kPostProcTarget = lprbench::DeclareTarget("result_postproc", 1.5);

constexpr int kFrameW = 1920;
constexpr int kFrameH = 1080;

CVCoreProc& Core() {
    static std::unique_ptr<CVCoreProc> core = [] {
        const char* root = std::getenv("LPR_SANDBOX_ROOT");
        fs::path f = fs::path(root && *root ? root : fs::temp_directory_path().string()) / "core-bench";
        fs::remove_all(f);
        fs::create_directories(f / "LPR");
        platform::SetDebugSink(platform::DebugSink::None);
        SetExeDirectoryOverride(f.wstring());
        auto c = std::make_unique<CVCoreProc>();
        c->InitLaneArrays();
        c->LoadLaneRecogFlowParam();
        for (int lane = 0; lane < kCoreLaneCount; ++lane) {
            c->m_LaneBasicInfo[lane].EnLane = 1;
            c->m_LaneCamInfo[lane].BCfg = 1;
            c->m_LaneCamInfo[lane].RecogCamArray[0] = lane + 1;
        }
        c->UpdateRelationEngineLane_FKLane();
        return c;
    }();
    return *core;
}

void Subject(benchmark::State& state) {
    CVCoreProc& core = Core();
    tagFKLaneCamMapp2EngineLaneInfo row;
    int lane = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(core.GetFKLaneCamInfoByEngineLane(lane, row));
        lane = (lane + 1) & 15;
    }
}

void Baseline(benchmark::State& state) {
    std::mutex mutex;
    std::unordered_map<int, tagFKLaneCamMapp2EngineLaneInfo> map;
    for (int lane = 0; lane < kCoreLaneCount; ++lane) map[lane * 1000].CamID = lane + 1;
    tagFKLaneCamMapp2EngineLaneInfo row;
    int lane = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            auto it = map.find(lane * 1000);
            if (it != map.end()) row = it->second;
        }
        benchmark::DoNotOptimize(row);
        lane = (lane + 1) & 15;
    }
}

// A recognition library that takes everything and does nothing, so the core's own work is measured.
const LPRFunctionTable& QuietLibrary() {
    static const LPRFunctionTable table = [] {
        LPRFunctionTable t = DefaultLPRFunctions();
        t.Initialize = [](void*, uint32_t* status, int32_t*) -> int32_t {
            if (status) *status = 0;
            return 0;
        };
        t.OpenLane = [](int32_t, int32_t, int32_t, uint8_t) -> int32_t { return 0; };
        t.SetTriggerMode = [](int32_t, uint8_t, uint8_t) -> int32_t { return 0; };
        t.RecogStart = [](uint8_t) -> int32_t { return 0; };
        t.VideoInput = [](int32_t, int32_t, int32_t, const uint8_t*, const LPRSystemTime*) -> int32_t {
            return 0;
        };
        return t;
    }();
    return table;
}

// One raw full-HD camera read by engine lane 0, recognition running.
CVCoreProc& RoutingCore() {
    static CVCoreProc* core = [] {
        CVCoreProc& c = Core();
        SetLPRFunctions(&QuietLibrary());
        uint32_t status = 0;
        int32_t reserved = 0;
        c.m_pRecogCtrl->InitReadmill(nullptr, &status, &reserved);
        std::vector<tagIPCCamInfo> cams(1);
        cams[0].Info.DVRCamID = 1;
        cams[0].Info.W = kFrameW;
        cams[0].Info.H = kFrameH;
        c.m_pLPRIPC->SetCamInfoList(cams);
        c.m_DVRCamTable = cams;
        c.UpdateDVRCamIDMapping2LocalCamID();
        c.DVRCam_Or_LaneCfg_Change_CoreReProc(1);
        return &c;
    }();
    return *core;
}

std::vector<uint8_t> Reply() {
    std::vector<uint8_t> reply(sizeof(IPC_RPY_CAM_EXT) + size_t(kFrameW) * kFrameH * 2, 0x80);
    auto* r = new (reply.data()) IPC_RPY_CAM_EXT;
    r->bmiHeader.width = kFrameW;
    r->bmiHeader.height = kFrameH;
    r->bmiHeader.bitCount = 16;
    r->bmiHeader.sizeImage = uint32_t(kFrameW) * kFrameH * 2;
    return reply;
}

void RouteSubject(benchmark::State& state) {
    CVCoreProc& core = RoutingCore();
    std::vector<uint8_t> reply = Reply();
    auto* r = reinterpret_cast<IPC_RPY_CAM_EXT*>(reply.data());
    for (auto _ : state) {
        core.OnForwardRpyVideo(0, 4, r, reply.data() + sizeof(IPC_RPY_CAM_EXT), 1);
        benchmark::ClobberMemory();
    }
}

void RouteBaseline(benchmark::State& state) {
    std::vector<uint8_t> reply = Reply();
    std::vector<uint8_t> work(reply.size()), last(reply.size());
    const size_t bytes = size_t(kFrameW) * kFrameH * 2;
    for (auto _ : state) {
        std::memcpy(work.data(), reply.data() + sizeof(IPC_RPY_CAM_EXT), bytes);
        std::memcpy(last.data(), work.data(), bytes);
        benchmark::ClobberMemory();
    }
}

void ResultSubject(benchmark::State& state) {
    CVCoreProc& core = Core();
    const size_t bytes = size_t(kFrameW) * kFrameH * 2;
    std::vector<uint8_t> picture(bytes, 0x40), out(bytes);
    const char16_t plate[] = u"AB1234";
    std::vector<int32_t> rates(40, 90);
    const LPRSystemTime time{2026, 1, 0, 2, 3, 4, 5, 6};
    const LPRRect box{100, 100, 300, 140};
    E_RecogCallback_Data record;
    for (auto _ : state) {
        OnLPRRecogEvevt_Callback(40, plate, picture.data(), kFrameW, kFrameH, nullptr, 0, 20, 1, &time, &box,
                                 rates.data(), 6, 0, 300, 0);
        benchmark::DoNotOptimize(
            core.m_pRecogCBDataList->PopCBDataFromList(record, static_cast<int>(bytes), out.data()));
        benchmark::ClobberMemory();
    }
}

void ResultBaseline(benchmark::State& state) {
    const size_t bytes = size_t(kFrameW) * kFrameH * 2;
    std::vector<uint8_t> picture(bytes, 0x40), copy(bytes), out(bytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), picture.data(), bytes);
        std::memcpy(out.data(), copy.data(), bytes);
        benchmark::ClobberMemory();
    }
}

// The core with its backup log open, so that every finished record is backed up and logged.
CVCoreProc& PostProcCore() {
    static CVCoreProc* core = [] {
        CVCoreProc& c = Core();
        c.m_pBKRecogLog->OpenBKLogFile();
        return &c;
    }();
    return *core;
}

// A different event time for every result, so that each one gets pictures of its own.
LPRSystemTime PostProcFrameTime(int n) {
    return LPRSystemTime{2026,
                         1,
                         0,
                         2,
                         static_cast<uint16_t>(3 + n / 3600000 % 20),
                         static_cast<uint16_t>(n / 60000 % 60),
                         static_cast<uint16_t>(n / 1000 % 60),
                         static_cast<uint16_t>(n % 1000)};
}

void PostProcSubject(benchmark::State& state) {
    CVCoreProc& core = PostProcCore();
    CVCoreProc::RecogResultPassState pass = core.BeginRecogResultProcessing();
    const size_t bytes = size_t(kFrameW) * kFrameH * 2;
    std::vector<uint8_t> picture(bytes, 0x40);
    const char16_t plate[] = u"AB1234";
    std::vector<int32_t> rates(40, 90);
    const LPRRect box{100, 100, 300, 140};
    const int before = core.m_pBKRecogLog->GetLogCount();
    static int n = 0;
    for (auto _ : state) {
        const LPRSystemTime time = PostProcFrameTime(n++);
        OnLPRRecogEvevt_Callback(0, plate, picture.data(), kFrameW, kFrameH, nullptr, 0, 20, 1, &time, &box,
                                 rates.data(), 6, 0, 300, 0);
        core.ProcRecogResultPass(pass);
        benchmark::ClobberMemory();
    }
    if (core.m_pBKRecogLog->GetLogCount() == before) state.SkipWithError("no record reached the backup log");
}

void PostProcBaseline(benchmark::State& state) {
    CVCoreProc& core = PostProcCore();
    const size_t bytes = size_t(kFrameW) * kFrameH * 2;
    std::vector<uint8_t> picture(bytes, 0x40);
    Recognition_Log log;
    log.LaneID = 0;
    log.ImageWidth = kFrameW;
    log.ImageHeight = kFrameH;
    SetRecordText(log.RecogPlateID, L"AB1234");
    std::wstring user, backup, link;
    static int n = 0;
    for (auto _ : state) {
        const LPRSystemTime t = PostProcFrameTime(n);
        log.RecogEventUTCTime = platform::SystemTime{t.wYear, t.wMonth,  0,         t.wDay,
                                                     t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
        log.RecogEventUTCTime.wYear = 2027;  // apart from the subject's pictures
        log.RecogID = 1000000 + n++;
        benchmark::DoNotOptimize(
            core.m_pRecogCBDataBackup->BackupImgToFile(log, picture.data(), user, backup, link));
    }
}

BENCHMARK(PostProcSubject)->Name("result_postproc/subject");
BENCHMARK(PostProcBaseline)->Name("result_postproc/baseline");
BENCHMARK(ResultSubject)->Name("result_callback/subject");
BENCHMARK(ResultBaseline)->Name("result_callback/baseline");
BENCHMARK(RouteSubject)->Name("frame_route/subject");
BENCHMARK(RouteBaseline)->Name("frame_route/baseline");
BENCHMARK(Subject)->Name("fklane_lookup/subject");
BENCHMARK(Baseline)->Name("fklane_lookup/baseline");

}  // namespace
