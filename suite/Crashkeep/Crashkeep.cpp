// The crash-dump filter: the record's path is made narrow when the filter is installed, so that the
// signal handler only writes the report (async-signal-safe calls only) and ends the process by the
// same signal.
#include "suite/Crashkeep/Crashkeep.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "suite/Faultsnap/crash_report.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

struct Filter {
    char path[4096];
    char label[64];
    struct sigaction previous[kSignalCount];
};

Filter g_filter;
std::atomic<bool> g_installed{false};
// The handle handed out: the filter's address.
void* const kHandle = &g_filter;
constexpr size_t kAltStackSize = 64 * 1024;
alignas(16) char g_altStack[kAltStackSize];

void OnFatalSignal(int sig, siginfo_t* info, void* /*context*/) {
    crashreport::Fault fault{sig, info ? info->si_code : 0, info ? info->si_addr : nullptr};
    crashreport::WriteCrashReport(g_filter.path, &fault, nullptr, g_filter.label, true, 64);
    // End by the same signal, as without the filter.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* RegisterExceptionFilter(
    const CrashDumpFilterInfo* info) {
    if (!info) return nullptr;
    size_t n = 0;
    while (n < 261 && info->dumpPath[n] != 0) ++n;
    if (n == 0 || n == 261) return nullptr;
    const std::string narrow = platform::ToUtf8(platform::FromUtf16(std::u16string_view(info->dumpPath, n)));
    if (narrow.size() + 1 > sizeof g_filter.path) return nullptr;
    std::memcpy(g_filter.path, narrow.c_str(), narrow.size() + 1);
    const char* base = std::strrchr(g_filter.path, '/');
    const std::wstring label = platform::FromUtf8(base ? base + 1 : g_filter.path);
    crashreport::PlainLabel(label.c_str(), g_filter.label);
    if (g_installed.exchange(true)) return kHandle;

    // The handler runs on a stack of its own, so that a stack overflow is reported too.
    stack_t alt{};
    alt.ss_sp = g_altStack;
    alt.ss_size = kAltStackSize;
    sigaltstack(&alt, nullptr);
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &action, &g_filter.previous[i]);
    return kHandle;
}

extern "C" __attribute__((visibility("default"))) void UnregisterExceptionFilter(void* handle) {
    if (handle != kHandle || !g_installed.exchange(false)) return;
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &g_filter.previous[i], nullptr);
}
