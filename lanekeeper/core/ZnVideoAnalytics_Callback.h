// The overlay plug-in: its binding (library, the three functions, the handle from its initialisation)
// and the reply callback object the plug-in answers through. The plug-in is optional: without it no
// plate text is overlaid.
#pragma once

#include <cstdint>
#include <string>

#include "platform/proc/proc.h"

namespace lanekeeper {

class CVCoreProc;
class ZnVideoAnalytics_Callback;

using ZIZOZ_InitFunc = uintptr_t (*)(ZnVideoAnalytics_Callback* callback);
using ZIZOZ_ExecuteFunc = int (*)(uintptr_t handle, void* command);
using ZIZOZ_UninitFunc = int (*)(uintptr_t handle);

// The object handed to the plug-in's initialisation; the plug-in's replies arrive here.
class ZnVideoAnalytics_Callback {
  public:
    virtual ~ZnVideoAnalytics_Callback() = default;
    // A reply to an overlay command; 1 when it was taken.
    virtual int OnZnCmdReply(void* command);

    CVCoreProc* m_pOwner = nullptr;
};

struct ZnVideoAnalyticsBinding {
    platform::SharedLibrary module;
    ZIZOZ_InitFunc ZIZOZ_Init = nullptr;
    ZIZOZ_ExecuteFunc ZIZOZ_Execute = nullptr;
    ZIZOZ_UninitFunc ZIZOZ_Uninit = nullptr;
    uintptr_t handle = 0;  // from ZIZOZ_Init; 0 means no overlay
};

// Loads the plug-in from `path` and binds its three functions; false (binding left empty) when the
// library or one of the functions is missing.
bool LoadZnVideoAnalytics(const std::string& path, ZnVideoAnalyticsBinding& binding);

}  // namespace lanekeeper
