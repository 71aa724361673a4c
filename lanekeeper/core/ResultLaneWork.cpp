// The result thread's per-lane working state.
#include "lanekeeper/core/ResultLaneWork.h"

namespace lanekeeper {

void ResultLaneWork::Zero() {
    image.bUsed = 0;
    image.nSize = 0;
    image.pBuf.reset();
    nResultCount = 0;
}

}  // namespace lanekeeper
