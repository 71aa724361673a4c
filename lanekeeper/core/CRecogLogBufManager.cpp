// Recognition log buffer. Records are kept here once the result thread fills it.
#include "lanekeeper/core/CRecogLogBufManager.h"

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

CRecogLogBufManager::CRecogLogBufManager() = default;
CRecogLogBufManager::~CRecogLogBufManager() = default;

}  // namespace lanekeeper
