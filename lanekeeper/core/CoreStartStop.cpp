// Starting and stopping the core: the recognition library's initialisation, the start sequence (link,
// IO-module library, lane reconfiguration, actions, worker threads) and the stop under the closing
// mutex. Until the start sequence is written the core does not start.
#include "lanekeeper/core/VCoreProc.h"

namespace lanekeeper {

int CVCoreProc::InitRecogProcess(CoreMainWindow* /*dlg*/) { return 0; }

bool CVCoreProc::StartCoreProccess() { return false; }

void CVCoreProc::StopCoreProccess() {}

void CVCoreProc::StopGeneralSvrProc() {}

}  // namespace lanekeeper
