// Crash report writer of the suite's crash-dump filter. Runs inside a fatal-signal handler, so it
// uses only async-signal-safe calls: no allocation, no stdio, no locale or time-zone access.
#include "suite/Faultsnap/Faultsnap.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace {

// A fixed buffer that text and numbers are appended to.
struct Text {
    char buf[1024];
    size_t len = 0;
    void Add(const char* s) {
        while (*s && len + 1 < sizeof buf) buf[len++] = *s++;
        buf[len] = 0;
    }
    void AddNumber(unsigned long long v, int width = 0, unsigned base = 10) {
        char digits[32];
        int n = 0;
        do {
            unsigned d = unsigned(v % base);
            digits[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
            v /= base;
        } while (v && n < 32);
        while (n < width && n < 32) digits[n++] = '0';
        while (n > 0 && len + 1 < sizeof buf) buf[len++] = digits[--n];
        buf[len] = 0;
    }
    void AddSigned(long long v) {
        if (v < 0) {
            Add("-");
            AddNumber((unsigned long long)(-(v + 1)) + 1);
        } else {
            AddNumber((unsigned long long)v);
        }
    }
};

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        case SIGTRAP:
            return "SIGTRAP";
        case SIGSYS:
            return "SIGSYS";
        default:
            return "signal";
    }
}

void WriteAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n <= 0) return;
        data += n;
        len -= size_t(n);
    }
}

// Backtrace loads its unwinder on first use, which allocates: do it while the program is healthy.
__attribute__((constructor)) void WarmUpBacktrace() {
    void* frames[2];
    backtrace(frames, 2);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int MyGlobalExceptionHandler(
    const FaultsnapException* exception, const platform::SystemTime* startTime, const wchar_t* label,
    int32_t withStackTrace, int32_t /*reserved1*/, int32_t maxFrames, int32_t /*reserved2*/) {
    // The program's folder.
    char folder[4096];
    ssize_t n = readlink("/proc/self/exe", folder, sizeof folder - 64);
    if (n <= 0) return 1;
    folder[n] = 0;
    char* slash = strrchr(folder, '/');
    if (!slash) return 1;
    *slash = 0;
    size_t flen = strlen(folder);
    memcpy(folder + flen, "/Exception", 11);
    mkdir(folder, 0700);

    // Narrow copy of the label (characters outside ASCII become '_').
    char name[64];
    size_t k = 0;
    for (; label && label[k] && k + 1 < sizeof name; ++k) {
        wchar_t c = label[k];
        bool plain =
            (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-';
        name[k] = plain ? char(c) : '_';
    }
    name[k] = 0;
    if (k == 0) memcpy(name, "program", 8);

    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc {};
    gmtime_r(&now.tv_sec, &utc);

    Text path;
    path.Add(folder);
    path.Add("/");
    path.Add(name);
    path.Add("_");
    path.AddNumber(unsigned(utc.tm_year + 1900), 4);
    path.AddNumber(unsigned(utc.tm_mon + 1), 2);
    path.AddNumber(unsigned(utc.tm_mday), 2);
    path.AddNumber(unsigned(utc.tm_hour), 2);
    path.AddNumber(unsigned(utc.tm_min), 2);
    path.AddNumber(unsigned(utc.tm_sec), 2);
    path.Add("_");
    path.AddNumber(unsigned(getpid()));
    path.Add(".txt");
    int fd = open(path.buf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 1;

    Text t;
    t.Add("Program: ");
    t.Add(name);
    t.Add("\nProcess: ");
    t.AddNumber(unsigned(getpid()));
    if (exception) {
        t.Add("\nSignal: ");
        t.AddSigned(exception->signalNumber);
        t.Add(" (");
        t.Add(SignalName(exception->signalNumber));
        t.Add(")\nCode: ");
        t.AddSigned(exception->signalCode);
        t.Add("\nAddress: 0x");
        t.AddNumber((unsigned long long)(uintptr_t)exception->address, 0, 16);
    }
    if (startTime) {
        t.Add("\nStarted (local): ");
        t.AddNumber(startTime->wYear, 4);
        t.Add("-");
        t.AddNumber(startTime->wMonth, 2);
        t.Add("-");
        t.AddNumber(startTime->wDay, 2);
        t.Add(" ");
        t.AddNumber(startTime->wHour, 2);
        t.Add(":");
        t.AddNumber(startTime->wMinute, 2);
        t.Add(":");
        t.AddNumber(startTime->wSecond, 2);
        t.Add(".");
        t.AddNumber(startTime->wMilliseconds, 3);
    }
    t.Add("\nCrashed (UTC): ");
    t.AddNumber(unsigned(utc.tm_year + 1900), 4);
    t.Add("-");
    t.AddNumber(unsigned(utc.tm_mon + 1), 2);
    t.Add("-");
    t.AddNumber(unsigned(utc.tm_mday), 2);
    t.Add(" ");
    t.AddNumber(unsigned(utc.tm_hour), 2);
    t.Add(":");
    t.AddNumber(unsigned(utc.tm_min), 2);
    t.Add(":");
    t.AddNumber(unsigned(utc.tm_sec), 2);
    t.Add("\n");
    WriteAll(fd, t.buf, t.len);

    if (withStackTrace) {
        void* frames[64];
        int limit = maxFrames > 0 && maxFrames < 64 ? maxFrames : 64;
        int count = backtrace(frames, limit);
        const char header[] = "Stack:\n";
        WriteAll(fd, header, sizeof header - 1);
        backtrace_symbols_fd(frames, count, fd);
    }
    fsync(fd);
    close(fd);
    return 1;
}
