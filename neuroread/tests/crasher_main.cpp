// Installs the worker's crash filter and then dereferences a null pointer, for the crash-report test.
#include <csignal>

#include "neuroread/OcrCrashFilter.h"

int main() {
    neuroread::InstallCrashFilter(platform::NowLocal());
    volatile int* nowhere = nullptr;
    return *nowhere;
}
