// Recognition log buffer. Until the ring is built no record is kept: a push is dropped and the ring is
// always empty.
#include "lanekeeper/core/CRecogLogBufManager.h"

namespace lanekeeper {

CRecogLogBufManager::CRecogLogBufManager() = default;
CRecogLogBufManager::~CRecogLogBufManager() = default;

int CRecogLogBufManager::GetCount() { return 0; }
int CRecogLogBufManager::PushLog(const Recognition_Log& /*log*/) { return 1; }
int CRecogLogBufManager::PopLog(Recognition_Log& /*log*/) { return 2; }

int CRecogLogBufManager::PopLogByTime(const platform::SystemTime& /*start*/,
                                      const platform::SystemTime& /*end*/, int& endReached) {
    endReached = 0;
    return 0;
}

void CRecogLogBufManager::DiscardBefore(int /*recogId*/) {}
void CRecogLogBufManager::Clear() {}
int CRecogLogBufManager::ResizeLogBuffer() { return 0; }

}  // namespace lanekeeper
