// The output action interface through which the core hands every decided record to the gate, the
// serial export and the file export, in that order. Header only, so the export and dialog code can
// implement it without linking the core.
#pragma once

#include <cstdint>

#include "lanekeeper/stores/RecognitionLog.h"

namespace lanekeeper {

// The notification function an action calls back with (event, status, value, and four further
// integers); the core passes ActionNotifyCallback.
using LPRActionCallback = int (*)(int, int, int, int, int, int, int);

class ILPRAction {
  public:
    virtual ~ILPRAction() = default;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    // Stop, waiting no longer than limitMs for what the action runs (a stop's share of its deadline).
    virtual int StopWithin(uint32_t /*limitMs*/) { return Stop(); }
    virtual int ActionForRegPlateAfterRecog(Recognition_Log& log, tagRegistered_Info_inner regInfo,
                                            int fuzzyMatch) = 0;
    virtual int ActionForUnRegPlateAfterRecog(Recognition_Log& log) = 0;
    virtual int ActionForOtherAfterRecog(Recognition_Log& log) = 0;
    virtual void SetCallback(LPRActionCallback callback) = 0;
};

}  // namespace lanekeeper
