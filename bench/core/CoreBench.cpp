// Speed of the lane core's relation lookup used on every frame and result, against the bare work it
// stands on, in the same run:
//   fklane_lookup: CVCoreProc::GetFKLaneCamInfoByEngineLane (engine-lane row, then the access-lane
//                  camera row, copied out under the lane configuration lock) over 16 engine lanes
//                  against one hash-map lookup of the same row type under a plain mutex, copied out.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "bench/common/ratio.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"

namespace {

using namespace lanekeeper;
namespace fs = std::filesystem;

const bool kLookupTarget = lprbench::DeclareTarget("fklane_lookup", 2.0);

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

BENCHMARK(Subject)->Name("fklane_lookup/subject");
BENCHMARK(Baseline)->Name("fklane_lookup/baseline");

}  // namespace
