// The core's name maps: the registered window messages it handles on the UI thread, and the remote
// commands of SDK clients and of the access-control manager. Each handler joins its map with the
// code that handles it.
#include "lanekeeper/core/VCoreProc.h"

namespace lanekeeper {

void CVCoreProc::BuildRemoteCommandMaps() {
    m_SDKIPCEventMap.clear();
    m_DoorwardIPCEventMap.clear();
}

void CVCoreProc::BuildRegisteredMessageMap() { m_RegisteredMsgMap.clear(); }

}  // namespace lanekeeper
