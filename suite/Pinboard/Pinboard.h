// The recorder's IO-module library (libPinboard.so): hands each card read at an IO module's card
// reader to the callback given at initialisation, as a status command (401, status 0x8060, data a
// CardReadData valid for the call), on the library's own thread.
#pragma once

#include "suite/ZnCmd/ZnCmd.h"

#if defined(PINBOARD_BUILD)
#define PINBOARD_API extern "C" __attribute__((visibility("default")))
#else
#define PINBOARD_API extern "C"
#endif

// A handle for Pinboard_Uninit; null for a null callback. Card reads arrive while the recorder runs.
PINBOARD_API void* Pinboard_Init(ZN_CMD_CALLBACK* callback);
// Ends delivery (no callback runs after it returns; not to be called from within the callback); 1 done, 0 for
// a handle this library did not give.
PINBOARD_API int Pinboard_Uninit(void* handle);
