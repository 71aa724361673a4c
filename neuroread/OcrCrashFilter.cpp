// The worker's crash filter: on a fatal signal the suite's crash-dump library writes its report (when
// it is there), then the process ends with that signal.
#include "neuroread/OcrCrashFilter.h"

#include <signal.h>

#include <initializer_list>
#include <string>
#include <type_traits>

#include "platform/base/paths.h"
#include "platform/proc/proc.h"
#include "suite/Faultsnap/Faultsnap.h"

namespace neuroread {

namespace {

MyGlobalExceptionHandlerFn g_crashHandler = nullptr;
platform::SystemTime g_startTime;
wchar_t g_label[16] = L"Neuroread";

// Returns 1: run the default action, which ends the process without further reporting.
int GlobalExceptionFilter(const FaultsnapException* exception) {
    if (!g_crashHandler) return 1;
    return g_crashHandler(exception, &g_startTime, g_label, 1, 50, 50, 16);
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
    FaultsnapException ex{sig, info ? info->si_code : 0, info ? info->si_addr : nullptr, context};
    GlobalExceptionFilter(&ex);
    // The handler was installed with SA_RESETHAND: raising again ends the process with this signal.
    raise(sig);
}

}  // namespace

void InstallCrashFilter(const platform::SystemTime& startTime) {
    g_startTime = startTime;
    // A signal handler cannot load a library safely, so the library is looked up now: beside the
    // program first (a name alone is searched along the caller's run path, and an interposed dlopen,
    // as under the address sanitizer, searches another's), then along the run path.
    // The library stays loaded until the process ends.
    static platform::SharedLibrary lib;
    if (!lib)
        lib = platform::SharedLibrary::Load((platform::ExecutableFolder() / "libFaultsnap.so").string());
    if (!lib) lib = platform::SharedLibrary::Load("libFaultsnap.so");
    if (lib)
        g_crashHandler =
            lib.Function<std::remove_pointer_t<MyGlobalExceptionHandlerFn>>("MyGlobalExceptionHandler");
    static char altStack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = OnFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS}) sigaction(sig, &sa, nullptr);
}

}  // namespace neuroread
