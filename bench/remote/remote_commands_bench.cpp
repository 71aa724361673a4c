// Registering 1,000 vehicles through the manager's add-plate command (the control's dispatch, field
// reading and record building) against handing the same records to the registered-vehicle list
// directly.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/ratio.h"
#include "lanekeeper/core/VCoreProc.h"
#include "lanekeeper/remote/RemoteClientSide.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/sandbox.h"
#include "platform/base/text.h"
#include "platform/ui/window.h"
#include "suite/ZnServer/zn_fake_control.h"

namespace {

const bool kTarget = lprbench::DeclareTarget("add_plate", 1.5);
constexpr int kPlates = 1000;
constexpr int kManager = 1;

std::wstring PlateText(int i) { return L"BN" + std::to_wstring(100000 + i); }

// One core with its remote side on the in-process control, the manager linked.
struct CommandBench {
    CommandBench() {
        const std::string exeDir = platform::RuntimePath("addplate") + "/";
        std::filesystem::create_directories(exeDir + "LPR");
        lanekeeper::SetExeDirectoryOverride(platform::FromUtf8(exeDir));
        core = std::make_unique<lanekeeper::CVCoreProc>();
        core->InitLaneArrays();
        core->LoadAllLaneSetting();
        core->m_bCoreStarted = 1;
        auto remote = std::make_unique<lanekeeper::remote::RemoteClientSide>(platform::FromUtf8(exeDir));
        side = remote.get();
        core->SetRemoteSide(std::move(remote));
        fake = zncontrol::FakeControl::Create();
        host.CreateEx(platform::ui::WindowKind::Frame, L"bench", 0, {}, nullptr, 0);
        side->AttachZNServer(host.m_hWnd, fake.Get());
        fake->InjectConnection(kManager);
        side->m_GeneralZNClientList.SetClientType(kManager, lanekeeper::remote::kZnClientManager);
        side->m_DispatchRemoteLogCtrl.SetLMConnectStatus(true, kManager);

        call.name = "_IPCEventName_AddPlate";
        call.Set(znwire::Field::Int("_IPCField_Plate_Count", kPlates));
        for (int i = 0; i < kPlates; ++i) {
            const std::string n = std::to_string(i);
            call.Set(znwire::Field::Text("_IPCField_Plate" + n + "_No", platform::ToUtf8(PlateText(i))));
            call.Set(znwire::Field::Int("_IPCField_Status" + n, 0));
            call.Set(znwire::Field::Text("_IPCField_Plate" + n + "_SchID", "01FF0203"));
            call.Set(znwire::Field::Int("_IPCField_IsDeactivation" + n, 0));
            call.Set(znwire::Field::Text("_IPCField_CardNoIntCode" + n, "123" + n));
            call.Set(znwire::Field::Int("_IPCField_CardCode" + n, 34));
            call.Set(znwire::Field::Text("_IPCField_CardNo" + n, "9" + n));

            lanekeeper::tagRegistered_Info_inner record;
            record.ValidReg = 1;
            record.RegPlateID = PlateText(i);
            record.ScheduleID_OPGate[0] = 1;
            record.ScheduleID_OPGate[1] = 255;
            record.ScheduleID_OPGate[2] = 2;
            record.ScheduleID_OPGate[3] = 3;
            record.EnDeactivationTime = 0;
            record.CardNoIntCode = L"123" + std::to_wstring(i);
            record.CardCode = 34;
            record.CardNo = L"9" + std::to_wstring(i);
            records.push_back(record);
        }
        // One untimed round, so that neither side pays for growing the list's file the first time.
        for (const auto& record : records) core->m_RegInfoAccess.AddRegPlate(record);
        core->m_RegInfoAccess.ClearAllRegPlate();
        fake->InjectCall(kManager, call);
    }
    ~CommandBench() {
        side->DestoryZNServer();
        host.DestroyWindow();
        core.reset();
        lanekeeper::SetExeDirectoryOverride(L"");
    }

    std::unique_ptr<lanekeeper::CVCoreProc> core;
    lanekeeper::remote::RemoteClientSide* side = nullptr;
    platform::com::ComPtr<zncontrol::FakeControl> fake;
    platform::ui::CWnd host;
    znwire::Message call;
    std::vector<lanekeeper::tagRegistered_Info_inner> records;
};

void ThroughCommand(benchmark::State& state) {
    CommandBench bench;
    for (auto _ : state) {
        state.PauseTiming();
        bench.core->m_RegInfoAccess.ClearAllRegPlate();
        state.ResumeTiming();
        bench.fake->InjectCall(kManager, bench.call);
    }
    if (bench.core->m_RegInfoAccess.GetRegPlateCount() != kPlates) state.SkipWithError("plates missing");
}

void DirectAdd(benchmark::State& state) {
    CommandBench bench;
    for (auto _ : state) {
        state.PauseTiming();
        bench.core->m_RegInfoAccess.ClearAllRegPlate();
        state.ResumeTiming();
        for (const auto& record : bench.records) bench.core->m_RegInfoAccess.AddRegPlate(record);
    }
    if (bench.core->m_RegInfoAccess.GetRegPlateCount() != kPlates) state.SkipWithError("plates missing");
}

}  // namespace

BENCHMARK(ThroughCommand)->Name("add_plate/subject")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DirectAdd)->Name("add_plate/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);
