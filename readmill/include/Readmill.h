/* The C interface of the recognition library Readmill: set-up, lanes, recognition, frames, triggers,
 * commands and the host's callbacks. Lane, start, end, frame and trigger functions return 0 for done
 * and 1 for refused or not created; the exceptions are noted at each function. Every result is
 * delivered through the registered LPRResultCallback on the library's own threads. */
#ifndef READMILL_INCLUDE_READMILL_H
#define READMILL_INCLUDE_READMILL_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(__GNUC__)
#define READMILL_API __attribute__((visibility("default")))
#else
#define READMILL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A system time record: 16-bit fields, year first; frame times are in UTC. */
typedef struct LPRSystemTime {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
} LPRSystemTime;

/* A rectangle in frame pixels: left, top, right, bottom. */
typedef struct LPRRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} LPRRect;

/* One result: lane, plate text (UTF-16, at most 40 characters, may be empty), picture, its width and
 * height, reserved null, reserved 0, plate height, 1, frame time (UTC), plate box, 40 per-character
 * values, text length, 0, the trigger's user parameter, result value. The pointers are valid only
 * during the call. */
typedef void (*LPRResultCallback)(int32_t lane, const char16_t* text, const uint8_t* picture, int32_t width,
                                  int32_t height, void* reserved, int32_t reserved2, int32_t plateHeight,
                                  uint8_t one, const LPRSystemTime* frameTime, const LPRRect* plateBox,
                                  const int32_t* charValues, int32_t textLength, uint8_t zero,
                                  int32_t userParam, int32_t resultValue);

/* Stored and never called. */
typedef void (*LPRGenericCallback)(void);

/* 0 done (also when already initialised), 4 the recognition process cannot be allocated, 5 it cannot be
 * initialised; the code is also stored in *status; *reserved2 is set to 0. */
READMILL_API int32_t LPRInitialize(void* reserved, uint32_t* status, int32_t* reserved2);
/* Ends recognition and the worker, frees everything LPRInitialize made; 0. */
READMILL_API int32_t LPRTerminate(void);

READMILL_API void LPRAddResultCallback(LPRResultCallback callback);
READMILL_API void LPRAddCharPosCallback(LPRGenericCallback callback);
READMILL_API void LPRAddRecogProcEventCallback(LPRGenericCallback callback);
READMILL_API void LPRAddRecogProcCB(LPRGenericCallback callback);

/* Lanes 0..15. Frames larger than 1920 x 1080 pixels are opened at that size (1080 x 1920 upright). */
READMILL_API int32_t LPROpenLane(int32_t lane, int32_t width, int32_t height, uint8_t unused);
READMILL_API int32_t LPRCloseLane(int32_t lane);
READMILL_API int32_t LPRSetTriggerMode(int32_t lane, uint8_t motion, uint8_t exportAllResults);
READMILL_API int32_t LPRSetMotionSensitivity(int32_t lane, int32_t level);
READMILL_API int32_t LPRAddMotionRect(int32_t lane, int32_t sourceWidth, int32_t sourceHeight, LPRRect* rect);
READMILL_API int32_t LPRResetMotionRect(int32_t lane);
/* The rectangle is scaled in place to the lane's frame size when the source size differs. */
READMILL_API int32_t LPRAddRecogRect(int32_t lane, int32_t sourceWidth, int32_t sourceHeight, LPRRect* rect);
READMILL_API int32_t LPRResetRecogRect(int32_t lane);
READMILL_API int32_t LPRSetRecogFlag(int32_t lane, uint8_t enable, uint8_t flag);

/* yuv422: frames are packed YUV 4:2:2 (2 bytes a pixel). Only that format is served: a start for 24-bit
 * BGR frames is refused with 1. */
READMILL_API int32_t LPRRecogStart(uint8_t yuv422);
READMILL_API int32_t LPRRecogEnd(void);
/* The frame must have the lane's size; it is read during the call only. A frame the worker does not
 * take within its limit (a worker that is restarting or stopped) is refused with 1. time is the frame's
 * own time, to the millisecond: in trigger mode a result counts for a trigger only when the time of its
 * frame was handed over in that trigger's window alone, so frames handed one time in two windows are
 * read for neither. */
READMILL_API int32_t LPRVideoInput(int32_t lane, int32_t width, int32_t height, const uint8_t* frame,
                                   const LPRSystemTime* frameTime);
/* 0 accepted, 1 refused, 101 while an earlier noted trigger of the lane is pending. */
READMILL_API int32_t LPRTriggerRecog(int32_t lane, int32_t recogFrameNo, uint8_t exportAllResults,
                                     int32_t userParam);
/* 1 carried out, 0 refused or not created. */
READMILL_API int32_t LPRRecogProcCmd(int32_t type, int32_t laneOrGroup, int32_t a3, void* a4, void* a5,
                                     const char16_t* command, void* a7, int32_t a8);


/* ---- Parameter interface: read, check, edit and write the recognition parameters as text ----
 * Parameter strings are the numbered form "[L_(001:999)...]" / "[2_(101:5)(103:10)...]"; key-form
 * texts are "(Key:value)" items. Every char16_t* result is a new length-prefixed UTF-16 string (BSTR)
 * that the caller frees with SysFreeString, exported with C linkage by the shared string library
 * libplatform_olestr.so (declared in platform/com/olestr.h), which the host links; null means
 * failure. 8-bit texts are UTF-8. */

/* Returned by LPRGetIntFromParamStr when no value can be had. */
#define LPR_PARAM_NO_VALUE (-65535)

/* 1 when frames of any size are taken (engine version 3000 or more); 0 before LPRInitialize. */
READMILL_API uint8_t LPRSupportAnyScale(void);
/* Always 1. */
READMILL_API uint8_t LPRHaveSettingDlg(void);
/* Runs the parameter dialog modally: 0 when it ended with OK, else 2. */
READMILL_API int32_t LPROpenSettingDlg(void);
/* The global and the current country's lane values in key form. The text belongs to the library and
 * stays valid until the next call; null on failure. Not for concurrent callers. */
READMILL_API const char* LPRReadEngineParam(void);
/* Applies and stores a global block, one lane block or a key-form text; 0 at the first failure. */
READMILL_API uint8_t LPRWriteEngineParam(const char* text);
/* lane -1: the global block; 0..15: that lane's block for the current country and for every other
 * country whose stored values differ from its defaults. */
READMILL_API char16_t* LPRReadParam(int32_t lane);
/* Parameter `number` of a parameter string for `country` (-1: the default country); number 101 gives
 * the country's name. */
READMILL_API char16_t* LPRGetStrFromParamStr(int32_t number, const char16_t* paramStr, int32_t country);
READMILL_API int32_t LPRGetIntFromParamStr(int32_t number, const char16_t* paramStr, int32_t country);
/* A copy of the parameter string with one value set (an empty string makes a fresh block). */
READMILL_API char16_t* LPRModifyStrValueInParamStr(int32_t lane, int32_t country, int32_t number,
                                                   const char16_t* value, const char16_t* paramStr);
READMILL_API char16_t* LPRModifyIntValueInParamStr(int32_t lane, int32_t country, int32_t number,
                                                   int32_t value, const char16_t* paramStr);
/* 1 when the country supports parameter `number`. */
READMILL_API uint8_t LPRCheckSupport(int32_t country, int32_t number);
/* ---- end of the parameter interface ---- */

#ifdef __cplusplus
}
#endif

#endif
