// The program's table of the recognition library's functions: the imported libReadmill.so. Linked as
// objects into the program, it takes the place of the core's table for a missing library.
#include "lanekeeper/core/LPRFunctions.h"

namespace lanekeeper {

const LPRFunctionTable& DefaultLPRFunctions() {
    static const LPRFunctionTable table = [] {
        LPRFunctionTable t;
        t.Initialize = &::LPRInitialize;
        t.Terminate = &::LPRTerminate;
        t.OpenLane = &::LPROpenLane;
        t.CloseLane = &::LPRCloseLane;
        t.SetTriggerMode = &::LPRSetTriggerMode;
        t.SetRecogFlag = &::LPRSetRecogFlag;
        t.RecogStart = &::LPRRecogStart;
        t.RecogEnd = &::LPRRecogEnd;
        t.VideoInput = &::LPRVideoInput;
        t.RecogProcCmd = &::LPRRecogProcCmd;
        t.SetMotionSensitivity = &::LPRSetMotionSensitivity;
        t.ResetRecogRect = &::LPRResetRecogRect;
        t.AddRecogRect = &::LPRAddRecogRect;
        t.ResetMotionRect = &::LPRResetMotionRect;
        t.AddMotionRect = &::LPRAddMotionRect;
        t.WriteEngineParam = &::LPRWriteEngineParam;
        t.AddResultCallback = &::LPRAddResultCallback;
        t.AddRecogProcEventCallback = &::LPRAddRecogProcEventCallback;
        t.OpenSettingDlg = &::LPROpenSettingDlg;
        return t;
    }();
    return table;
}

}  // namespace lanekeeper
