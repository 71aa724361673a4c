// The shared crash report writer; async-signal-safe calls only.
#include "suite/Faultsnap/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace crashreport {

namespace {

// A fixed buffer that text and numbers are appended to.
struct Text {
    // len stays below the buffer's size and each append ends with a terminator; text that does not
    // fit is dropped silently.
    char buf[1024];
    size_t len = 0;
    void Add(const char* s) {
        while (*s && len + 1 < sizeof buf) buf[len++] = *s++;
        buf[len] = 0;
    }
    // Digits are produced lowest first, padded with zeros, then copied in reverse: 7 with width 2
    // is stored as '7', '0' and comes out as "07". The do loop makes 0 print as "0".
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
            // Adding 1 before negating avoids overflow for the smallest long long: -5 becomes -4,
            // then 4, then 5.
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
        // A short write continues with the remainder; an error or a zero result gives up, so the
        // loop cannot spin inside the handler.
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

void UtcStamp(char (&out)[15]) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc {};
    gmtime_r(&now.tv_sec, &utc);
    Text t;
    // tm_year counts from 1900 and tm_mon from 0. Four digits and five pairs make 14 characters,
    // which with the terminator fill out exactly.
    t.AddNumber(unsigned(utc.tm_year + 1900), 4);
    t.AddNumber(unsigned(utc.tm_mon + 1), 2);
    t.AddNumber(unsigned(utc.tm_mday), 2);
    t.AddNumber(unsigned(utc.tm_hour), 2);
    t.AddNumber(unsigned(utc.tm_min), 2);
    t.AddNumber(unsigned(utc.tm_sec), 2);
    memcpy(out, t.buf, 15);
    out[14] = 0;
}

// A null label skips the loop and ends as "program". Longer labels are cut to 63 characters, and
// since '/' and '.' also become '_', the result can serve as part of a file name: L"OCR v2" gives
// "OCR_v2".
void PlainLabel(const wchar_t* label, char (&out)[64]) {
    size_t k = 0;
    for (; label && label[k] && k + 1 < sizeof out; ++k) {
        wchar_t c = label[k];
        bool plain =
            (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-';
        out[k] = plain ? char(c) : '_';
    }
    out[k] = 0;
    if (k == 0) memcpy(out, "program", 8);
}

bool WriteCrashReport(const char* path, const Fault* fault, const platform::SystemTime* startTime,
                      const char* label, bool withStackTrace, int maxFrames) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc {};
    gmtime_r(&now.tv_sec, &utc);

    Text t;
    t.Add("Program: ");
    t.Add(label);
    t.Add("\nProcess: ");
    t.AddNumber(unsigned(getpid()));
    // Without a fault the signal, code and address lines are left out and the rest of the report
    // is still written.
    if (fault) {
        t.Add("\nSignal: ");
        t.AddSigned(fault->signalNumber);
        t.Add(" (");
        t.Add(SignalName(fault->signalNumber));
        t.Add(")\nCode: ");
        t.AddSigned(fault->signalCode);
        t.Add("\nAddress: 0x");
        t.AddNumber((unsigned long long)(uintptr_t)fault->address, 0, 16);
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
    // Written before the stack is walked, so these lines are already in the file if backtrace
    // itself faults on a damaged stack.
    WriteAll(fd, t.buf, t.len);

    if (withStackTrace) {
        void* frames[64];
        // A limit of 16 is kept; 0, negative values and anything from 64 up give 64, the size of
        // frames.
        int limit = maxFrames > 0 && maxFrames < 64 ? maxFrames : 64;
        int count = backtrace(frames, limit);
        const char header[] = "Stack:\n";
        WriteAll(fd, header, sizeof header - 1);
        // Writes straight to the descriptor, whereas backtrace_symbols would allocate its result
        // with malloc, which a signal handler must not call.
        backtrace_symbols_fd(frames, count, fd);
    }
    // Pushes the report to storage before returning, as the caller is about to end the process.
    fsync(fd);
    close(fd);
    return true;
}

}  // namespace crashreport
