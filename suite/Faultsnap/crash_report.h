// The crash report writer that the suite's crash-dump filters share. Everything here is safe inside a
// fatal-signal handler: no allocation, no stdio, no locale or time-zone access.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/time.h"

namespace crashreport {

// What a fatal-signal handler knows about the fault.
struct Fault {
    int signalNumber;
    int signalCode;       // si_code
    const void* address;  // si_addr
};

// Writes the report (program label, process, signal, fault address, start time when given, crash time
// in UTC, and a stack trace of up to maxFrames frames (at most 64) when withStackTrace) into the file at
// `path`, created owner-only and replaced. False when the file cannot be made.
bool WriteCrashReport(const char* path, const Fault* fault, const platform::SystemTime* startTime,
                      const char* label, bool withStackTrace, int maxFrames);

// The current UTC time as "yyyymmddhhmmss" into out[15].
void UtcStamp(char (&out)[15]);

// ASCII copy of a label: characters other than letters, digits and '-' become '_'; "program" when empty.
void PlainLabel(const wchar_t* label, char (&out)[64]);

}  // namespace crashreport
