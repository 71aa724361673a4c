// Installs the worker's crash filter and then dereferences a null pointer, for the crash-report test.
#include <csignal>

#include "neuroread/OcrCrashFilter.h"
#include "platform/proc/proc.h"

namespace {
// A real fault for the filter: the undefined-behaviour checker must not report it first.
__attribute__((no_sanitize("undefined"))) int ReadNowhere() {
    volatile int* nowhere = nullptr;
    return *nowhere;
}
}  // namespace

int main() {
    platform::EndWithParent();
    neuroread::InstallCrashFilter(platform::NowLocal());
    return ReadNowhere();
}
