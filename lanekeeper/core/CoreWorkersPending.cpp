// The result-processing and disk-watch threads until their work is written: each only waits for its
// stop event, so the start and stop sequences run them like every other worker thread.
#include "lanekeeper/core/VCoreProc.h"

namespace lanekeeper {

void CVCoreProc::ThFunc2_ProcRecogCBDataFromBuf(const platform::NamedEvent& stop) {
    stop.Wait(platform::kWaitInfinite);
}

void CVCoreProc::ThFunc2_DiskFuncProc(const platform::NamedEvent& stop) {
    stop.Wait(platform::kWaitInfinite);
}

}  // namespace lanekeeper
