// The core's remote-command maps (SDK clients and the access-control manager; each handler joins its
// map with the code that handles it), the dispatch of registered window messages by name, and the
// export actions' reloads.
#include "lanekeeper/core/ExportActionProvider.h"
#include "lanekeeper/core/VCoreProc.h"

namespace lanekeeper {

void CVCoreProc::BuildRemoteCommandMaps() {
    m_SDKIPCEventMap.clear();
    m_DoorwardIPCEventMap.clear();
}

void CVCoreProc::DispatchRegisteredMessage(const std::wstring& name, uintptr_t wParam, intptr_t lParam) {
    if (name.empty()) return;
    auto it = m_RegisteredMsgMap.find(name);
    if (it == m_RegisteredMsgMap.end() || !it->second) return;
    it->second(name, wParam, lParam);
}

void CVCoreProc::OnExport232CfgChange() {
    ExportActionProvider* provider = GetExportActionProvider();
    if (provider && m_pExp232Action) provider->ReloadSerialSettings(*m_pExp232Action);
}

void CVCoreProc::OnExportFileCfgChange() {
    ExportActionProvider* provider = GetExportActionProvider();
    if (provider && m_pExpFileAction) provider->ReloadFileSettings(*m_pExpFileAction);
}

}  // namespace lanekeeper
