// Latest frames for the manager. Frames are kept here once frame routing feeds it.
#include "lanekeeper/core/FKLPRLogCtrl.h"

namespace lanekeeper {

using Hold = platform::ScopedLock<platform::CriticalSection>;

FKLPRLogCtrl::FKLPRLogCtrl() = default;
FKLPRLogCtrl::~FKLPRLogCtrl() = default;

}  // namespace lanekeeper
