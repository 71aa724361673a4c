// The core's output actions: the gate action and the two export actions, their notification function,
// the action array that the access decision walks, and the reload of the export settings.
#include "lanekeeper/core/ExportActionProvider.h"
#include "lanekeeper/core/VCoreProc.h"

namespace lanekeeper {

void CVCoreProc::CreateActions() {
    m_pGateAction = std::make_unique<CIGateAction>();
    m_pGateAction->RegisterGlobalSchedule(&m_ScheduleInfoAccess);
    m_pGateAction->SetCallback_OPGateEvent(&CVCoreProc::OPGateEvent);
    m_pGateAction->SetCallback(&ActionNotifyCallback);

    if (ExportActionProvider* provider = GetExportActionProvider()) {
        m_pExp232Action = provider->CreateSerialAction();
        if (m_pExp232Action) m_pExp232Action->SetCallback(&ActionNotifyCallback);
        m_pExpFileAction = provider->CreateFileAction();
        if (m_pExpFileAction) m_pExpFileAction->SetCallback(&ActionNotifyCallback);
    }
}

// The access decision fills the array in the order gate, serial, file; until it is wired the array
// stays empty and no action is called.
void CVCoreProc::InitActionArray() { m_ActionArray.clear(); }

void CVCoreProc::InitAction() {
    for (ILPRAction* action : m_ActionArray) action->Start();
}

void CVCoreProc::UninitAction() {
    for (ILPRAction* action : m_ActionArray) action->Stop();
}

int CVCoreProc::OPGateEvent(int /*module*/, int /*pin*/, int /*status*/) { return 0; }

void CVCoreProc::ReloadExportSettings() {
    ExportActionProvider* provider = GetExportActionProvider();
    if (!provider) return;
    if (m_pExp232Action) provider->ReloadSerialSettings(*m_pExp232Action);
    if (m_pExpFileAction) provider->ReloadFileSettings(*m_pExpFileAction);
}

}  // namespace lanekeeper
