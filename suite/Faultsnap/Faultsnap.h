// The crash-dump filter library of the recorder suite (libFaultsnap.so). A program loads it by name and
// calls MyGlobalExceptionHandler from its fatal-signal handler; the library writes a crash report file
// "<program folder>/Exception/<label>_<yyyymmddhhmmss>_<pid>.txt" (UTC crash time) with the signal,
// the fault address, the program's start time and a stack trace. Everything it does is safe inside a
// signal handler.
#pragma once

#include <cstdint>

#include "platform/base/time.h"

extern "C" {

// What the program's signal handler knows about the fault.
struct FaultsnapException {
    int signalNumber;
    int signalCode;       // si_code
    const void* address;  // si_addr
    const void* context;  // the ucontext_t of the handler, or null
};

// (fault, program start time (local), program label, then four tuning values: withStackTrace (not 0:
// the report carries a stack trace), reserved, maxFrames (stack frames at most, up to 64), reserved).
// Returns 1: the caller ends the process.
int MyGlobalExceptionHandler(const FaultsnapException* exception, const platform::SystemTime* startTime,
                             const wchar_t* label, int32_t withStackTrace, int32_t reserved1,
                             int32_t maxFrames, int32_t reserved2);

using MyGlobalExceptionHandlerFn = int (*)(const FaultsnapException*, const platform::SystemTime*,
                                           const wchar_t*, int32_t, int32_t, int32_t, int32_t);
}
