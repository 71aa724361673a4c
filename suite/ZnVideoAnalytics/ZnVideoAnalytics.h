// The recorder's video-analytics plug-in (libZnVideoAnalytics.so) as the lane core uses it: overlay
// texts on a camera's live video. ZIZOZ_Execute takes an overlay command (25 / 22000), copies its
// camera and text at once and records them, and later answers through the callback, on the plug-in's
// own thread, with the very same command pointer. The caller keeps the command alive until then; the
// plug-in never reads it after ZIZOZ_Execute returns. Nothing is answered after ZIZOZ_Uninit.
// ZIZOZ_Uninit is not called from within the callback.
// With LPR_ZNVA_REFUSE set (and not "0") every command is refused, as by a plug-in that is busy.
#pragma once

#include "suite/ZnCmd/ZnCmd.h"

#if defined(ZNVIDEOANALYTICS_BUILD)
#define ZNVIDEOANALYTICS_API extern "C" __attribute__((visibility("default")))
#else
#define ZNVIDEOANALYTICS_API extern "C"
#endif

// The plug-in handle; null for a null callback.
ZNVIDEOANALYTICS_API void* ZIZOZ_Init(ZN_CMD_CALLBACK* callback);
// Non-zero: accepted, the answer comes through the callback; 0: refused (unknown handle or command,
// no text, or the refusal switch).
ZNVIDEOANALYTICS_API int ZIZOZ_Execute(void* handle, ZN_CMD* cmd);
// Drops the answers still due and frees the handle; 1 done, 0 for an unknown handle.
ZNVIDEOANALYTICS_API int ZIZOZ_Uninit(void* handle);
