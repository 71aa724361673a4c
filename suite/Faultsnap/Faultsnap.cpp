// Crash report writer of the suite's crash-dump filter for the OCR worker. Runs inside a fatal-signal
// handler, so everything it calls is async-signal-safe.
#include "suite/Faultsnap/Faultsnap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "suite/Faultsnap/crash_report.h"

// Finds the running program's folder through /proc, makes an Exception folder in it, builds the
// report's path in stack buffers and hands over to WriteCrashReport. It returns 1 on each path, so
// the caller cannot tell whether a report was written.
extern "C" __attribute__((visibility("default"))) int MyGlobalExceptionHandler(
    const FaultsnapException* exception, const platform::SystemTime* startTime, const wchar_t* label,
    int32_t withStackTrace, int32_t /*reserved1*/, int32_t maxFrames, int32_t /*reserved2*/) {
    // The program's folder.
    char folder[4096];
    // readlink does not terminate its result; the 64 bytes held back leave room for the terminator
    // and for "/Exception".
    ssize_t n = readlink("/proc/self/exe", folder, sizeof folder - 64);
    if (n <= 0) return 1;
    folder[n] = 0;
    char* slash = strrchr(folder, '/');
    if (!slash) return 1;
    *slash = 0;
    size_t flen = strlen(folder);
    memcpy(folder + flen, "/Exception", 11);
    // The result is ignored because the folder may already exist.
    mkdir(folder, 0700);

    char name[64];
    crashreport::PlainLabel(label, name);
    char stamp[15];
    crashreport::UtcStamp(stamp);
    char pid[24];
    size_t p = sizeof pid;
    // Digits are filled in from the end: process 1234 occupies pid[19] to pid[22], and the text
    // starts at pid + p.
    pid[--p] = 0;
    unsigned v = unsigned(getpid());
    do {
        pid[--p] = char('0' + v % 10);
        v /= 10;
    } while (v && p > 0);

    char path[4096 + 128];
    size_t len = 0;
    for (const char* part :
         {static_cast<const char*>(folder), "/", static_cast<const char*>(name), "_",
          static_cast<const char*>(stamp), "_", static_cast<const char*>(pid + p), ".txt"}) {
        size_t l = strlen(part);
        // The extra 1 keeps room for the terminator.
        if (len + l + 1 > sizeof path) return 1;
        memcpy(path + len, part, l);
        len += l;
    }
    path[len] = 0;
    crashreport::Fault fault{};
    if (exception) fault = {exception->signalNumber, exception->signalCode, exception->address};
    crashreport::WriteCrashReport(path, exception ? &fault : nullptr, startTime, name, withStackTrace != 0,
                                  maxFrames);
    return 1;
}
