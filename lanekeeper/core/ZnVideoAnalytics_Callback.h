// The overlay plug-in: its binding (library, the three functions, the handle from its initialisation),
// the overlay command the core hands it, and the reply callback object the plug-in answers through.
// The plug-in is optional: without it no plate text is overlaid.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/proc/proc.h"
#include "suite/ZnCmd/ZnCmd.h"

namespace lanekeeper {

class CVCoreProc;

using ZIZOZ_InitFunc = void* (*)(ZN_CMD_CALLBACK* callback);
using ZIZOZ_ExecuteFunc = int (*)(void* handle, ZN_CMD* command);
using ZIZOZ_UninitFunc = int (*)(void* handle);

// One overlay command with its text buffer, owned by the core's pending queue until the plug-in
// answers it, refuses it, or it is dropped as the oldest.
struct ZIZOZ_SetLPRDoorwardInfo_GC {
    ZIZOZ_SetLPRDoorwardInfo_GC();
    ZN_CMD cmd;
    std::unique_ptr<char[]> text;  // kZnCmdTextBufferSize bytes, zero-filled
};

// The object handed to the plug-in's initialisation; the plug-in's replies arrive here on its thread.
class ZnVideoAnalytics_Callback : public ZN_CMD_CALLBACK {
  public:
    // A reply to an overlay command (code 22000, sub-command 25) leaves the core's pending queue; any
    // other command is ignored. Always 1.
    int OnZnCmdCallback(ZN_CMD* command) override;

    CVCoreProc* m_pOwner = nullptr;
};

struct ZnVideoAnalyticsBinding {
    platform::SharedLibrary module;
    ZIZOZ_InitFunc ZIZOZ_Init = nullptr;
    ZIZOZ_ExecuteFunc ZIZOZ_Execute = nullptr;
    ZIZOZ_UninitFunc ZIZOZ_Uninit = nullptr;
    uintptr_t handle = 0;  // from ZIZOZ_Init; 0 means no overlay
};

// Loads the plug-in from `path` and binds its three functions, all or none; true when bound (also when
// it was bound already), false (binding left empty) when the library or one of the functions is missing.
bool LoadZnVideoAnalytics(const std::string& path, ZnVideoAnalyticsBinding& binding);

}  // namespace lanekeeper
