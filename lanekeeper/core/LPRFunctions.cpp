// The table of the recognition library's functions: the one a process installed, else the default.
// The default here stands for a missing library (every call refused); the program's link with the
// library (readmill/LPRReadmill.cpp) replaces it with the imported functions.
#include "lanekeeper/core/LPRFunctions.h"

#include <atomic>

namespace lanekeeper {

namespace {

// Null means nothing is installed, and LPR() then uses the default table. Only the pointer is
// atomic; the table behind it is not copied, so its owner must keep it alive while calls can still
// go through it.
std::atomic<const LPRFunctionTable*> g_installed{nullptr};

// Reports 5 both through status and as the return value; either pointer may be null.
int32_t Refuse0(void*, uint32_t* status, int32_t* reserved) {
    if (status) *status = 5;
    if (reserved) *reserved = 0;
    return 5;
}
int32_t Done() { return 0; }
int32_t RefuseLane(int32_t) { return 1; }
int32_t RefuseOpen(int32_t, int32_t, int32_t, uint8_t) { return 1; }
int32_t RefuseMode(int32_t, uint8_t, uint8_t) { return 1; }
int32_t RefuseStart(uint8_t) { return 1; }
int32_t RefuseEnd() { return 1; }
int32_t RefuseFrame(int32_t, int32_t, int32_t, const uint8_t*, const LPRSystemTime*) { return 1; }
// The refusal value is 0 here and in RefuseText, but 1 in most of the other functions, so results
// cannot be tested alike.
int32_t RefuseCmd(int32_t, int32_t, int32_t, void*, void*, const char16_t*, void*, int32_t) { return 0; }
int32_t RefuseLevel(int32_t, int32_t) { return 1; }
int32_t RefuseRect(int32_t, int32_t, int32_t, LPRRect*) { return 1; }
uint8_t RefuseText(const char*) { return 0; }
void IgnoreResult(LPRResultCallback) {}
void IgnoreEvent(LPRGenericCallback) {}

}  // namespace

// Being weak, this definition gives way at link time to an ordinary one with the same name and
// namespace, without a duplicate symbol error.
__attribute__((weak)) const LPRFunctionTable& DefaultLPRFunctions() {
    // Built once, on the first call. OpenSettingDlg is not set and stays null, so test it before
    // calling it.
    static const LPRFunctionTable table = [] {
        LPRFunctionTable t;
        t.Initialize = &Refuse0;
        t.Terminate = &Done;
        t.OpenLane = &RefuseOpen;
        t.CloseLane = &RefuseLane;
        t.SetTriggerMode = &RefuseMode;
        t.SetRecogFlag = &RefuseMode;
        t.RecogStart = &RefuseStart;
        t.RecogEnd = &RefuseEnd;
        t.VideoInput = &RefuseFrame;
        t.RecogProcCmd = &RefuseCmd;
        t.SetMotionSensitivity = &RefuseLevel;
        t.ResetRecogRect = &RefuseLane;
        t.AddRecogRect = &RefuseRect;
        t.ResetMotionRect = &RefuseLane;
        t.AddMotionRect = &RefuseRect;
        t.WriteEngineParam = &RefuseText;
        t.AddResultCallback = &IgnoreResult;
        t.AddRecogProcEventCallback = &IgnoreEvent;
        return t;
    }();
    return table;
}

const LPRFunctionTable& LPR() {
    // One load serves both the test and the dereference, so a concurrent SetLPRFunctions cannot
    // put a null between them.
    const LPRFunctionTable* t = g_installed.load();
    return t ? *t : DefaultLPRFunctions();
}

void SetLPRFunctions(const LPRFunctionTable* table) { g_installed.store(table); }

}  // namespace lanekeeper
