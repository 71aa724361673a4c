// The callback list. Records are queued here once the result callback is wired to the core.
#include "lanekeeper/core/CRecogCBDataList.h"

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

CRecogCBDataList::CRecogCBDataList() = default;
CRecogCBDataList::~CRecogCBDataList() = default;

}  // namespace lanekeeper
