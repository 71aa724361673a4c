// The recognition library's LPR functions as the core calls them: one table of function pointers that
// points at the imported library in the program. Every call of the core into the library goes through this
// table, so a test process can put a recording double of the library in its place.
#pragma once

#include "readmill/include/Readmill.h"

namespace lanekeeper {

struct LPRFunctionTable {
    decltype(&::LPRInitialize) Initialize = nullptr;
    decltype(&::LPRTerminate) Terminate = nullptr;
    decltype(&::LPROpenLane) OpenLane = nullptr;
    decltype(&::LPRCloseLane) CloseLane = nullptr;
    decltype(&::LPRSetTriggerMode) SetTriggerMode = nullptr;
    decltype(&::LPRSetRecogFlag) SetRecogFlag = nullptr;
    decltype(&::LPRRecogStart) RecogStart = nullptr;
    decltype(&::LPRRecogEnd) RecogEnd = nullptr;
    decltype(&::LPRVideoInput) VideoInput = nullptr;
    decltype(&::LPRRecogProcCmd) RecogProcCmd = nullptr;
    decltype(&::LPRSetMotionSensitivity) SetMotionSensitivity = nullptr;
    decltype(&::LPRResetRecogRect) ResetRecogRect = nullptr;
    decltype(&::LPRAddRecogRect) AddRecogRect = nullptr;
    decltype(&::LPRResetMotionRect) ResetMotionRect = nullptr;
    decltype(&::LPRAddMotionRect) AddMotionRect = nullptr;
    decltype(&::LPRWriteEngineParam) WriteEngineParam = nullptr;
    decltype(&::LPRAddResultCallback) AddResultCallback = nullptr;
    decltype(&::LPRAddRecogProcEventCallback) AddRecogProcEventCallback = nullptr;
    // The library's own settings dialog; null where the library offers none.
    decltype(&::LPROpenSettingDlg) OpenSettingDlg = nullptr;
};

// The table a process uses when it installed none. The program links lanekeeper_core_readmill, whose
// table binds the imported libReadmill.so; a process without it (the core's own tests, which install
// a double) gets a table that answers as a library without a recognition object.
const LPRFunctionTable& DefaultLPRFunctions();
// The table in use: the installed one, else the default.
const LPRFunctionTable& LPR();
// Installs a table for the whole process (null restores the library's). The table must outlive its
// use; install it before the core calls the library.
void SetLPRFunctions(const LPRFunctionTable* table);

}  // namespace lanekeeper
