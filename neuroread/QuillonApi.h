// The worker's view of the plate engine's interface: the engine library's header plus the status codes
// the worker acts on.
#pragma once

#include <cstdint>

#include "inferplate/Quillon.h"

namespace neuroread {

// Engine status codes the worker tells apart.
inline constexpr uint32_t kStatusSuccess = Quillon::S_SUCCESS;
inline constexpr uint32_t kStatusInvalidImage = Quillon::E_INVALID_IMAGE;
inline constexpr uint32_t kStatusOtherTag = Quillon::E_RESULT_OTHER_TAG;
inline constexpr uint32_t kStatusNoPendingFrame = Quillon::E_NO_PENDING_FRAME;
inline constexpr uint32_t kStatusPoolFull = Quillon::E_POOL_FULL;
inline constexpr uint32_t kStatusRecogFail = Quillon::E_RECOG_FAIL;
inline constexpr uint32_t kStatusEngineBroken = Quillon::E_ENGINE_BROKEN;
inline constexpr uint32_t kStatusNotReady = Quillon::E_NOT_READY;

}  // namespace neuroread
