// The crash-dump filter of the recorder suite (libCrashkeep.so) for the lane program and the snapshot
// program. A program hands over the record below; while the filter is installed, a fatal signal
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) writes a crash report to the record's path, and the
// process then ends by the signal as it would have without the filter.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The record handed over by address: reserved 0, flags 0x0100, and the report path as UTF-16 text
// ended by a 0 character (at most 260 characters before it).
struct CrashDumpFilterInfo {
    int32_t reserved;
    uint16_t flags;
    char16_t dumpPath[261];
};
static_assert(sizeof(CrashDumpFilterInfo) == 528);
static_assert(offsetof(CrashDumpFilterInfo, reserved) == 0);
static_assert(offsetof(CrashDumpFilterInfo, flags) == 4);
static_assert(offsetof(CrashDumpFilterInfo, dumpPath) == 6);

// Installs the filter with the record's path (copied). Null when the record is null or its path empty
// or not ended within the field. A later registration replaces the path of the one before.
void* RegisterExceptionFilter(const CrashDumpFilterInfo* info);
// Removes the filter that the handle names and restores the signal handling from before it.
void UnregisterExceptionFilter(void* handle);

using RegisterExceptionFilterFn = void* (*)(const CrashDumpFilterInfo*);
using UnregisterExceptionFilterFn = void (*)(void*);
}
