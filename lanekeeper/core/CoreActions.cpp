// The core's output actions: the gate action and the two export actions, their notification and gate
// output functions, the action array that the access decision walks in the order gate, serial, file,
// its start and stop, and the reload of the export settings.
#include "lanekeeper/core/ExportActionProvider.h"
#include "lanekeeper/core/VCoreProc.h"
#include "platform/base/debug.h"

namespace lanekeeper {

int OPGateTriggerOutput_Callback(int module, int pin) {
    VCoreProcRef core = AcquireVCoreProc();
    if (!core || !core->m_pLPRIPC) return 0;
    return core->m_pLPRIPC->ToggleOutputPin(module, pin, 0);
}

void CVCoreProc::CreateActions() {
    m_pGateAction = std::make_unique<CIGateAction>();
    m_pGateAction->RegisterGlobalSchedule(&m_ScheduleInfoAccess);
    m_pGateAction->SetCallback_OPGateEvent(&OPGateTriggerOutput_Callback);
    m_pGateAction->SetCallback(&ActionNotifyCallback);

    if (ExportActionProvider* provider = GetExportActionProvider()) {
        // The serial action leaves its lines to the manager while one is connected.
        m_pExp232Action = provider->CreateSerialAction([] {
            VCoreProcRef core = AcquireVCoreProc();
            return core && core->Remote().IsLMConnected() != 0;
        });
        if (m_pExp232Action) m_pExp232Action->SetCallback(&ActionNotifyCallback);
        m_pExpFileAction = provider->CreateFileAction();
        if (m_pExpFileAction) m_pExpFileAction->SetCallback(&ActionNotifyCallback);
    }

    // The parking requests ask the manager link and re-trigger lanes through the core.
    ParkingLogCtrl::Host host;
    host.isManagerConnected = [this] { return m_pRemote->IsLMConnected(); };
    host.triggerRecog = [this](int lane, int userParam) { m_pRecogCtrl->FKTriggerRecog(lane, userParam); };
    host.engineLaneOf = [this](int lane, int localCam) { return GetEngineLaneByFKLaneCam(lane, localCam); };
    m_ParkingLogCtrl.SetHost(std::move(host));
}

void CVCoreProc::InitActionArray() {
    m_ActionArray.clear();
    const auto add = [this](ILPRAction* action, const char* name) {
        if (action) m_ActionArray.push_back(action);
        platform::DebugPrintf("\n ====== InitActionArray [%s:%s]====== \n", name, action ? "done" : "NULL");
    };
    add(m_pGateAction.get(), "GateAction");
    add(m_pExp232Action.get(), "RS232Action");
    add(m_pExpFileAction.get(), "ExpFileAction");
}

void CVCoreProc::InitAction() {
    platform::DebugOutput("\n ====== VCoreProc : InitAction ====== \n");
    for (ILPRAction* action : m_ActionArray)
        if (action) action->Start();
}

void CVCoreProc::UninitAction() {
    platform::DebugOutput("\n ====== VCoreProc : UninitAction ====== \n");
    // Each action's stop waits no longer than what is left of the stop's deadline.
    for (ILPRAction* action : m_ActionArray)
        if (action) action->StopWithin(StopStepLimit(kActionStopLimitMs));
}

void CVCoreProc::ReloadExportSettings() {
    ExportActionProvider* provider = GetExportActionProvider();
    if (!provider) return;
    if (m_pExp232Action) provider->ReloadSerialSettings(*m_pExp232Action);
    if (m_pExpFileAction) provider->ReloadFileSettings(*m_pExpFileAction);
}

}  // namespace lanekeeper
