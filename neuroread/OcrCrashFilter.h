// The worker's crash filter: installed first thing at start, it hands a fatal signal to the suite's
// crash-dump library (libFaultsnap.so, looked up once at installation by name on the normal search
// path, the program's own folder first), which writes its report; then the process ends.
#pragma once

#include "platform/base/time.h"

namespace neuroread {

void InstallCrashFilter(const platform::SystemTime& startTime);

}  // namespace neuroread
